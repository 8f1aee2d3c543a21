// The order of a run: load, front end, analysis, C writer.
#include <chrono>
#include <cstdio>
#include <vector>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>
#include <new>

#include "driver/driver.h"

#include "backend/c_writer.h"
#include "backend/result_stamp.h"
#include "controlflow/code_tree.h"
#include "driver/dump.h"
#include "driver/passes.h"
#include "driver/verify.h"
#include "frontend/code_pointers.h"
#include "frontend/late_procs.h"
#include "frontend/parser.h"
#include "image/pe_image.h"
#include "pipeline/arena.h"
#include "pipeline/platform.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "project/project_apply.h"

namespace {

const char* const UNSUPPORTED_MESSAGE =
    "The compiler of the PE is unknown, Can't support now!!Corvalt only support vc6.0, vc2003,vc2005 and vc2008 "
    "now!!Decompiler will exit.\n";

// Where a run reads its executable from: a file, or bytes already in
// memory (then the outputs stay in memory too).
struct RunInput {
    const char* path;  // the file, or the name the C file's header gives
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    RunOutputs* outputs = nullptr;
};

void removeTemporaries() {
    if (gRun.listingTempName) DeleteFileA(gRun.listingTempName);
    if (gRun.cTempName) DeleteFileA(gRun.cTempName);
}

// The outputs move into place at the very end of a run, the stamp last: a
// reader that checks the stamp never takes two runs' files for one pair.
// Should the C file fail to move, the listing it replaced comes back.
void commitOutputs() {
    std::optional<ContentDigest> listing = digestFile(gRun.listingTempName);
    std::optional<ContentDigest> cText = digestFile(gRun.cTempName);
    if (!listing || !cText)
        stopRun(RunStatus::WriteFailed, std::string("cannot read back ") + (listing ? gRun.cTempName : gRun.listingTempName));
    ByteView input = gRun.image->file();
    ResultStamp stamp =
        makeStamp(gRun.inputPath, {reinterpret_cast<const char*>(input.data), input.size}, *listing, *cText);
    if (gRun.project) stamp.projectHash = gRun.project->fileHash;

    std::string backup = std::string(gRun.listingName) + ".old.part";
    DeleteFileA(backup.c_str());  // left by a run that was killed
    std::error_code ec;
    bool saved = std::filesystem::exists(gRun.listingName, ec) &&
                 (std::filesystem::create_hard_link(gRun.listingName, backup, ec), !ec);
    auto dropBackup = [&] {
        if (saved) DeleteFileA(backup.c_str());
    };
    if (std::rename(gRun.listingTempName, gRun.listingName) != 0) {
        dropBackup();
        stopRun(RunStatus::WriteFailed, std::string("cannot write ") + gRun.listingName);
    }
    if (std::rename(gRun.cTempName, gRun.cFileName) != 0) {
        if (saved) std::rename(backup.c_str(), gRun.listingName);
        else DeleteFileA(gRun.listingName);
        stopRun(RunStatus::WriteFailed, std::string("cannot write ") + gRun.cFileName);
    }
    dropBackup();
    // Without its stamp the pair is still whole; the shell only will not
    // take it for this input's results without running again.
    if (!writeFileAtomically(gRun.stampName, stampText(stamp)))
        reportProblem("cannot write %s", gRun.stampName);
}

const SectionHeader* findCodeSection(const PeImage& image, int32_t* index) {
    for (size_t i = 0; i < image.sections.size(); ++i) {
        if (std::strcmp(image.sections[i].name, ".text") == 0) {
            *index = static_cast<int32_t>(i);
            return &image.sections[i];
        }
    }
    return nullptr;
}

}  // namespace

void frontEndPass(CallGraphNode** callGraphRoot) {
    PeImage& image = *gRun.image;
    const SectionHeader* text = findCodeSection(image, &gRun.codeSectionIndex);
    if (!text) {
        reportProblem("%s has no .text section: there is no code to decompile", gRun.inputPath);
        stopRun(RunStatus::NoCodeSection, "no .text section");
    }
    // The raw data is read as far as the file holds it; a section whose raw
    // size reaches past the end of the file (truncated file) is padded with zeros.
    ByteView raw = image.file().sub(text->pointerToRawData, text->sizeOfRawData);
    uint32_t size = text->sizeOfRawData;
    if (size > image.fileSize) size = raw.size;
    gRun.codeSection = static_cast<uint8_t*>(arenaAllocZeroed(size + 17, 1));
    if (raw.size) std::memcpy(gRun.codeSection, raw.data, raw.size);
    image.codeSize = size;
    image.codeAddress = image.optionalHeader.imageBase() + text->virtualAddress;
    image.codeFileOffset = text->pointerToRawData;
    gRun.entryAddress = image.optionalHeader.imageBase() + image.optionalHeader.addressOfEntryPoint();

    *callGraphRoot = runParse();

    if ((gRun.optionFlags & OPT_LISTING) && !gRun.listingText) {
        // The listing is appended to per procedure; it exists even when there is none.
        FILE* listing = std::fopen(gRun.listingTempName, "w");
        if (!listing) {
            reportError(6, gRun.listingTempName);
            stopRun(RunStatus::WriteFailed, std::string("cannot write ") + gRun.listingName);
        }
        std::fclose(listing);
        progressText("Corvalt: writing assembler file %s\n", gRun.listingName);
    }
}

// The late procedures come from callbacks handed to imported functions
// during the parse and, unless only what main reaches is wanted, from the
// startup code and the code addresses the program keeps; what they call
// joins procList. Then the pass list runs,
// each pass over every procedure (creation order, the late ones last).
namespace {

// With verification on, every procedure the pass list touches is checked
// after each pass that changed something; the first fault stops the run
// and names the pass.
void verifyAfter(int32_t pass) {
    auto check = [pass](const Proc* p) {
        if (!p->icodes.count) return;
        std::vector<std::string> faults = verifyProc(*p);
        if (faults.empty()) return;
        std::string why = std::string("after the ") + kProcPasses[pass].name + " pass: " + faults.front();
        if (faults.size() > 1) why += " (and " + std::to_string(faults.size() - 1) + " more)";
        stopRun(RunStatus::Unsound, why);
    };
    forEachProc([&](Proc* p) { check(p); });
}

}  // namespace

const std::vector<PassStats>& lastPassStats() { return gRun.passStats; }

void analyseAllProcs(int lastPass) {
    discoverLateProcedures(gRun.callGraphRoot);
    gRun.passStats.assign(static_cast<size_t>(kProcPassCount), PassStats{});
    for (int32_t i = 0; i <= lastPass && i < kProcPassCount; ++i) {
        auto start = std::chrono::steady_clock::now();
        PassStats& stats = gRun.passStats[static_cast<size_t>(i)];
        if (gSettings.passProgress)
            progressText("Corvalt: %s (pass %d of %d)\n", kProcPasses[i].name, i + 1, lastPass + 1);
        int32_t arenaBefore = gArena.used;
        stats.changes = runPass(i);
        stats.arenaBytes = gArena.used - arenaBefore;
        stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        forEachProc([&](Proc* p) { stats.gotos += countGotos(p->code); });
        // A pass that changed nothing leaves what the last check passed.
        if (gSettings.verify && stats.changes > 0) verifyAfter(i);
    }
}

namespace {

struct DumpRequest {
    int lastPass;
    bool statements;
    bool dot;
    std::string* text;
};

std::string dumpText(Proc* p, const DumpRequest& dump) {
    return dump.dot ? procDotText(p, dump.statements) : procDumpText(p, dump.statements);
}

RunStatus runPipeline(const RunInput& input, std::string* reason, const DumpRequest* dump) {
    const char* path = input.path;
    std::unique_ptr<PeImage> image;
    auto fail = [&](RunStatus status, const std::string& why) {
        removeTemporaries();
        // No partial output, in memory either.
        if (input.outputs) *input.outputs = RunOutputs{};
        gRun.image = nullptr;
        gRun.project = nullptr;
        if (reason) *reason = why;
        return status;
    };
    try {
        resetRunState();
        if (!dump) gRun.optionFlags |= OPT_LISTING | OPT_CSOURCE;
        if (std::strlen(path) >= sizeof gRun.inputPath) {
            reportProblem("input path longer than 511 characters");
            return fail(RunStatus::CannotOpen, "input path longer than 511 characters");
        }
        // A dump writes no file and leaves earlier outputs alone; neither
        // does a run in memory.
        if (input.outputs) {
            gRun.listingText = &input.outputs->listing;
            gRun.cText = &input.outputs->c;
        } else if (!dump) {
            buildOutputNames(path);
            // An input named like a result ("prog.c") would be replaced by one.
            auto same = [&](const char* name) {
                std::error_code ec;
                auto full = [&ec](const char* p) { return std::filesystem::absolute(p, ec).lexically_normal(); };
                return full(name) == full(path);
            };
            if (same(gRun.listingName) || same(gRun.cFileName) || same(gRun.stampName))
                return fail(RunStatus::WriteFailed, "the results would replace the input file");
        }
        std::strcpy(gRun.inputPath, path);

        image = std::make_unique<PeImage>();
        gRun.image = image.get();
        std::string why;
        if (input.bytes && input.size > UINT32_MAX) return fail(RunStatus::CannotOpen, "the image is larger than 4 GB");
        RunStatus loaded = input.bytes ? loadImageFromBytes(*image, input.bytes, static_cast<uint32_t>(input.size), &why)
                                       : loadImage(*image, path, &why);
        compilerId = image->optionalHeader.majorLinkerVersion();
        if (loaded != RunStatus::Ok) return fail(loaded, why);
        if (compilerId < 6 || compilerId > 9) {
            // Only for an image that loaded: a file that is no PE has no
            // compiler to refuse, and its reason says so.
            progressText("%s", UNSUPPORTED_MESSAGE);
            why = "unsupported linker version " + std::to_string(compilerId) + " (only 6, 7, 8 and 9 are supported)";
            return fail(RunStatus::Unsupported, why);
        }

        // The project belongs to these very bytes; one that cannot be used
        // stops the run before anything is written.
        RunProject project;
        if (gSettings.useProject && (!input.bytes || !gSettings.projectPath.empty())) {
            bool loaded = false;
            RunStatus ready = prepareRunProject(gSettings.projectPath, path, image->file(), project, loaded, why);
            if (ready != RunStatus::Ok) return fail(ready, why);
            if (loaded) gRun.project = &project;
        }

        frontEndPass(&gRun.callGraphRoot);
        analyseAllProcs(dump ? dump->lastPass : kProcPassCount - 1);
        if (dump) {
            forEachProc([&](Proc* p) {
                if (isOwnProc(p)) *dump->text += dumpText(p, *dump);
            });
            gRun.image = nullptr;
            gRun.project = nullptr;
            return RunStatus::Ok;
        }
        stopIfCancelled();
        if (!writeCFile(path, gRun.callGraphRoot))
            return fail(RunStatus::WriteFailed, std::string("cannot write ") + (gRun.cFileName ? gRun.cFileName : "the C"));
        if (!input.outputs) commitOutputs();
        gRun.image = nullptr;
        gRun.project = nullptr;
        return RunStatus::Ok;
    } catch (const RunStop& stop) {
        return fail(stop.status, stop.reason);
    } catch (const std::bad_alloc&) {
        return fail(RunStatus::ArenaExhausted, "out of memory");
    }
}

}  // namespace

RunStatus runDecompile(const char* path, std::string* reason) { return runPipeline(RunInput{path}, reason, nullptr); }

RunStatus runDecompileBytes(const uint8_t* bytes, size_t size, const char* name, RunOutputs* outputs,
                            std::string* reason) {
    outputs->listing.clear();
    outputs->c.clear();
    return runPipeline(RunInput{name, bytes, size, outputs}, reason, nullptr);
}

RunStatus runDump(const char* path, const char* stage, std::string* text, std::string* reason) {
    // The graph pictures show the graph as the whole analysis leaves it.
    bool dot = std::strcmp(stage, "dot") == 0 || std::strcmp(stage, "dot-hl") == 0;
    int last = dot ? kProcPassCount - 1 : passIndex(stage);
    if (last < 0) {
        if (reason) *reason = std::string("unknown stage \"") + stage + "\" (stages: " + passNames() + ")";
        return RunStatus::CannotOpen;
    }
    text->clear();
    DumpRequest request{last, dot ? std::strcmp(stage, "dot-hl") == 0 : last >= passIndex("idioms"), dot, text};
    return runPipeline(RunInput{path}, reason, &request);
}
