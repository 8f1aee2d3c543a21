#include "support/run_code.h"

#include <cstring>

#include "pipeline/run_state.h"
#include "support/pe_builder.h"

Proc* CodeRun::named(const std::string& name) const {
    for (Proc* p : procs)
        if (name == p->name) return p;
    return nullptr;
}

CodeRun runOnCode(const std::vector<uint8_t>& code, uint8_t linkerMajor, uint32_t entryOffset) {
    ScratchDir dir;
    PeSpec spec;
    spec.linkerMajor = linkerMajor;
    spec.entryRva = 0x1000 + entryOffset;
    spec.sections = {{".text", 0x1000, code}, {".data", 0x1000 + ((static_cast<uint32_t>(code.size()) + 0xFFF) & ~0xFFFu), std::vector<uint8_t>(64, 0)}};
    writeFile(dir / "t.exe", buildPe(spec).bytes);
    CodeRun r{};
    auto got = captureStreams([&] { r.status = runDecompile((dir / "t.exe").c_str()); });
    r.out = got.out;
    r.err = got.err;
    r.listing = readText(dir / "t.a");
    for (Proc* p = gRun.procList; p; p = p->procNext) r.procs.push_back(p);
    return r;
}
