#include "frontend/calls.h"

#include <cstdio>
#include <cstring>

#include "frontend/decoder.h"
#include "frontend/late_procs.h"
#include "image/prototypes.h"
#include "frontend/library_match.h"
#include "frontend/opcodes.h"
#include "frontend/parser.h"
#include "image/pe_image.h"
#include "pipeline/run_state.h"

Proc* importProcForSlot(uint32_t slot) {
    const PeImage* img = gRun.image;
    if (!img) return nullptr;
    bool inIat = false;
    for (const DllRange& r : img->dllRanges)
        if (slot >= r.firstSlot && slot <= r.lastSlot) inIat = true;
    if (!inIat) return nullptr;
    for (Proc* p : gRun.parser.importProcs)
        if (p->entry == slot) return p;
    Proc* p = newProc();
    p->entry = slot;
    p->flags |= PROC_LIBRARY;
    p->parsed = 1;
    for (const ImportEntry& e : img->imports) {
        if (e.iatAddress == slot) {
            std::snprintf(p->name, sizeof p->name, "%.63s", e.name);  // longer names do not occur in real imports
            break;
        }
    }
    if (const Prototype* proto = findImportPrototype(p->name)) {
        applyPrototype(p, *proto);
        p->flags |= PROC_IMPORT_PROTO;
        // The operating system's functions are stdcall unless variadic.
        if (!proto->variadic) p->calleePops = p->formals.totalSize;
    } else if (applyLibraryPrototype(p)) {
        p->flags |= PROC_IMPORT_PROTO;
    }
    gRun.parser.importProcs.push(p);
    return p;
}

namespace {

// A pseudo procedure standing for whatever a variable holding a call target
// calls; its name is the variable's.
Proc* indirectCallProc(const char* name) {
    Proc* p = newProc();
    std::snprintf(p->name, sizeof p->name, "%s", name);
    p->flags |= PROC_LIBRARY | PROC_POINTER_TARGET;
    p->parsed = 1;
    p->retType = 6;
    return p;
}

// call [ebp-8], or call eax after mov eax, [ebp-8]: the local holds a
// function pointer and is named for it.
Proc* namedLocalTarget(Proc* caller, int32_t callIndex, const Operand& target) {
    const Operand* op = &target;
    if (!target.isMemory && target.regi) {
        op = nullptr;
        for (int32_t i = callIndex - 1; i >= 0; --i) {
            const Icode* d = caller->icodes.at(i);
            if (!(d->defRegs & regMask(target.regi))) continue;
            if (d->opcode == OP_MOV && d->src.isMemory) op = &d->src;
            break;
        }
    }
    if (!op || !op->isMemory || !op->hasIdent || op->identIndex < 0 || op->identIndex >= caller->frameLocals.count) return nullptr;
    StackLocal& local = caller->frameLocals[op->identIndex];
    local.isFunctionPointer = 1;
    if (!local.name[0])
        std::snprintf(local.name, sizeof local.name, "InDirectCall_%d", gRun.parser.indirectCallCounter++);
    return indirectCallProc(local.name);
}

}  // namespace

Proc* handleIndirectCall(CallGraphNode* root, Proc* caller, int32_t callIndex, const Icode& icode) {
    if (icode.flags & HasImmediate) return nullptr;
    const Operand& target = icode.dst.isMemory ? icode.dst : icode.src;
    if (!target.isMemory || target.base || target.index) {
        // Through a local, or a register loaded from one.
        return gRun.parser.secondPhase || target.isMemory ? namedLocalTarget(caller, callIndex, target) : nullptr;
    }
    // A global variable holding a call target is called as the variable it is.
    Proc* p = importProcForSlot(static_cast<uint32_t>(target.off));
    if (!p) return nullptr;
    addCallEdge(root, caller, p);
    if (p->flags & PROC_IMPORT_PROTO) recordCallbacks(caller, callIndex, p);
    return p;
}

namespace {

// Follows jumps from a call target: incremental-link thunks lead to the
// procedure, import thunks (jmp [slot]) to an imported function.
struct Resolved {
    uint32_t target;
    Proc* import;
};

Resolved followThunks(CallGraphNode* root, Proc* caller, int32_t callIndex, uint32_t target) {
    bool limitWas = gRun.frontEnd.parseLimitActive;
    gRun.frontEnd.parseLimitActive = false;
    Resolved res{target, nullptr};
    for (int hops = 0; hops < 64; ++hops) {
        Icode jmp;
        if (decodeInstruction(nullptr, res.target, jmp) != DECODE_OK || jmp.opcode != OP_JMP) break;
        if (!(jmp.flags & HasImmediate)) {
            res.import = handleIndirectCall(root, caller, callIndex, jmp);
            break;
        }
        res.target = static_cast<uint32_t>(jmp.immediate);
    }
    gRun.frontEnd.parseLimitActive = limitWas;
    return res;
}

bool operatorNewNumberPending(int32_t number) {
    ArenaArray<int32_t>& nums = gRun.parser.operatorNewNumbers;
    for (int32_t k = 0; k < nums.count; ++k) {
        if (nums[k] == number) {
            nums[k] = nums[nums.count - 1];
            nums.count -= 1;
            return true;
        }
    }
    return false;
}

}  // namespace

CallOutcome processCall(Proc* caller, int32_t index, CallGraphNode* root, const ParseState& state) {
    CallOutcome out;
    Icode* call = caller->icodes.at(index);
    if (!(call->flags & HasImmediate)) {
        Icode copy = *call;
        if (!copy.dst.isMemory && copy.dst.regi >= R_EAX && copy.dst.regi <= R_EDI) {
            // call esi after mov esi, [slot] on the path: the optimising
            // compilers load an imported function's address once and call
            // it through a register.
            if (uint32_t slot = state.loadedFrom[copy.dst.regi - R_EAX]) {
                Operand m{};
                m.isMemory = 1;
                m.off = static_cast<int32_t>(slot);
                m.key = operandKey(m);
                copy.dst = m;
            }
        }
        out.callee = handleIndirectCall(root, caller, index, copy);
        caller->icodes.at(index)->callee = out.callee;
        return out;
    }
    Resolved res = followThunks(root, caller, index, static_cast<uint32_t>(call->immediate));
    call = caller->icodes.at(index);
    if (res.import) {
        // A call through an import thunk: the imported function is the
        // callee, and the caller goes on after it.
        call->callee = res.import;
        out.callee = res.import;
        return out;
    }
    uint32_t target = res.target;
    if (Proc* found = findProcByEntry(target)) {
        addCallEdge(root, caller, found);
        call->callee = found;
        out.callee = found;
        return out;
    }
    Proc* callee = createProc(target);
    matchLibraryProc(callee);
    if (!(callee->flags & PROC_LIBRARY) && operatorNewNumberPending(gRun.parser.procCounter + 1)) {
        // Recognised as operator new in the first phase: not parsed again.
        callee->cppRole |= 1;
        callee->flags |= PROC_LIBRARY;
        Formal f{};
        f.stackOffset = 4;
        std::snprintf(f.name, sizeof f.name, "arg0");
        f.size = 4;
        f.type = 6;
        callee->formals.items.push(f);
        callee->formals.totalSize = 4;
        std::snprintf(callee->name, sizeof callee->name, "proc_%ld", static_cast<long>(++gRun.parser.procCounter));
        callee->procNumber = gRun.parser.procCounter;
    }
    callee->returnAddress = state.address;
    call->callee = callee;
    out.callee = callee;
    addCallEdge(root, caller, callee);
    if (callee->flags & PROC_LIBRARY) return out;

    if (!callee->name[0]) {
        callee->procNumber = ++gRun.parser.procCounter;
        std::snprintf(callee->name, sizeof callee->name, "proc_%ld", static_cast<long>(callee->procNumber));
    }
    callee->callLevel = caller->callLevel + 1;
    callee->flags |= PROC_TERMINATES;
    ParseState entry = state;
    entry.address = target;
    entry.switchIndexReg = 0;
    entry.switchBound = 0;
    callee->entryState = entry;
    out.parseCallee = callee;
    return out;
}

bool isOperatorNew(const Proc* proc) {
    bool mallocSeen = false;
    for (int32_t i = 0; i < proc->icodes.count; ++i) {
        const Icode* r = proc->icodes.at(i);
        if ((r->opcode != OP_CALL && r->opcode != OP_CALLF) || !r->callee) continue;
        if (std::strcmp(r->callee->name, "malloc") == 0) mallocSeen = true;
        else if (mallocSeen && std::strcmp(r->callee->name, "_callnewh") == 0) return true;
    }
    return false;
}

namespace {

// Functions of the runtimes and the system that end the program or unwind
// past their caller. Code after a call of one of them belongs to whatever
// follows in the image, never to the caller.
const char* const noReturnNames[] = {
    "exit", "_exit", "abort", "ExitProcess", "ExitThread", "FatalExit", "FatalAppExitA", "FatalAppExitW",
    "_CxxThrowException", "_amsg_exit", "__report_gsfailure", "_invalid_parameter_noinfo_noreturn",
    "longjmp", "_endthread", "_endthreadex", "__crtExitProcess", "terminate",
    "__std_terminate", "_purecall",
};

bool isNoReturnName(const char* name) {
    if (!name || !name[0]) return false;
    for (const char* n : noReturnNames) {
        if (std::strcmp(name, n) == 0) return true;
        // Library names may keep the C decoration's leading underscore.
        if (name[0] == '_' && std::strcmp(name + 1, n) == 0) return true;
    }
    return false;
}

}  // namespace

bool conventionUnknown(const Proc* k) {
    if (!k || (k->flags & PROC_POINTER_TARGET)) return true;
    if (!(k->flags & PROC_LIBRARY) || (k->flags & (PROC_VARARGS | PROC_IMPORT_PROTO))) return false;
    return k->formals.items.count == 0 && !findImportPrototype(k->name) && !findLibraryPrototype(k->name);
}

namespace {

// An instruction that moves esp or leaves the straight line (a call
// aside, which each reader weighs itself).
bool movesStackOrFlow(int32_t op, RegSet defRegs) {
    return op == OP_PUSH || op == OP_PUSHA || op == OP_PUSHF || op == OP_POP || op == OP_POPA || op == OP_POPF ||
           op == OP_LEAVE || op == OP_ENTER || op == OP_RET || op == OP_RETF || op == OP_IRET || op == OP_JMP ||
           op == OP_JMPF || (op >= OP_JB && op <= OP_JECXZ) || (op >= OP_LOOP && op <= OP_LOOPNE) ||
           (defRegs & regMask(R_ESP));
}

}  // namespace

bool popRemovesArguments(const CIcodeRec& rec, int32_t pop) {
    auto ecx = [](const Operand& o) { return !o.isMemory && o.regi == R_ECX; };
    if (pop < 0 || pop >= rec.count || rec.at(pop)->opcode != OP_POP || !ecx(rec.at(pop)->dst)) return false;
    // (The optimiser may put an instruction or two of other work between.)
    int32_t other = 0;
    for (int32_t k = pop - 1; k >= 0 && k >= pop - 8; --k) {
        const Icode& r = *rec.at(k);
        if (r.opcode == OP_CALL || r.opcode == OP_CALLF) return true;
        if (r.opcode == OP_POP && ecx(r.dst)) continue;
        if (movesStackOrFlow(r.opcode, r.defRegs) || (r.defRegs & regMask(R_ECX)) || ++other > 2) return false;
    }
    return false;
}

FrameOpening::Step FrameOpening::step(const Icode& r, const Icode& d) {
    if (!open) return Ended;
    bool imm = d.flags & HasImmediate;
    auto reg = [](const Operand& o, uint8_t x) { return !o.isMemory && o.regi == x; };
    auto fs = [](const Operand& o) { return o.isMemory && o.seg == R_FS && !o.base && !o.index && o.off == 0; };
    bool part = false;
    if (d.flags & Synthetic) part = false;  // the parser's own: the opening is over
    else if (d.opcode == OP_PUSH && !imm && !d.dst.isMemory && d.dst.regi) part = !(written & regMask(d.dst.regi));
    else if (d.opcode == OP_MOV && !imm && reg(d.dst, R_EBP) && reg(d.src, R_ESP)) part = framePointer = true;
    else if (d.opcode == OP_SUB && imm && reg(d.dst, R_ESP)) part = true;
    // and esp, -8 after mov ebp, esp: the locals aligned for doubles (the
    // parameters stay where ebp sees them).
    else if (d.opcode == OP_AND && imm && reg(d.dst, R_ESP) && framePointer && d.immediate < 0) part = true;
    else if (d.opcode == OP_PUSH && (imm || fs(d.dst))) {
        if (framePointer) return Part;
        return imm ? Other : Part;  // (a frame without ebp: the link decides)
    } else if (d.opcode == OP_MOV && !imm && ((fs(d.src) && !d.dst.isMemory) || (fs(d.dst) && reg(d.src, R_ESP))))
        part = true;
    else if (d.opcode == OP_CALL || d.opcode == OP_CALLF || movesStackOrFlow(d.opcode, r.defRegs))
        part = false;
    else {
        written |= r.defRegs;  // other work: neither opens nor ends it
        return Other;
    }
    if (!part) open = false;
    return part ? Part : Ended;
}

bool callNeverReturns(const Proc* callee) {
    if (!callee) return false;
    if (isNoReturnName(callee->name)) return true;
    return !(callee->flags & PROC_LIBRARY) && callee->parsed && (callee->flags & PROC_TERMINATES);
}

bool isStackProbe(const Proc* callee) {
    static const char* const names[] = {"_chkstk", "__chkstk", "_alloca_probe", "__alloca_probe",
                                        "__alloca_probe_16", "_alloca_probe_16"};
    if (!callee) return false;
    if (callee->flags & PROC_STACK_PROBE) return true;
    for (const char* n : names)
        if (std::strcmp(callee->name, n) == 0) return true;
    return false;
}
