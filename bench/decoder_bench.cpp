// Throughput of decodeInstruction over the code sections of the corpus,
// beside capstone and Zydis decoding the same bytes in the same run.
//
// Every decoder sweeps each code section linearly: decode at a position,
// step by the length, or by one byte where it finds no instruction.
#include <Zydis/Zydis.h>
#include <capstone/capstone.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/decoder.h"
#include "frontend/proc.h"
#include "image/pe_image.h"
#include "pipeline/run_state.h"

namespace fs = std::filesystem;

namespace {

// One executable of the benchmark. load() parses image from the bytes in file and codeOf() points
// back into file, so the two have to stay together for as long as a sweep may run.
struct Input {
    std::string name;
    std::vector<uint8_t> file;
    PeImage image;
};

// Fills in.file and in.image and sets the three code fields that the sweeps read. False means
// there is nothing to measure: an unreadable or empty file, one the loader rejects, or one whose
// .text section is absent or empty.
bool load(const fs::path& path, Input& in) {
    std::ifstream f(path, std::ios::binary);
    in.file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (in.file.empty()) return false;
    if (loadImageFromBytes(in.image, in.file.data(), static_cast<uint32_t>(in.file.size())) != RunStatus::Ok)
        return false;
    for (const SectionHeader& s : in.image.sections) {
        if (std::strcmp(s.name, ".text") != 0) continue;
        ByteView code = in.image.file().sub(s.pointerToRawData, s.sizeOfRawData);
        in.image.codeFileOffset = s.pointerToRawData;
        // The size of the view is stored, not the header's sizeOfRawData, because the sweeps use
        // codeSize as their bound for reading.
        in.image.codeSize = code.size;
        // The address as loaded, not a file offset: image base 0x400000 and section address 0x1000
        // give 0x401000.
        in.image.codeAddress = in.image.optionalHeader.imageBase() + s.virtualAddress;
        // The first section with this name settles the result, and later ones are not looked at.
        return code.size > 0;
    }
    return false;
}

const uint8_t* codeOf(const Input& in) { return in.file.data() + in.image.codeFileOffset; }

// Totals over every round of one decoder. The bytes are whole section sizes, so bytes that were
// stepped over count for mbps() but not for mips(). The rates are decimal: 50,000,000 bytes in 2 s
// are 25 MB/s.
struct Result {
    const char* name;
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t instructions = 0;
    double mbps() const { return bytes / seconds / 1e6; }
    double mips() const { return instructions / seconds / 1e6; }
};

using Clock = std::chrono::steady_clock;

// Runs sweep(input) over all inputs, round after round, for at least
// minSeconds; sweep returns the instructions it decoded.
template <typename Sweep>
Result measure(const char* name, std::vector<Input>& inputs, double minSeconds, Sweep sweep) {
    Result r{name};
    auto start = Clock::now();
    do {
        for (Input& in : inputs) {
            r.instructions += sweep(in);
            r.bytes += in.image.codeSize;
        }
        // The clock is read only after a full round, so each file weighs the same for every
        // decoder. The run may overshoot minSeconds, and a minimum of 0 still gives one round.
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (r.seconds < minSeconds);
    return r;
}

uint64_t sweepOurs(Input& in) {
    // decodeInstruction is handed an address and no bytes, so the image is made current in gRun
    // before the loop and taken out again after it.
    gRun.image = &in.image;
    Proc proc{};
    Icode icode;
    uint64_t n = 0;
    const uint32_t first = in.image.codeAddress, end = first + in.image.codeSize;
    for (uint32_t a = first; a < end;) {
        if (decodeInstruction(&proc, a, icode) == DECODE_OK) {
            // The loop relies on a successful decode reporting a length above zero; otherwise the
            // address would stand still.
            a += icode.numBytes;
            ++n;
        } else {
            ++a;
        }
    }
    gRun.image = nullptr;
    return n;
}

// The handle and the single instruction record come from the caller and are reused for each
// instruction, so no allocation falls into the measured time.
uint64_t sweepCapstone(csh handle, cs_insn* insn, const Input& in) {
    const uint8_t* code = codeOf(in);
    size_t size = in.image.codeSize;
    uint64_t address = in.image.codeAddress;
    uint64_t n = 0;
    while (size > 0) {
        // On success cs_disasm_iter moves code, size and address past the instruction itself. On
        // failure it leaves them alone, so the other branch has to move all three together by one
        // byte.
        if (cs_disasm_iter(handle, &code, &size, &address, insn)) {
            ++n;
        } else {
            ++code;
            --size;
            ++address;
        }
    }
    return n;
}

// The flag is a template argument, so the choice between the two calls is fixed at compile time
// and costs nothing per instruction.
template <bool Operands>
uint64_t sweepZydis(const ZydisDecoder& decoder, const Input& in) {
    const uint8_t* code = codeOf(in);
    const uint32_t size = in.image.codeSize;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    uint64_t n = 0;
    // at is an offset into the section. Inside the loop size - at is at least 1, and it keeps the
    // decoder from reading past the section's end.
    for (uint32_t at = 0; at < size;) {
        ZyanStatus status = Operands ? ZydisDecoderDecodeFull(&decoder, code + at, size - at, &insn, operands)
                                     : ZydisDecoderDecodeInstruction(&decoder, nullptr, code + at, size - at, &insn);
        if (ZYAN_SUCCESS(status)) {
            at += insn.length;
            ++n;
        } else {
            ++at;
        }
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(CRV_SOURCE_DIR) / ".." / "shared" / "corpus";
    // atof yields 0 for text that is not a number, which means a single round per decoder.
    double minSeconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "decoder_bench: no corpus folder %s\n", dir.string().c_str());
        return 1;
    }
    // The corpus names its executables in MANIFEST.tsv; any other folder is
    // taken whole, and what is not a PE file is skipped quietly.
    setMessageSink([](const char*, const char*) {});
    setQuiet(true);
    std::vector<fs::path> paths;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    if (manifest) {
        std::string line;
        // The first line of the manifest is dropped as its heading; of each later line the text
        // before the first tab is the file name.
        std::getline(manifest, line);
        while (std::getline(manifest, line))
            if (!line.empty()) paths.push_back(dir / line.substr(0, line.find('\t')));
    } else {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) paths.push_back(e.path());
        // Directory iteration has no specified order; sorting makes repeated runs sweep the files
        // in the same sequence.
        std::sort(paths.begin(), paths.end());
    }
    std::vector<Input> inputs;
    uint64_t codeBytes = 0;
    for (const fs::path& p : paths) {
        Input in;
        if (!load(p, in)) continue;
        in.name = p.filename().string();
        codeBytes += in.image.codeSize;
        // Moving a vector hands over its buffer at the same address, so a view into the file's
        // bytes stays valid; a copy would have a buffer of its own.
        inputs.push_back(std::move(in));
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "decoder_bench: no PE file with a .text section in %s\n", dir.string().c_str());
        return 1;
    }

    csh capstone = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &capstone) != CS_ERR_OK) {
        std::fprintf(stderr, "decoder_bench: capstone does not open\n");
        return 1;
    }
    cs_option(capstone, CS_OPT_DETAIL, CS_OPT_ON);  // before cs_malloc, which sizes the record by it
    cs_insn* insn = cs_malloc(capstone);
    ZydisDecoder zydis;
    ZydisDecoderInit(&zydis, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);

    std::vector<Result> results;
    results.push_back(measure("decodeInstruction", inputs, minSeconds, sweepOurs));
    results.push_back(measure("capstone, operand detail", inputs, minSeconds,
                              [&](Input& in) { return sweepCapstone(capstone, insn, in); }));
    // The run with detail has to come first: the record was allocated with room for detail and
    // still serves without it, while one allocated with detail off could not be used the other way
    // round.
    cs_option(capstone, CS_OPT_DETAIL, CS_OPT_OFF);
    results.push_back(measure("capstone, no detail", inputs, minSeconds,
                              [&](Input& in) { return sweepCapstone(capstone, insn, in); }));
    results.push_back(measure("Zydis, with operands", inputs, minSeconds,
                              [&](Input& in) { return sweepZydis<true>(zydis, in); }));
    results.push_back(measure("Zydis, instruction only", inputs, minSeconds,
                              [&](Input& in) { return sweepZydis<false>(zydis, in); }));
    cs_free(insn, 1);
    cs_close(&capstone);

    std::printf("decoder throughput: %zu files, %llu bytes of code, at least %.1f s per decoder\n",
                inputs.size(), static_cast<unsigned long long>(codeBytes), minSeconds);
    std::printf("%-26s %10s %12s %16s\n", "", "MB/s", "Minstr/s", "ours / this");
    // The row of decodeInstruction must stay first in results, as it is the numerator of the last
    // column. With 60 MB/s for it and 40 for another decoder that row shows 1.50, so values above
    // 1 mean decodeInstruction is faster.
    const Result& ours = results[0];
    for (const Result& r : results)
        std::printf("%-26s %10.1f %12.2f %16.2f\n", r.name, r.mbps(), r.mips(), ours.mbps() / r.mbps());
    return 0;
}
