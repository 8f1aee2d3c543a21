#include "frontend/library_match.h"

#include <cstdio>
#include <cstring>

#include "frontend/proc.h"
#include "image/library_index.h"
#include "image/pe_image.h"
#include "image/prototypes.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"

namespace {

// The C++ delete operator, void operator delete(void*).
constexpr char DELETE_SYMBOL[] = "??3@YAXPAX@Z";

void giveDeleteRole(Proc* proc) {
    std::snprintf(proc->name, sizeof proc->name, "delete");
    proc->cppRole |= 2;
    Formal f{};
    f.stackOffset = 4;
    std::snprintf(f.name, sizeof f.name, "arg0");
    std::snprintf(f.typeName, sizeof f.typeName, "void*");
    f.size = 4;
    f.type = 21;
    f.isPointer = 1;
    // Appends, so the totals below hold only if proc arrives without formals. The argument
    // occupies stack bytes 4 to 7, above the return address.
    proc->formals.items.push(f);
    proc->formals.totalSize = 4;
    proc->formals.highestEnd = 8;
}

// The compiler's 64-bit arithmetic helpers take two 64-bit operands on the
// stack and remove them themselves (ret 16), whatever prototype they have.
bool popsTwoWideOperands(const char* name) {
    static const char* const helpers[] = {"allmul", "alldiv", "allrem", "aulldiv", "aullrem", "alldvrm", "aulldvrm"};
    while (*name == '_') ++name;
    for (const char* h : helpers)
        if (std::strcmp(name, h) == 0) return true;
    return false;
}

}  // namespace

void libraryProcName(const char* symbol, char* out, size_t outSize) {
    if (symbol[0] == '_') {
        std::snprintf(out, outSize, "%s", symbol + 1);
    } else if (symbol[0] == '@') {
        // A fastcall name: "@name@bytes".
        const char* end = std::strchr(symbol + 1, '@');
        // For "@name@8" the second '@' gives length 4; without one, the whole rest is kept.
        int length = end ? static_cast<int>(end - (symbol + 1)) : static_cast<int>(std::strlen(symbol + 1));
        std::snprintf(out, outSize, "%.*s", length, symbol + 1);
    } else {
        std::snprintf(out, outSize, "%s", symbol);
    }
}

void loadRunLibraries() {
    std::string rel = selectLibraryPath(compilerId, gRun.releaseBuild);
    if (rel.empty()) {
        // Drops entries of an earlier load, which could otherwise still match.
        gLibraryIndex.clear();
        return;
    }
    // A missing library is no error: every procedure is then user code.
    loadLibraryIndex(dataPath(rel));
}

bool matchLibraryProc(Proc* callee) {
    if (!gRun.image || gLibraryIndex.empty()) return false;
    ByteView code = gRun.image->codeAt(callee->entry);
    if (!code.size) return false;
    const char* symbol = matchLibraryFunction(code.data, code.size);
    if (!symbol) return false;

    callee->flags |= PROC_LIBRARY;
    if (std::strcmp(symbol, DELETE_SYMBOL) == 0) {
        giveDeleteRole(callee);
        return true;
    }
    libraryProcName(symbol, callee->name, sizeof callee->name);
    applyLibraryPrototype(callee);
    if (popsTwoWideOperands(callee->name)) callee->calleePops = 16;
    return true;
}
