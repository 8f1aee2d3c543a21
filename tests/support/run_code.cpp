#include "support/run_code.h"

#include <cstring>

#include "driver/driver.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "support/pe_builder.h"

Proc* CodeRun::named(const std::string& name) const {
    for (Proc* p : procs)
        if (name == p->name) return p;
    return nullptr;
}

namespace {
PeSpec specFor(const std::vector<uint8_t>& code, uint8_t linkerMajor, uint32_t entryOffset,
             std::vector<uint8_t> data = {}) {
    PeSpec layout;
    layout.linkerMajor = linkerMajor;
    layout.entryRva = 0x1000 + entryOffset;
    if (data.size() < 64) data.resize(64, 0);
    layout.sections = {{".text", 0x1000, code},
                       {".data", 0x1000 + ((static_cast<uint32_t>(code.size()) + 0xFFF) & ~0xFFFu), data}};
    return layout;
}

CodeRun runSpec(const PeSpec& layout);
}  // namespace

CodeRun runOnCode(const std::vector<uint8_t>& code, uint8_t linkerMajor, uint32_t entryOffset) {
    return runSpec(specFor(code, linkerMajor, entryOffset));
}

CodeRun runOnCodeAndData(const std::vector<uint8_t>& code, const std::vector<uint8_t>& data) {
    return runSpec(specFor(code, 6, 0, data));
}

CodeRun runOnCodeUpTo(const char* stage, const std::vector<uint8_t>& code, const std::vector<uint8_t>& data) {
    ScratchDir dir;
    writeFile(dir / "t.exe", buildPe(specFor(code, 6, 0, data)).bytes);
    CodeRun r{};
    std::string text, reason;
    auto got = captureStreams([&] { r.status = runDump((dir / "t.exe").c_str(), stage, &text, &reason); });
    r.out = text;
    r.err = got.err + reason;
    for (Proc* p = gRun.procList; p; p = p->procNext) r.procs.push_back(p);
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext) r.lateProcs.push_back(p);
    return r;
}

CodeRun runOnCodeWithImports(const std::vector<DllSpec>& imports,
                             std::vector<uint8_t> (*makeCode)(const std::vector<uint32_t>& slots)) {
    // The slots depend on the layout only, not on the code bytes: build
    // once to learn them, then again with the code that uses them.
    PeSpec layout = specFor(makeCode(std::vector<uint32_t>(64, 0)), 6, 0);
    layout.imports = imports;
    std::vector<uint32_t> slots = buildPe(layout).iatSlots;
    layout.sections[0].data = makeCode(slots);
    std::string dataDir = gSettings.dataDir;
    gSettings.dataDir = CRV_BINARY_DIR;
    CodeRun r = runSpec(layout);
    gSettings.dataDir = dataDir;
    return r;
}

namespace {
CodeRun runSpec(const PeSpec& layout) {
    ScratchDir dir;
    writeFile(dir / "t.exe", buildPe(layout).bytes);
    CodeRun r{};
    auto got = captureStreams([&] { r.status = runDecompile((dir / "t.exe").c_str()); });
    r.out = got.out;
    r.err = got.err;
    r.listing = readText(dir / "t.a");
    for (Proc* p = gRun.procList; p; p = p->procNext) r.procs.push_back(p);
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext) r.lateProcs.push_back(p);
    return r;
}
}  // namespace
