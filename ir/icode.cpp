#include "ir/icode.h"

#include <cstdio>
#include <cstdlib>

#include "frontend/proc.h"
#include "ir/statement.h"
#include "pipeline/arena.h"
#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"

const char* const dropReasonNames[DROP_REASON_COUNT] = {
    "none", "paired pop", "rewritten", "prologue", "epilogue", "stack fill", "folded", "jump", "nop",
    "runtime check", "stack adjust", "unreachable", "dead", "exception frame", "float stack",
};

namespace {

// Inconsistencies in the records are not worth stopping a run for: the
// analysis goes on with what it has.
void internalInconsistency() {}

}  // namespace

void releaseAllRecordArrays() {
    for (void* p : gRun.recordArrays) std::free(p);
    gRun.recordArrays.clear();
}

// The container grows by doubling, from 8 records (a run holds thousands
// of procedures, most of them short); doubling passes through 1024 and
// 2048 as growth by whole blocks of 1024 would.
Icode* CIcodeRec::addIcode(const Icode& record) {
    if (count == capacity) {
        int32_t grown = capacity ? capacity * 2 : 8;
        auto* fresh = static_cast<Icode*>(std::malloc(sizeof(Icode) * static_cast<size_t>(grown)));
        if (!fresh) {
            std::printf("CIcodeRec::addIcode out of memory!!!!\n");
            internalInconsistency();
            stopRun(RunStatus::ArenaExhausted, "out of memory for the instruction records");
        }
        gRun.recordArrays.insert(fresh);
        if (items) std::memcpy(static_cast<void*>(fresh), items, sizeof(Icode) * static_cast<size_t>(count));
        if (items) {
            gRun.recordArrays.erase(items);
            std::free(items);
        }
        items = fresh;
        capacity = grown;
    }
    Icode* copy = items + count;
    std::memcpy(static_cast<void*>(copy), &record, sizeof(Icode));
    copy->index = count;
    ++count;
    return copy;
}

void CIcodeRec::shrinkToFit() {
    if (!items || count == 0 || count == capacity) return;
    auto* fresh = static_cast<Icode*>(std::realloc(items, sizeof(Icode) * static_cast<size_t>(count)));
    if (!fresh) return;  // the larger array stays as good as it was
    if (fresh != items) {
        gRun.recordArrays.erase(items);
        gRun.recordArrays.insert(fresh);
        items = fresh;
    }
    capacity = count;
}

bool CIcodeRec::contains(const Icode* p) const {
    if (!items || !p) return false;
    auto at = reinterpret_cast<uintptr_t>(p);
    auto first = reinterpret_cast<uintptr_t>(items);
    return at >= first && (at - first) / sizeof(Icode) < static_cast<uintptr_t>(count);
}

void CIcodeRec::assignBlock(int32_t first, int32_t last, BB* bb) {
    for (int32_t i = first; i <= last; ++i) items[i].inBB = bb;
}

bool CIcodeRec::findByAddress(uint32_t addr, int32_t* index) const {
    for (int32_t i = 0; i < count; ++i) {
        if (items[i].address == addr) {
            *index = i;
            return true;
        }
    }
    return false;
}

void CIcodeRec::release() {
    if (items && gRun.recordArrays.erase(items)) std::free(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}

void addRegToDU(Icode& icode, uint32_t reg, int32_t access) {
    RegSet m = regMask(reg);
    switch (access) {
    case AccessDef:
    case AccessUseDef:
        if ((icode.defRegs & m) != m) {
            icode.defRegs |= m;
            icode.numRegsDefined += 1;
        }
        if (access == AccessUseDef) icode.useRegs |= m;
        break;
    case AccessUse:
        icode.useRegs |= m;
        break;
    default:
        break;
    }
}

void copyDU(Icode& to, const Icode& from, int32_t toAccess, int32_t fromAccess) {
    if (toAccess == AccessUseDef) {
        to.useRegs = from.useRegs;
        to.defRegs = from.defRegs;
        return;
    }
    // Only registers 1-32 travel; the x87 stack registers of the target stay.
    constexpr RegSet low = 0xFFFFFFFFull;
    RegSet word = (fromAccess == AccessDef ? from.defRegs : from.useRegs) & low;
    if (toAccess == AccessDef)
        to.defRegs = (to.defRegs & ~low) | word;
    else if (toAccess == AccessUse)
        to.useRegs = (to.useRegs & ~low) | word;
}

void setStatement(Icode& icode, Stmt* stmt) {
    // What runs before the record's statement stays when the statement is
    // rewritten (a call becoming an assignment of its result, a push a
    // temporary's assignment).
    if (icode.stmt && icode.stmt->prelude && stmt && !stmt->prelude) stmt->prelude = icode.stmt->prelude;
    icode.kind = HighLevel;
    icode.stmt = stmt;
}

void setCallStatement(Icode& icode) {
    int32_t bytes = icode.argBytes != 0 ? icode.argBytes : icode.callee ? icode.callee->calleeArgBytes : 0;
    setStatement(icode, makeCall(newCallSite(icode.callee, bytes)));
}


