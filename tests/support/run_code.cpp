#include "support/run_code.h"

#include <cstring>

#include "driver/driver.h"
#include "driver/dump.h"
#include "frontend/registers.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "support/pe_builder.h"

// Searches procs only, not lateProcs, and gives the first match in creation order.
Proc* CodeRun::named(const std::string& name) const {
    for (Proc* p : procs)
        if (name == p->name) return p;
    return nullptr;
}

namespace {
PeLayout specFor(const std::vector<uint8_t>& code, uint8_t linkerMajor, uint32_t entryOffset,
             std::vector<uint8_t> data = {}, const char* dataName = ".data") {
    PeLayout layout;
    layout.linkerMajor = linkerMajor;
    layout.entryRva = 0x1000 + entryOffset;
    if (data.size() < 64) data.resize(64, 0);
    // The data section starts on the first page boundary after the code: 0x10 bytes of code put it
    // at RVA 0x2000, 0x1001 bytes at 0x3000.
    layout.sections = {{".text", 0x1000, code},
                       {dataName, 0x1000 + ((static_cast<uint32_t>(code.size()) + 0xFFF) & ~0xFFFu), data}};
    return layout;
}

CodeRun runSpec(const PeLayout& layout);
}  // namespace

CodeRun runOnCode(const std::vector<uint8_t>& code, uint8_t linkerMajor, uint32_t entryOffset) {
    return runSpec(specFor(code, linkerMajor, entryOffset));
}

CodeRun runOnCodeAndData(const std::vector<uint8_t>& code, const std::vector<uint8_t>& data) {
    return runSpec(specFor(code, 6, 0, data));
}

CodeRun runOnCodeUpTo(const char* stage, const std::vector<uint8_t>& code, const std::vector<uint8_t>& data) {
    ScratchDir dir;
    // The given data is read-only, as constants and strings are.
    writeFile(dir / "t.exe", buildPe(specFor(code, 6, 0, data, data.empty() ? ".data" : ".rdata")).bytes);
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
                             std::vector<uint8_t> (*makeCode)(const std::vector<uint32_t>& slots), uint8_t linkerMajor) {
    // The slots depend on the layout only, not on the code bytes: build
    // once to learn them, then again with the code that uses them.
    PeLayout layout = specFor(makeCode(std::vector<uint32_t>(64, 0)), linkerMajor, 0);
    layout.imports = imports;
    std::vector<uint32_t> slots = buildPe(layout).iatSlots;
    // Only the code bytes change here. The section addresses were computed from the first,
    // zero-slot code, so makeCode must return the same length whatever slot values it gets.
    layout.sections[0].data = makeCode(slots);
    // The setting is global, so it is put back after the run for the tests that follow.
    std::string dataDir = gSettings.dataDir;
    gSettings.dataDir = CRV_BINARY_DIR;
    CodeRun r = runSpec(layout);
    gSettings.dataDir = dataDir;
    return r;
}

namespace {
CodeRun runSpec(const PeLayout& layout) {
    ScratchDir dir;
    writeFile(dir / "t.exe", buildPe(layout).bytes);
    CodeRun r{};
    auto got = captureStreams([&] { r.status = runDecompile((dir / "t.exe").c_str()); });
    r.out = got.out;
    r.err = got.err;
    // Both texts must be read before dir goes out of scope and deletes the folder.
    r.listing = readText(dir / "t.a");
    r.cfile = readText(dir / "t.c");
    for (Proc* p = gRun.procList; p; p = p->procNext) r.procs.push_back(p);
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext) r.lateProcs.push_back(p);
    return r;
}
}  // namespace

void nameLocals(Proc* p) {
    for (LocalIdent& l : p->locals) {
        // The stack offset is negated for the name, so a local at -4 becomes s4.
        if (l.kind == LOCAL_REGISTER) std::snprintf(l.name, sizeof l.name, "%s", regNames[l.reg]);
        else std::snprintf(l.name, sizeof l.name, "s%d", -l.stackOffset);
    }
}

std::string statementsAt(Proc* p, uint32_t address) {
    nameLocals(p);
    std::string dump = procDumpText(p, true);
    char key[16];
    // Address 0x401000 gives the key "    00401000  ", which marks the start of a dump line for
    // that record.
    std::snprintf(key, sizeof key, "    %08X  ", address);
    std::string out;
    size_t at = 0;
    while ((at = dump.find(key, at)) != std::string::npos) {
        at += std::strlen(key);
        size_t end = dump.find('\n', at);
        // A statement with a prelude continues on indented lines.
        while (end != std::string::npos && dump.compare(end + 1, 14, "              ") == 0)
            end = dump.find('\n', end + 1);
        std::string text = dump.substr(at, end - at);
        // Drops the 14 blanks of each continuation line but keeps its line break.
        for (size_t k; (k = text.find("\n              ")) != std::string::npos;) text.replace(k, 15, "\n");
        if (!out.empty()) out += "|";
        out += text;
    }
    return out;
}

const Icode* findRecord(const Proc* p, uint32_t address, int32_t opcode, bool decodedOnly) {
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        const Icode* r = p->icodes.at(i);
        if (r->address == address && r->opcode == opcode && !(decodedOnly && (r->flags & Synthetic))) return r;
    }
    return nullptr;
}
