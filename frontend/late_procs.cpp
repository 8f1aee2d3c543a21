#include "frontend/late_procs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/opcodes.h"
#include "frontend/parser.h"
#include "image/pe_image.h"
#include "image/prototypes.h"
#include "pipeline/run_state.h"

namespace {

std::string baseTypeName(const char* typeName) {
    std::string s = typeName;
    while (!s.empty() && (s.back() == '*' || s.back() == ' ')) s.pop_back();
    return s;
}

bool isCodeAddress(uint32_t address) { return gRun.image && gRun.image->codeAt(address).size > 0; }

// The k-th PUSH before the CALL at callIndex, counting back from the call
// (the first argument is the last one pushed); -1 when a path start, a
// call or a return comes first.
int32_t argumentPush(const Proc* caller, int32_t callIndex, int32_t k) {
    int32_t seen = 0;
    for (int32_t i = callIndex - 1; i >= 0; --i) {
        const Icode* ic = caller->icodes.at(i);
        if (ic->opcode == OP_CALL || ic->opcode == OP_CALLF || ic->opcode == OP_RET || ic->opcode == OP_JMP) return -1;
        if (ic->flags & Synthetic) continue;
        if (ic->opcode == OP_PUSH) {
            if (seen == k) return i;
            ++seen;
        }
    }
    return -1;
}

// The last instruction before `before` that writes reg.
int32_t lastDefinition(const Proc* p, int32_t before, uint8_t reg) {
    for (int32_t i = before - 1; i >= 0; --i) {
        const Icode* ic = p->icodes.at(i);
        if (ic->invalid) continue;
        if (ic->defRegs & regMask(reg)) return i;
    }
    return -1;
}

// Where a structure passed by address lies: a stack local (its frame
// offset) or a global (its address).
struct StructPlace {
    bool found = false;
    bool isLocal = false;
    int32_t localOffset = 0;
    uint32_t globalAddress = 0;
};

StructPlace structurePassedBy(const Proc* caller, int32_t pushIndex) {
    StructPlace place;
    const Icode* push = caller->icodes.at(pushIndex);
    if (push->flags & HasImmediate) {
        place.found = true;
        place.globalAddress = static_cast<uint32_t>(push->immediate);
        return place;
    }
    if (push->dst.isMemory || !push->dst.regi) return place;
    int32_t d = lastDefinition(caller, pushIndex, push->dst.regi);
    if (d < 0) return place;
    const Icode* def = caller->icodes.at(d);
    if (def->opcode == OP_LEA && def->src.isMemory && def->src.hasIdent) {
        place.found = true;
        place.isLocal = true;
        place.localOffset = caller->frameLocals[def->src.identIndex].offset;
    } else if (def->opcode == OP_MOV && !def->src.isMemory && def->src.regi == R_ESP && !(def->flags & HasImmediate)) {
        // mov eax, esp: the structure starts at the top of the stack.
        place.found = true;
        place.isLocal = true;
        place.localOffset = caller->usesFramePointer ? def->stackAfter - caller->frameOffset : def->stackAfter;
    } else if (def->opcode == OP_MOV && (def->flags & HasImmediate)) {
        place.found = true;
        place.globalAddress = static_cast<uint32_t>(def->immediate);
    }
    return place;
}

// Stores of a code address into a member of the structure before the call.
void memberStores(const Proc* caller, int32_t callIndex, const StructPlace& place, const StructureType& st) {
    for (const StructureMember& m : st.members) {
        if (m.kind != MEMBER_FUNCTION_POINTER) continue;
        for (int32_t i = callIndex - 1; i >= 0; --i) {
            const Icode* ic = caller->icodes.at(i);
            if (ic->opcode != OP_MOV || !(ic->flags & HasImmediate) || !ic->dst.isMemory) continue;
            bool hit = false;
            if (place.isLocal) {
                hit = ic->dst.hasIdent && caller->frameLocals[ic->dst.identIndex].offset ==
                                              place.localOffset + static_cast<int32_t>(m.offset);
            } else {
                hit = !ic->dst.base && !ic->dst.index &&
                      static_cast<uint32_t>(ic->dst.off) == place.globalAddress + m.offset;
            }
            if (hit) {
                uint32_t target = static_cast<uint32_t>(ic->immediate);
                if (isCodeAddress(target)) addPendingCall(target, 6, baseTypeName(m.typeName).c_str());
                break;  // the latest store before the call is the one passed
            }
        }
    }
}

// Where a chain of E9 jumps (incremental-link thunks) from address ends: the
// entry the parser gives a procedure reached there.
uint32_t jumpChainEnd(uint32_t address) {
    for (int hops = 0; hops < 64 && gRun.image; ++hops) {
        ByteView at = gRun.image->codeAt(address);
        auto op = at.u8(0);
        auto d = at.u32(1);
        if (!op || *op != 0xE9 || !d) break;
        address = address + 5 + *d;
    }
    return address;
}

}  // namespace

const char* lateReasonName(uint8_t reason) {
    static const char* const names[] = {"", "callback", "entry", "vtable", "table", "data pointer", "stored pointer",
                                        "pushed pointer"};
    return reason < sizeof names / sizeof names[0] ? names[reason] : "";
}

void addPendingCall(uint32_t address, int32_t type, const char* typeName, uint8_t reason) {
    PendingCall pc{};
    pc.address = address;
    pc.reason = reason;
    pc.type = type;
    std::snprintf(pc.name, sizeof pc.name, "%s", typeName ? typeName : "");
    for (const PendingCall& other : gRun.parser.pendingCalls)
        if (other.address == address) pc.duplicate = 1;
    gRun.parser.pendingCalls.push(pc);
}

void recordCallbacks(Proc* caller, int32_t callIndex, const Proc* import) {
    for (int32_t k = 0; k < import->formals.items.count; ++k) {
        const Formal& f = import->formals.items[k];
        std::string type = baseTypeName(f.typeName);
        if (type.empty()) continue;
        if (findImportPrototype(type)) {
            int32_t push = argumentPush(caller, callIndex, k);
            if (push < 0) continue;
            const Icode* ic = caller->icodes.at(push);
            // A callback argument that is not an immediate push is not followed.
            if ((ic->flags & HasImmediate) && isCodeAddress(static_cast<uint32_t>(ic->immediate)))
                addPendingCall(static_cast<uint32_t>(ic->immediate), 6, type.c_str());
        } else if (const StructureType* st = findStructureType(type)) {
            int32_t push = argumentPush(caller, callIndex, k);
            if (push < 0) continue;
            StructPlace place = structurePassedBy(caller, push);
            if (place.found) memberStores(caller, callIndex, place, *st);
        }
    }
}

int32_t createLateProcedures(CallGraphNode* root) {
    int32_t made = 0;
    for (int32_t n = 0; n < gRun.parser.pendingCalls.count; ++n) {
        PendingCall pc = gRun.parser.pendingCalls[n];
        if (pc.done || pc.duplicate || !pc.address) continue;
        gRun.parser.pendingCalls[n].done = 1;
        // A procedure the parse already has (the callback is also called
        // directly, or reached through an incremental-link jump) is not
        // made a second time.
        if (findProcByEntry(pc.address) || findProcByEntry(jumpChainEnd(pc.address))) continue;

        Proc* p = newProc();
        p->entry = pc.address;
        p->lateReason = pc.reason;
        ++made;
        ParseState state{};
        state.address = pc.address;
        p->entryState = state;
        parseProcedure(p, state, root);
        if (!p->name[0]) {
            p->procNumber = ++gRun.parser.procCounter;
            std::snprintf(p->name, sizeof p->name, "proc_%ld", static_cast<long>(p->procNumber));
        }
        p->flags |= PROC_RETVAL_DECIDED;
        // The startup code in front of main is the runtime's: listed, not
        // analysed or written as C (it calls main with the environment too).
        if (pc.reason == LATE_ENTRY) p->flags |= PROC_LIBRARY;
        if (const Prototype* proto = pc.name[0] ? findImportPrototype(pc.name) : nullptr) {
            applyPrototype(p, *proto);
        } else {
            p->retType = pc.type;
        }
        if (!gRun.lateProcList) {
            gRun.lateProcList = p;
        } else {
            Proc* tail = gRun.lateProcList;
            while (tail->lateNext) tail = tail->lateNext;
            tail->lateNext = p;
        }
    }
    return made;
}
