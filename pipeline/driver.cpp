// The order of a run: load, front end, analysis, C writer.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "backend/c_writer.h"
#include "backend/listing_writer.h"
#include "controlflow/bind_jumps.h"
#include "frontend/late_procs.h"
#include "frontend/parser.h"
#include "image/pe_image.h"
#include "pipeline/arena.h"
#include "pipeline/platform.h"
#include "pipeline/run_state.h"

namespace {

const char* const UNSUPPORTED_MESSAGE =
    "The compiler of the PE is unknown, Can't support now!!Corvalt only support vc6.0, vc2003,vc2005 and vc2008 "
    "now!!Decompiler will exit.\n";

void removeTemporaries() {
    if (gRun.listingTempName) DeleteFileA(gRun.listingTempName);
    if (gRun.cTempName) DeleteFileA(gRun.cTempName);
}

// Both outputs move into place together, at the very end of a run.
void commitOutputs() {
    if (std::rename(gRun.listingTempName, gRun.listingName) != 0)
        stopRun(RunStatus::WriteFailed, std::string("cannot write ") + gRun.listingName);
    if (std::rename(gRun.cTempName, gRun.cFileName) != 0) {
        DeleteFileA(gRun.listingName);
        stopRun(RunStatus::WriteFailed, std::string("cannot write ") + gRun.cFileName);
    }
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

    // The listing is appended to per procedure; it exists even when there is none.
    FILE* listing = std::fopen(gRun.listingTempName, "w");
    if (!listing) {
        reportError(6, gRun.listingTempName);
        stopRun(RunStatus::WriteFailed, std::string("cannot write ") + gRun.listingName);
    }
    std::fclose(listing);
    if (gRun.optionFlags & OPT_LISTING) progressText("Corvalt: writing assembler file %s\n", gRun.listingName);
    for (Proc* p = gRun.procList; p; p = p->procNext)
        if (gRun.optionFlags & OPT_LISTING) writeProcListing(p);
    for (Proc* p = gRun.procList; p; p = p->procNext) bindJumpTargets(p);
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext) {
        if (gRun.optionFlags & OPT_LISTING) writeProcListing(p);
        bindJumpTargets(p);
    }
}

// The passes over every procedure. Graph construction, data flow and
// structuring are added here as they are built; the late procedures come
// from callbacks handed to imported functions during the parse.
void analyseAllProcs() {
    createLateProcedures(gRun.callGraphRoot);
}

RunStatus runDecompile(const char* path, std::string* reason) {
    std::unique_ptr<PeImage> image;
    auto fail = [&](RunStatus status, const std::string& why) {
        removeTemporaries();
        gRun.image = nullptr;
        if (reason) *reason = why;
        return status;
    };
    try {
        resetRunState();
        gRun.exprTextPool = static_cast<char*>(arenaAllocZeroed(1000000, 1));
        gRun.exprSmallPool = static_cast<char*>(arenaAllocZeroed(200, 1));
        gRun.optionFlags |= OPT_LISTING | OPT_CSOURCE;
        if (std::strlen(path) >= sizeof gRun.inputPath) {
            reportProblem("input path longer than 511 characters");
            return fail(RunStatus::CannotOpen, "input path longer than 511 characters");
        }
        buildOutputNames(path);
        std::strcpy(gRun.inputPath, path);

        image = std::make_unique<PeImage>();
        gRun.image = image.get();
        std::string why;
        RunStatus loaded = loadImage(*image, path, &why);
        compilerId = image->optionalHeader.majorLinkerVersion();
        if (compilerId < 6 || compilerId > 9) {
            progressText("%s", UNSUPPORTED_MESSAGE);
            if (loaded == RunStatus::Ok)
                why = "unsupported linker version " + std::to_string(compilerId) +
                      " (only 6, 7, 8 and 9 are supported)";
            return fail(loaded == RunStatus::Ok ? RunStatus::Unsupported : loaded, why);
        }

        frontEndPass(&gRun.callGraphRoot);
        analyseAllProcs();
        if (!writeCFile(path, gRun.callGraphRoot))
            return fail(RunStatus::WriteFailed, std::string("cannot write ") + gRun.cFileName);
        commitOutputs();
        gRun.image = nullptr;
        return RunStatus::Ok;
    } catch (const RunStop& stop) {
        return fail(stop.status, stop.reason);
    } catch (const std::bad_alloc&) {
        return fail(RunStatus::ArenaExhausted, "out of memory");
    }
}
