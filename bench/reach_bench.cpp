// How much of each program the front end finds: procedures reached from
// main, callbacks, procedures found through code addresses (and what those
// call), and the share of the direct call targets a linear sweep by capstone
// sees that are listed procedures -- with --reach=main and --reach=all.
//
//   reach_bench [FILE ...]     (default: the shared corpus)
//
// A call target that is an import thunk (jmp [slot]) is the imported
// function, not a procedure of the program, and is not counted.
#include <capstone/capstone.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "frontend/code_pointers.h"
#include "frontend/proc.h"
#include "image/pe_image.h"
#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"

namespace fs = std::filesystem;

namespace {

// A copy of the section's bytes and the address it is loaded at: bytes[i] belongs to address + i.
struct CodeSection {
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
};

// Reads little-endian, so the bytes 50 45 00 00 give 0x4550. A read that does not fit in the file
// gives 0 instead of failing, which lets readCode fetch a field first and check it afterwards. The
// top byte is cast before its shift so that it cannot run into the sign bit of an int.
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 |
                                    static_cast<uint32_t>(b[at + 3]) << 24
                              : 0;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}

// The .text section of a PE32 file, read on its own (bounds checked).
bool readCode(const fs::path& path, CodeSection& code) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t pe = rd32(f, 0x3C);
    // A file too short for the field at 0x3C gives pe = 0 and is turned away here by its size.
    if (f.size() < 0x40 || pe + 24 > f.size() || rd32(f, pe) != 0x4550) return false;
    uint16_t sections = rd16(f, pe + 6);
    uint16_t optSize = rd16(f, pe + 20);
    uint32_t imageBase = rd32(f, pe + 24 + 28);
    for (uint16_t i = 0; i < sections; ++i) {
        // Section headers follow the 4-byte signature, the 20-byte file header and the optional
        // header, 40 bytes each. With pe = 0x80 and optSize = 0xE0 the first one is at 0x178.
        size_t s = pe + 24 + optSize + 40u * i;
        if (s + 40 > f.size()) return false;
        // Six bytes take in the terminating NUL, so a longer name such as .textbss does not match.
        if (std::memcmp(&f[s], ".text", 6) != 0) continue;
        uint32_t raw = rd32(f, s + 20), size = rd32(f, s + 16);
        if (raw > f.size()) return false;
        // A section that claims more than the file holds is cut at the file's end. The check above
        // keeps the subtraction from wrapping.
        size = std::min<uint32_t>(size, static_cast<uint32_t>(f.size()) - raw);
        code.bytes.assign(f.begin() + raw, f.begin() + raw + size);
        code.address = imageBase + rd32(f, s + 12);
        return true;
    }
    return false;
}

// Direct call targets inside the code, import thunks left out.
std::set<uint32_t> capstoneCallTargets(const CodeSection& code) {
    std::set<uint32_t> targets;
    csh cs;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) != CS_ERR_OK) return targets;
    // Without this option the iteration would end at the first bytes that are no instruction; with
    // it they come back as data records and the sweep goes on to the section's end.
    cs_option(cs, CS_OPT_SKIPDATA, CS_OPT_ON);
    cs_insn* insn = cs_malloc(cs);
    const uint8_t* p = code.bytes.data();
    size_t size = code.bytes.size();
    uint64_t address = code.address;
    while (cs_disasm_iter(cs, &p, &size, &address, insn)) {
        // Only the plain five-byte form counts, opcode E8 with a 32-bit displacement.
        if (insn->size != 5 || insn->bytes[0] != 0xE8) continue;
        int32_t rel;
        std::memcpy(&rel, insn->bytes + 1, 4);
        // The displacement counts from the end of the call: at 0x401000 with 0x20 the target is
        // 0x401025. Unsigned arithmetic makes backward calls wrap to the right address.
        uint32_t target = static_cast<uint32_t>(insn->address) + 5 + static_cast<uint32_t>(rel);
        // The lower bound is tested first, so the subtraction cannot wrap. Targets outside the
        // section are dropped, since their bytes cannot be checked for a thunk.
        if (target < code.address || target - code.address >= code.bytes.size()) continue;
        size_t at = target - code.address;
        if (at + 1 < code.bytes.size() && code.bytes[at] == 0xFF && code.bytes[at + 1] == 0x25) continue;
        targets.insert(target);
    }
    cs_free(insn, 1);
    cs_close(&cs);
    return targets;
}

// ok stays false until run() has filled in everything else, so the numbers mean something only
// when it is set.
struct Figures {
    bool ok = false;
    LateDiscoveryCounts counts{};
    size_t listedTargets = 0;
    size_t procedures = 0;
};

Figures run(const fs::path& exe, ReachMode reach, const std::set<uint32_t>& targets) {
    Figures f;
    gSettings.reach = reach;
    setQuiet(true);
    if (runDecompile(exe.c_str()) != RunStatus::Ok) return f;
    std::set<uint32_t> listed;
    // Both addresses of a procedure go in, so a target matches by either one. The set merges equal
    // addresses, which is why procedures are counted separately and not taken from its size.
    for (Proc* p = gRun.procList; p; p = p->procNext) listed.insert(p->entry), listed.insert(p->callAddress), ++f.procedures;
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext) listed.insert(p->entry), listed.insert(p->callAddress), ++f.procedures;
    // count() on a set is 0 or 1, so the sum cannot exceed the number of targets.
    for (uint32_t t : targets) f.listedTargets += listed.count(t);
    f.counts = lastLateDiscovery();
    f.ok = true;
    return f;
}

// Without a manifest the reads fail and the list stays empty, which main reports as a missing
// corpus.
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> out;
    fs::path corpus = fs::path(CRV_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::ifstream manifest(corpus / "MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line))
        if (!line.empty()) out.push_back(corpus / line.substr(0, line.find('\t')));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
    if (files.empty()) files = corpusFiles();
    if (files.empty()) {
        std::fprintf(stderr, "reach_bench: no corpus (../shared/corpus) and no file given\n");
        return 1;
    }
    gSettings.dataDir = CRV_BINARY_DIR;
    // The process id keeps benchmarks running at the same time out of each other's folder.
    fs::path scratch = fs::temp_directory_path() / ("reach_bench_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::printf("%-40s %6s %5s %6s %7s %6s %8s %7s %7s\n", "file", "main", "cb", "codeptr", "called", "procs",
                "targets", "main%", "all%");
    for (const fs::path& file : files) {
        CodeSection code;
        if (!readCode(file, code)) {
            std::printf("%-40s unreadable\n", file.filename().c_str());
            continue;
        }
        std::set<uint32_t> targets = capstoneCallTargets(code);
        // Outputs go next to the input: a copy keeps the corpus untouched.
        fs::path exe = scratch / (file.stem().string() + ".exe");
        // Two inputs with the same stem share one name in the scratch folder; overwriting lets the
        // later one replace the earlier, where a plain copy would throw.
        fs::copy_file(file, exe, fs::copy_options::overwrite_existing);
        Figures m = run(exe, ReachMode::Main, targets);
        Figures a = run(exe, ReachMode::All, targets);
        if (!m.ok || !a.ok) {
            std::printf("%-40s crv failed\n", file.filename().c_str());
            continue;
        }
        // With 45 of 60 targets listed this gives 75.0. A file without targets counts as 100,
        // which also avoids dividing by zero.
        auto share = [&](const Figures& f) { return targets.empty() ? 100.0 : 100.0 * f.listedTargets / targets.size(); };
        // Apart from main%, the figures of procedures come from the run with ReachMode::All.
        std::printf("%-40.40s %6d %5d %6d %7d %6zu %8zu %6.1f%% %6.1f%%\n", file.filename().c_str(), a.counts.fromMain,
                    a.counts.callbacks, a.counts.codeAddresses, a.counts.calledFromLate, a.procedures, targets.size(),
                    share(m), share(a));
    }
    // Takes the copies away together with whatever the runs wrote beside them.
    fs::remove_all(scratch);
    std::printf("main: procedures reached from main; cb: callbacks; codeptr: through code addresses (startup, tables,\n"
                "stored and pushed addresses); called: what those call; procs: all listed with --reach=all;\n"
                "targets: direct call targets of capstone's linear sweep; main%%/all%%: share of them listed.\n");
    return 0;
}
