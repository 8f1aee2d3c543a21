// Discovers and decodes procedures. Paths and calls are followed with an
// explicit work list rather than by recursion, so a procedure with thousands
// of branches or a long chain of calls cannot exhaust the machine stack; the
// order in which instructions are visited (fall-through paths first, a
// branch target after the path before it has ended, a callee entirely
// before the rest of its caller) is that of a depth-first walk.
#include "frontend/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "frontend/calls.h"
#include "frontend/decoder.h"
#include "frontend/late_procs.h"
#include "frontend/library_match.h"
#include "image/prototypes.h"
#include "frontend/opcodes.h"
#include "frontend/registers.h"
#include "frontend/use_def.h"
#include "image/pe_image.h"
#include "pipeline/arena.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"


void resetParserRun() {
    gRun.parser = ParserRun{};
    resetFrontEndState();
}

Proc* createProc(uint32_t entry) {
    Proc* p = newProc();
    p->entry = entry;
    if (gRun.parser.procListTail) gRun.parser.procListTail->procNext = p;
    else gRun.procList = p;
    gRun.parser.procListTail = p;
    p->revNext = gRun.revProcList;
    gRun.revProcList = p;
    return p;
}

Proc* findProcByEntry(uint32_t entry) {
    // A late procedure another late one calls is the same procedure.
    Proc* found = nullptr;
    forEachProc([&](Proc* p) {
        if (!found && p->entry == entry) found = p;
    });
    return found;
}

namespace {

bool isConditionalJump(int32_t op) {
    return (op >= OP_JB && op <= OP_JECXZ) || (op >= OP_LOOP && op <= OP_LOOPNE);
}

Operand regOperand(uint8_t reg) {
    Operand op{};
    op.regi = reg;
    op.scale = 1;
    op.key = operandKey(op);
    return op;
}

Icode synthetic(uint32_t address, int32_t opcode, const Operand& dst, const Operand& src, uint32_t flags) {
    Icode ic;
    std::memset(static_cast<void*>(&ic), 0, sizeof ic);
    ic.kind = LowLevel;
    ic.address = address;
    ic.opcode = opcode;
    ic.dst = dst;
    ic.src = src;
    ic.flags = flags | Synthetic;
    return ic;
}

Icode syntheticImm(uint32_t address, int32_t opcode, const Operand& dst, int32_t value, uint32_t flags) {
    Icode ic = synthetic(address, opcode, dst, Operand{}, flags | HasImmediate);
    ic.immediate = value;
    return ic;
}

uint32_t freshAddress() { return gRun.parser.syntheticAddress++; }

Icode* copyForListing(const Icode& original) {
    auto* copy = static_cast<Icode*>(arenaAllocAligned(sizeof(Icode), alignof(Icode)));
    std::memcpy(static_cast<void*>(copy), &original, sizeof(Icode));
    return copy;
}

// One procedure being parsed: its current path, the branch targets still to
// follow, and where its instructions are.
struct Frame {
    Proc* proc = nullptr;
    ParseState state{};
    std::vector<ParseState> pending;
    std::unordered_map<uint32_t, int32_t> byAddress;  // first record at each address
    std::unordered_map<uint32_t, int32_t> caseNumbers;  // jump-table targets still to decode, by address
    bool pathActive = true;
    bool isMain = false;
    // esp just after the last call on the path: what was pushed below it
    // since is what a callee of unknown convention may remove. Registers
    // saved and locals reserved first thing are not among that; neither are
    // the arguments of the calls since, but values pushed for a later call
    // before an earlier one (push a; push b; call f(b); call eax(a)) are.
    int32_t stackAfterCall = 0;
    FrameOpening opening;
};

// A jump table longer than this is taken for data misread as a bound.
constexpr int32_t MAX_JUMP_TABLE = 1024;
// A table read without a bound check: at most this many entries, each at
// most this far after the jump.
constexpr int32_t MAX_UNBOUNDED_TABLE = 256;
constexpr uint32_t UNBOUNDED_TABLE_REACH = 0x1000;
// The bound check compared a memory copy of the index: the table jump may
// use any register for it.
constexpr int32_t ANY_INDEX_REGISTER = 0xFF;
// The farthest from esp a frame array is taken to lie: farther, an address
// computed from esp is left as it is.
constexpr int32_t FRAME_REACH = 0x1000000;

class Parser {
public:
    explicit Parser(CallGraphNode* root) : root_(root) {}

    void parse(Proc* proc, const ParseState& state) {
        startFrame(proc, state, proc->flags & PROC_IS_MAIN);
        while (!frames_.empty()) {
            Frame& fr = frames_.back();
            if (!fr.pathActive) {
                if (fr.pending.empty()) {
                    finishFrame();
                    continue;
                }
                fr.state = fr.pending.back();
                fr.pending.pop_back();
                if (fr.byAddress.count(fr.state.address)) continue;  // the target was parsed meanwhile
                if (fr.state.hasStackAtBranch) {
                    fr.proc->stackOffset = fr.state.stackAtBranch;
                    fr.proc->pathStackDelta = 0;
                    fr.state.hasStackAtBranch = false;
                    fr.stackAfterCall = std::min(fr.state.stackAfterCallAtBranch, fr.proc->stackOffset);
                }
                fr.pathActive = true;
            }
            step();
        }
    }

private:
    CallGraphNode* root_;
    std::vector<Frame> frames_;

    void setDecodeContext(const Frame& fr) {
        gRun.frontEnd.callDepth = static_cast<int32_t>(frames_.size());
        // Only main's own decode stops at main's final RET: the user's
        // functions often lie after main in the image.
        gRun.frontEnd.parseLimitActive = fr.isMain;
    }

    bool decode(Proc* proc, uint32_t address, Icode& ic) { return decodeInstruction(proc, address, ic) == DECODE_OK; }

    void startFrame(Proc* p, ParseState state, bool isMain) {
        Frame fr;
        fr.proc = p;
        fr.isMain = isMain;
        frames_.push_back(std::move(fr));
        Frame& f = frames_.back();
        setDecodeContext(f);
        if (p->flags & PROC_LIBRARY) {
            frames_.pop_back();
            return;
        }
        if (!p->callAddress) p->callAddress = state.address;
        Icode ic;
        if (!p->parsed && decode(p, state.address, ic) && (ic.opcode == OP_JMP) && (ic.flags & HasImmediate)) {
            // An incremental-link thunk: the procedure is where it jumps.
            state.address = static_cast<uint32_t>(ic.immediate);
            p->entry = state.address;
        }
        if (!p->parsed) {
            p->usesFramePointer = !gRun.releaseBuild;
            detectFramePointer(p, state.address);
            p->parsed = 1;
        }
        f.state = state;
    }

    // push ebp; mov ebp, esp before anything else is pushed.
    void detectFramePointer(Proc* p, uint32_t address) {
        Icode ic;
        for (int n = 0; n < 64; ++n) {
            if (!decode(p, address, ic)) return;
            address += ic.numBytes;
            if (ic.opcode != OP_PUSH) continue;
            if (ic.dst.regi != R_EBP || ic.dst.isMemory || (ic.flags & HasImmediate)) return;
            if (decode(p, address, ic) && ic.opcode == OP_MOV && ic.dst.regi == R_EBP && !ic.dst.isMemory &&
                ic.src.regi == R_ESP && !ic.src.isMemory)
                p->usesFramePointer = 1;
            // (lea ebp, [esp - k]: the frame pointer set below the saved one.)
            if (decode(p, address, ic) && ic.opcode == OP_LEA && ic.dst.regi == R_EBP && !ic.dst.isMemory &&
                ic.src.isMemory && ic.src.base == R_ESP && !ic.src.index)
                p->usesFramePointer = 1;
            return;
        }
    }

    void finishFrame() {
        Proc* callee = frames_.back().proc;
        frames_.pop_back();
        if (!inProgress(callee)) callee->icodes.shrinkToFit();
        if (frames_.empty()) return;
        Frame& caller = frames_.back();
        setDecodeContext(caller);
        // The caller's own state waited untouched in its frame: it goes on
        // after the CALL.
        if (callee->flags & PROC_TERMINATES) caller.pathActive = false;  // the callee never returns
        markStackProbe(callee);
        frameFromHelper(caller.proc, callee);
        int32_t height = caller.proc->stackOffset;
        afterCall(caller.proc, callee);
        callDone(caller, callee, height);
    }

    // The bytes the caller removes right after the call it just made (add
    // esp, n; pop ecx), 0 when it does not.
    int32_t cleanupAfter(Frame& fr) {
        Icode next;
        if (!decode(fr.proc, fr.state.address, next) || next.dst.isMemory) return 0;
        if (next.opcode == OP_ADD && (next.flags & HasImmediate) && next.dst.regi == R_ESP && next.immediate > 0 &&
            next.immediate <= 4 * 64)
            return next.immediate;
        return next.opcode == OP_POP && next.dst.regi == R_ECX ? 4 : 0;
    }

    // Such a callee removed what was pushed for it (stdcall, as the
    // system's and COM's functions are) unless the caller removes it right
    // after (add esp, n; pop ecx).
    void afterUnknownCall(Frame& fr) {
        Proc* p = fr.proc;
        if (cleanupAfter(fr) > 0) return;
        int64_t pushed = (static_cast<int64_t>(fr.stackAfterCall) - p->stackOffset) / 4;
        if (pushed <= 0 || pushed > 64) return;
        pushed = argumentSlots(p, p->stackOffset, static_cast<int32_t>(pushed));
        wrapAdd(p->stackOffset, 4 * pushed);
        wrapAdd(p->pathStackDelta, 4 * pushed);
    }

    // A runtime stack probe not known by name (_chkstk, _alloca_probe_16
    // linked in): it moves esp down by eax and returns to its caller from
    // there: esp set from a register (xchg eax, esp, or mov esp, ecx, not
    // the epilogue's mov esp, ebp), then the return address pushed back or
    // stored at the new top (push eax or mov [esp], eax; ret).
    static void markStackProbe(Proc* callee) {
        if (!callee || (callee->flags & (PROC_LIBRARY | PROC_STACK_PROBE)) || callee->icodes.count > 64) return;
        auto reg = [](const Operand& o, uint8_t r) { return !o.isMemory && o.regi == r; };
        auto decoded = [](const Icode* r) -> const Icode& { return r->listAlias && r->listAliasTarget ? *r->listAliasTarget : *r; };
        for (int32_t i = 0; i < callee->icodes.count; ++i) {
            const Icode& d = decoded(callee->icodes.at(i));
            bool exchange = d.opcode == OP_XCHG && ((reg(d.dst, R_EAX) && reg(d.src, R_ESP)) ||
                                                    (reg(d.dst, R_ESP) && reg(d.src, R_EAX)));
            bool set = d.opcode == OP_MOV && !(d.flags & HasImmediate) && reg(d.dst, R_ESP) && !d.src.isMemory &&
                       d.src.regi && d.src.regi != R_EBP;
            if (!exchange && !set) continue;
            for (int32_t k = i + 1; k + 1 < callee->icodes.count && k <= i + 8; ++k) {
                const Icode& back = decoded(callee->icodes.at(k));
                const Icode& ret = decoded(callee->icodes.at(k + 1));
                bool returnAddress = (back.opcode == OP_PUSH && reg(back.dst, R_EAX)) ||
                                     (back.opcode == OP_MOV && back.dst.isMemory && back.dst.base == R_ESP &&
                                      !back.dst.index && back.dst.off == 0 && reg(back.src, R_EAX));
                if (returnAddress && ret.opcode == OP_RET) {
                    callee->flags |= PROC_STACK_PROBE;
                    return;
                }
            }
        }
    }

    // The exception-handling prologue helpers build their caller's frame:
    // they store ebp in a slot above their return address and point ebp at
    // it (mov [esp+k], ebp; lea ebp, [esp+k]), and return so. Called first
    // thing, such a helper gives its caller an ebp frame as push ebp; mov
    // ebp, esp would: what the caller addresses through ebp from then on
    // are its parameters and locals.
    static void frameFromHelper(Proc* caller, Proc* callee) {
        if (!callee || (callee->flags & PROC_LIBRARY) || callee->usesFramePointer) return;
        if (caller->usesFramePointer) {
            epilogHelper(callee);
            return;
        }
        if (caller->icodes.count > 8) return;
        int32_t ebpAt = 0;  // from the helper's entry esp
        bool found = false;
        for (int32_t i = 0; i < callee->icodes.count && i < 32; ++i) {
            const Icode* r = callee->icodes.at(i);
            const Icode& d = r->listAlias && r->listAliasTarget ? *r->listAliasTarget : *r;
            bool writesEbp = r->defRegs & regMask(R_EBP);
            if (d.opcode == OP_LEA && !d.dst.isMemory && d.dst.regi == R_EBP && d.src.isMemory && d.src.base == R_ESP &&
                !d.src.index) {
                ebpAt = wrapped(r->stackAfter, d.src.off);
                found = true;
                continue;
            }
            if (found && writesEbp) return;  // ebp changes again before the helper returns
        }
        // At or above its return address: below it is the helper's own.
        if (!found || ebpAt < 0 || ebpAt > 64) return;
        callee->flags |= PROC_FRAME_HELPER;
        caller->usesFramePointer = 1;
        // The helper's entry esp is the caller's below the return address.
        caller->frameOffset = wrapped(caller->stackOffset, static_cast<int64_t>(ebpAt) - 4);
    }

    // A helper called in a procedure with an ebp frame that ends it for its
    // caller (mov esp, ebp; pop ebp, with no frame of its own): the
    // exception-handling epilogue.
    static void epilogHelper(Proc* callee) {
        if (callee->flags & (PROC_EPILOG_HELPER | PROC_FRAME_HELPER)) return;
        for (int32_t i = 0; i + 1 < callee->icodes.count && i < 32; ++i) {
            const Icode* r = callee->icodes.at(i);
            const Icode* next = callee->icodes.at(i + 1);
            if (r->opcode == OP_MOV && !r->dst.isMemory && r->dst.regi == R_ESP && !r->src.isMemory &&
                r->src.regi == R_EBP && !(r->flags & HasImmediate) && next->opcode == OP_POP && !next->dst.isMemory &&
                next->dst.regi == R_EBP) {
                callee->flags |= PROC_EPILOG_HELPER;
                return;
            }
        }
    }

    // The callee removed its own arguments.
    static void afterCall(Proc* caller, const Proc* callee) {
        probeAllocation(caller, callee);
        if (!callee || callee->calleePops <= 0) return;
        wrapAdd(caller->stackOffset, callee->calleePops);
        wrapAdd(caller->pathStackDelta, callee->calleePops);
    }

    // mov eax, size; call _chkstk: the probe touches the frame's pages and
    // leaves esp lower by eax, as sub esp, size would. The frame's
    // variables are addressed below it.
    static void probeAllocation(Proc* caller, const Proc* callee) {
        int32_t n = caller->icodes.count;
        if (!callee || !isStackProbe(callee) || n < 2) return;
        const Icode* size = caller->icodes.at(n - 2);
        if (size->invalid || size->opcode != OP_MOV || size->dst.isMemory || size->dst.regi != R_EAX ||
            !(size->flags & HasImmediate) || size->immediate <= 0)
            return;
        wrapAdd(caller->stackOffset, -size->immediate);
        wrapAdd(caller->pathStackDelta, -size->immediate);
    }

    bool inProgress(const Proc* p) const {
        for (const Frame& f : frames_)
            if (f.proc == p) return true;
        return false;
    }

    int32_t store(Frame& fr, const Icode& ic, bool mapAddress) {
        Icode* stored = fr.proc->icodes.addIcode(ic);
        if (mapAddress) fr.byAddress.emplace(stored->address, stored->index);
        return stored->index;
    }

    // The address of an element of a frame array, computed from esp: lea
    // r, [esp + i*s + d], or add r, esp after r = i*s. Code without a frame
    // pointer often adds the array's place in a further step (lea eax, [esp
    // + eax*4]; add eax, 4CCh), so the array is the local at d plus what a
    // following add r, c adds. The rewrite is
    //     dmy = &local;  r = i * s;  r += dmy;  r -= c
    // (for add r, esp without the second step), which holds whatever
    // reaches the add; the add itself stays, and propagation cancels the two
    // constants. Returns the last record, or -1 when the address is not
    // below the entry esp (an argument, or too far to be the frame).
    int32_t frameElementAddress(Frame& fr, const Icode& ic) {
        Proc* p = fr.proc;
        bool lea = ic.opcode == OP_LEA && ic.src.isMemory && ic.src.base == R_ESP && ic.src.index &&
                   ic.src.index != R_ESP;
        bool addEsp = ic.opcode == OP_ADD && !(ic.flags & HasImmediate) && !ic.src.isMemory && ic.src.regi == R_ESP;
        if ((!lea && !addEsp) || ic.dst.isMemory || ic.dst.regi < R_EAX || ic.dst.regi > R_EDI ||
            ic.dst.regi == R_ESP || (ic.flags & (ByteOp | WordOp)))
            return -1;
        int32_t off = lea ? ic.src.off : 0;
        int32_t extra = 0;
        const PeImage* image = gRun.image;
        ByteView code = image ? image->file().sub(image->codeFileOffset, image->codeSize) : ByteView{};
        Icode next;
        if (decodeBytes(code, image ? image->codeAddress : 0, ic.address + ic.numBytes, next) == DECODE_OK &&
            next.opcode == OP_ADD && (next.flags & HasImmediate) && !next.dst.isMemory &&
            next.dst.regi == ic.dst.regi && next.immediate > 0 && next.immediate < FRAME_REACH)
            extra = next.immediate;
        int32_t at = wrapped(p->stackOffset, int64_t{off} + extra);
        if (at >= 0 && extra) {
            extra = 0;
            at = wrapped(p->stackOffset, off);
        }
        if (at >= 0 || at <= -FRAME_REACH) return -1;
        Operand dmy = regOperand(R_DMY);
        Operand slot{};
        slot.isMemory = 1;
        slot.base = slot.regi = R_ESP;
        slot.scale = 1;
        slot.off = static_cast<int32_t>(static_cast<uint32_t>(off) + static_cast<uint32_t>(extra));
        slot.key = operandKey(slot);
        std::vector<Icode> chain;
        chain.push_back(synthetic(ic.address, OP_LEA, dmy, slot, 0));
        if (lea) {
            if (ic.src.index != ic.dst.regi)
                chain.push_back(synthetic(freshAddress(), OP_MOV, ic.dst, regOperand(ic.src.index), 0));
            if (ic.src.scale > 1) chain.push_back(syntheticImm(freshAddress(), OP_MUL, ic.dst, ic.src.scale, 0));
        }
        chain.push_back(synthetic(freshAddress(), OP_ADD, ic.dst, dmy, 0));
        if (extra) chain.push_back(syntheticImm(freshAddress(), OP_SUB, ic.dst, extra, 0));
        chain.front().listAlias = 1;
        chain.front().listAliasTarget = copyForListing(ic);
        int32_t last = -1;
        for (size_t k = 0; k < chain.size(); ++k) {
            last = store(fr, chain[k], k == 0);
            computeUseDef(p, last);
        }
        return last;
    }

    // Stores ic (with its rewrites) and computes its sets; returns the index
    // of the record that carries the control transfer, if any.
    int32_t storeWithRewrites(Frame& fr, Icode& ic) {
        Proc* p = fr.proc;
        auto add = [&](const Icode& rec, bool map) {
            int32_t i = store(fr, rec, map);
            computeUseDef(p, i);
            return i;
        };
        uint32_t keep = ic.flags & (ByteOp | WordOp);
        if (int32_t last = frameElementAddress(fr, ic); last >= 0) return last;
        if (ic.opcode == OP_LEA && ic.src.isMemory) {
            const Operand& m = ic.src;
            bool stackSlot = !m.index && (m.base == R_ESP || m.base == R_EBP);
            if (!stackSlot) {
                Operand dmy = regOperand(R_DMY);
                std::vector<Icode> chain;
                uint32_t first = ic.address;
                if (!m.base && !m.index) {
                    chain.push_back(syntheticImm(first, OP_MOV, ic.dst, m.off, keep));
                } else {
                    if (m.base && m.base == m.index) {
                        chain.push_back(synthetic(first, OP_MOV, dmy, regOperand(m.base), keep));
                        chain.push_back(syntheticImm(freshAddress(), OP_MUL, dmy, m.scale + 1, keep));
                    } else if (m.scale <= 1 || !m.index) {
                        chain.push_back(synthetic(first, OP_MOV, dmy, regOperand(m.base ? m.base : m.index), keep));
                        if (m.base && m.index)
                            chain.push_back(synthetic(freshAddress(), OP_ADD, dmy, regOperand(m.index), keep));
                    } else {
                        chain.push_back(synthetic(first, OP_MOV, dmy, regOperand(m.index), keep));
                        chain.push_back(syntheticImm(freshAddress(), OP_MUL, dmy, m.scale, keep));
                        if (m.base) chain.push_back(synthetic(freshAddress(), OP_ADD, dmy, regOperand(m.base), keep));
                    }
                    if (m.off) chain.push_back(syntheticImm(freshAddress(), OP_ADD, dmy, m.off, keep));
                    chain.push_back(synthetic(freshAddress(), OP_MOV, ic.dst, dmy, keep));
                }
                chain.front().listAlias = 1;
                chain.front().listAliasTarget = copyForListing(ic);
                int32_t last = -1;
                for (size_t k = 0; k < chain.size(); ++k) last = add(chain[k], k == 0);
                return last;
            }
        }
        if (ic.opcode == OP_DIV || ic.opcode == OP_IDIV) {
            // The remainder becomes an instruction of its own; Dmy keeps the dividend.
            Icode save = synthetic(ic.address, OP_MOV, regOperand(R_DMY), regOperand(R_EAX), 0);
            int32_t i = add(save, true);
            if (!(ic.flags & ByteOp)) addRegToDU(*p->icodes.at(i), R_EDX, AccessUse);
            int32_t div = add(ic, false);
            Icode mod = synthetic(freshAddress(), OP_MOD, regOperand(R_EDX), ic.src, ic.flags & ~(HasImmediate));
            add(mod, false);
            return div;
        }
        if (ic.opcode == OP_XCHG && !(ic.flags & HasImmediate)) {
            Operand dmy = regOperand(R_DMY);
            Icode a = synthetic(ic.address, OP_MOV, dmy, ic.dst, keep);
            a.listAlias = 1;
            a.listAliasTarget = copyForListing(ic);
            add(a, true);
            add(synthetic(freshAddress(), OP_MOV, ic.dst, ic.src, keep), false);
            return add(synthetic(freshAddress(), OP_MOV, ic.src, dmy, keep), false);
        }
        return add(ic, true);
    }

    // A POP restores what the matching PUSH saved.
    void pairPop(Frame& fr, int32_t popIndex) {
        Proc* p = fr.proc;
        Icode* pop = p->icodes.at(popIndex);
        if (pop->opcode != OP_POP || (pop->flags & HasImmediate) || pop->dst.isMemory || !pop->dst.regi) return;
        int32_t slot = (4 - p->stackOffset) / 4;
        for (int32_t k = p->pushes.count - 1; k >= 0; --k) {
            PushRecord& push = p->pushes[k];
            if (push.slot != slot) continue;
            p->icodes.at(push.icodeIndex)->matchingPop = popIndex;
            if (!push.isImmediate && !push.operand.isMemory && push.operand.regi == pop->dst.regi) {
                dropRecord(*pop, DROP_PAIRED_POP);
                pop->useRegs = pop->defRegs = 0;
                pop->numRegsDefined = 0;
            } else if (push.isImmediate && !jumpBetween(p, push.icodeIndex, popIndex)) {
                // (Across a jump, the POP is where paths join, and another
                // path may push another constant: the argument pass decides.)
                Icode mov = syntheticImm(freshAddress(), OP_MOV, pop->dst, static_cast<int32_t>(push.value), 0);
                mov.listAlias = 1;
                mov.listAliasTarget = copyForListing(*pop);
                mov.address = pop->address;
                dropRecord(*pop, DROP_PAIRED_POP);
                int32_t i = store(fr, mov, false);
                computeUseDefNoStack(p, i);
            } else if (!push.operand.isMemory && push.operand.regi) {
                addRegToDU(*pop, push.operand.regi, AccessUse);
            }
            return;
        }
    }

    // A path joining at a POP the first path made mov reg, constant (push
    // 16h; pop ecx): this path pushed its own value (push 22h; jmp there),
    // so the POP is a POP again, which the argument pass resolves where
    // the paths join.
    static void popAtJoin(Proc* p, int32_t at) {
        if (at < 0 || at + 1 >= p->icodes.count) return;
        Icode* pop = p->icodes.at(at);
        Icode* mov = p->icodes.at(at + 1);
        if (pop->opcode != OP_POP || !pop->invalid || pop->dropReason != DROP_PAIRED_POP || mov->opcode != OP_MOV ||
            !(mov->flags & Synthetic) || !(mov->flags & HasImmediate) || mov->address != pop->address || mov->invalid)
            return;
        pop->invalid = 0;
        pop->dropReason = DROP_NONE;
        dropRecord(*mov, DROP_REWRITTEN);
        mov->useRegs = mov->defRegs = 0;
        mov->numRegsDefined = 0;
    }

    static bool jumpBetween(const Proc* p, int32_t from, int32_t to) {
        for (int32_t k = from + 1; k < to && k < p->icodes.count; ++k) {
            int32_t op = p->icodes.at(k)->opcode;
            if (op == OP_JMP || op == OP_JMPF || isConditionalJump(op)) return true;
        }
        return false;
    }

    // What each register was loaded from on this path (see ParseState),
    // after instruction ic stored its records from `first` on.
    static void trackLoads(Frame& fr, const Icode& ic, int32_t first) {
        const Proc* p = fr.proc;
        RegSet written = 0;
        for (int32_t k = first; k < p->icodes.count; ++k) written |= p->icodes.at(k)->defRegs;
        if (ic.opcode == OP_CALL || ic.opcode == OP_CALLF)
            written |= regMask(R_EAX) | regMask(R_ECX) | regMask(R_EDX);  // what a callee may change
        for (uint8_t r = R_EAX; r <= R_EDI; ++r)
            if (written & regMask(r)) fr.state.loadedFrom[r - R_EAX] = 0;
        if (ic.opcode == OP_MOV && !(ic.flags & (HasImmediate | ByteOp | WordOp)) && !ic.dst.isMemory &&
            ic.dst.regi >= R_EAX && ic.dst.regi <= R_EDI && ic.src.isMemory && !ic.src.base && !ic.src.index &&
            ic.src.seg != R_FS && ic.src.seg != R_GS)
            fr.state.loadedFrom[ic.dst.regi - R_EAX] = static_cast<uint32_t>(ic.src.off);
    }

    // The synthetic MOV of a pushed constant has no stack effect of its own.
    static void computeUseDefNoStack(Proc* p, int32_t i) {
        int32_t stack = p->stackOffset, delta = p->pathStackDelta;
        computeUseDef(p, i);
        p->stackOffset = stack;
        p->pathStackDelta = delta;
    }

    void step() {
        Frame& fr = frames_.back();
        Proc* p = fr.proc;
        Icode ic;
        uint32_t address = fr.state.address;
        if (!decode(p, address, ic)) {
            fr.pathActive = false;
            return;
        }
        fr.state.address += ic.numBytes;

        // The path has joined code parsed before: jump there and stop.
        if (fr.byAddress.count(address)) {
            popAtJoin(p, fr.byAddress[address]);
            Icode jmp = syntheticImm(freshAddress(), OP_JMP, Operand{}, static_cast<int32_t>(address), NoOperands);
            store(fr, jmp, false);
            fr.pathActive = false;
            return;
        }

        int32_t before = p->icodes.count;
        int32_t i = storeWithRewrites(fr, ic);
        trackLoads(fr, ic, before);
        p->flags |= p->icodes.at(i)->flags & (NoHighLevel | FloatOp);
        if (auto c = fr.caseNumbers.find(address); c != fr.caseNumbers.end()) {
            Icode* first = p->icodes.at(fr.byAddress.count(address) ? fr.byAddress[address] : i);
            first->flags |= CaseTarget;
            first->caseCount = c->second;
            fr.caseNumbers.erase(c);
        }
        pairPop(fr, i);
        if (fr.opening.open) prologueStep(fr, *p->icodes.at(i));
        transfer(fr, i);
    }

    // What the procedure's opening pushes is its own (see FrameOpening).
    static void prologueStep(Frame& fr, const Icode& r) {
        const Icode& d = r.listAlias && r.listAliasTarget ? *r.listAliasTarget : r;
        if (fr.opening.step(r, d) == FrameOpening::Part) fr.stackAfterCall = fr.proc->stackOffset;
    }

    // After a call at esp `height` that returned: values pushed since the
    // last call beyond the callee's arguments wait for a later call.
    void callDone(Frame& fr, const Proc* callee, int32_t height) {
        // A helper that builds the frame is part of the opening.
        if (callee && (callee->flags & PROC_FRAME_HELPER) && fr.stackAfterCall == height) fr.opening.open = true;
        Proc* p = fr.proc;
        int32_t slots = -1;  // the callee's argument slots, when known
        if (callee && !conventionUnknown(callee) && !(callee->flags & PROC_VARARGS)) {
            int32_t removed = cleanupAfter(fr);
            if (callee->calleePops > 0) slots = callee->calleePops / 4;
            else if (callee->flags & PROC_LIBRARY) slots = (callee->formals.totalSize + 3) / 4;
            else if (removed > 0) slots = removed / 4;  // what the caller removes after it
            // (An own procedure's reads do not say: it may take an argument it never reads.)
        }
        int64_t argumentsTop = static_cast<int64_t>(height) + 4 * int64_t{slots};
        if (slots >= 0 && argumentsTop < fr.stackAfterCall && fr.stackAfterCall - argumentsTop <= 4 * 64 &&
            pushedForACall(p, static_cast<int32_t>(argumentsTop), fr.stackAfterCall))
            return;
        fr.stackAfterCall = p->stackOffset;
    }

    // Of the `slots` slots from esp `low` up, those before the first that
    // holds a register saved mid-procedure (push ebx where nothing wrote ebx
    // yet, popped back later): the arguments of the call just made.
    static int32_t argumentSlots(const Proc* p, int32_t low, int32_t slots) {
        constexpr int32_t kReach = 256;  // records looked back for the pushes
        std::unordered_map<int32_t, bool> saved;  // slot height: its latest push saves a register
        int32_t last = p->icodes.count - 2;
        for (int32_t k = last; k >= 0 && k > last - kReach; --k) {
            const Icode* r = p->icodes.at(k);
            if (r->opcode == OP_CALL || r->opcode == OP_CALLF) break;
            if (r->opcode != OP_PUSH || saved.count(r->stackAfter)) continue;
            saved[r->stackAfter] = savesRegister(p, k);
        }
        for (int32_t n = 0; n < slots; ++n)
            if (auto it = saved.find(wrapped(low, 4 * n)); it != saved.end() && it->second) return n;
        return slots;
    }

    // A push of a register nothing before it wrote.
    static bool savesRegister(const Proc* p, int32_t push) {
        const Icode* r = p->icodes.at(push);
        if ((r->flags & HasImmediate) || r->dst.isMemory || !r->dst.regi) return false;
        RegSet m = regMask(r->dst.regi);
        for (int32_t w = 0; w < push; ++w)
            if (p->icodes.at(w)->defRegs & m) return false;
        return true;
    }

    // Whether the slots [low, high) the last call left hold a value pushed
    // for a call: one other than a register saved before the procedure
    // wrote it (push ebx in the middle of the procedure, to be popped back).
    static bool pushedForACall(const Proc* p, int32_t low, int32_t high) {
        constexpr int32_t kReach = 256;  // records looked back for the pushes
        int32_t last = p->icodes.count - 2;  // the record before the call
        for (int32_t k = last; k >= 0 && k > last - kReach; --k) {
            const Icode* r = p->icodes.at(k);
            if (r->opcode == OP_CALL || r->opcode == OP_CALLF) break;
            if (r->opcode != OP_PUSH || r->stackAfter < low || r->stackAfter >= high) continue;
            if (!savesRegister(p, k)) return true;
        }
        return false;
    }

    void transfer(Frame& fr, int32_t i) {
        Proc* p = fr.proc;
        Icode* r = p->icodes.at(i);
        int32_t op = r->opcode;
        bool hasTarget = r->flags & HasImmediate;
        uint32_t target = static_cast<uint32_t>(r->immediate);

        if (op == OP_CALL || op == OP_CALLF) {
            CallOutcome out = processCall(p, i, root_, fr.state);
            if (out.parseCallee) {
                startFrame(out.parseCallee, out.parseCallee->entryState, false);
            } else {
                frameFromHelper(p, out.callee);
                int32_t height = p->stackOffset;
                if (conventionUnknown(out.callee)) afterUnknownCall(fr);
                else afterCall(p, out.callee);
                callDone(fr, out.callee, height);
                if (out.callee && (out.callee->flags & PROC_TERMINATES) && out.callee->parsed && !inProgress(out.callee))
                    fr.pathActive = false;  // calls a procedure that never returns
                // exit, ExitProcess, a throw: what follows the call is another function.
                if (out.callee && callNeverReturns(out.callee) && !inProgress(out.callee)) fr.pathActive = false;
            }
            return;
        }
        if (isConditionalJump(op) && hasTarget) {
            p->maxJumpTarget = std::max(p->maxJumpTarget, target);
            // Optimised code places rarely taken blocks after the final RET:
            // main's decode goes on to them, up to the next RET found there.
            if (fr.isMain && target > gRun.frontEnd.parseLimit) gRun.frontEnd.parseLimit = 0xFFFFFFFFu;
            p->pathStackDelta = 0;
            ParseState targetState = fr.state;
            targetState.address = target;
            targetState.stackAtBranch = p->stackOffset;
            targetState.hasStackAtBranch = true;
            targetState.stackAfterCallAtBranch = fr.stackAfterCall;
            switchBookkeeping(fr, i, targetState);
            fr.pending.push_back(targetState);
            return;
        }
        if (op == OP_JMP || op == OP_JMPF) {
            if (!hasTarget && jumpTable(fr, i)) return;
            if (hasTarget && fr.byAddress.count(target)) popAtJoin(p, fr.byAddress[target]);
            if (!hasTarget || fr.byAddress.count(target)) fr.pathActive = false;
            else fr.state.address = target;
            return;
        }
        if ((op >= OP_RCL && op <= OP_ROR) || op == OP_SAR || op == OP_SHL || op == OP_SHR) {
            if (fr.state.switchIndexReg && !r->dst.isMemory && r->dst.regi == fr.state.switchIndexReg) {
                if (op == OP_SHL && hasTarget && r->immediate == 1)
                    fr.state.switchBound = static_cast<int32_t>(static_cast<uint32_t>(fr.state.switchBound) * 2u);
                else fr.state.switchIndexReg = 0;
            }
            return;
        }
        if (op == OP_RET || op == OP_RETF || op == OP_IRET) {
            p->flags |= op == OP_RETF ? PROC_RETF : PROC_RET;
            if (hasTarget && r->immediate > 0 && r->immediate < 0x10000) p->calleePops = r->immediate;
            p->flags &= ~PROC_TERMINATES;
            if (r->address < p->maxJumpTarget) {
                // More code follows that a branch reaches: undo this path's stack change.
                wrapAdd(p->stackOffset, p->pathStackDelta <= 0 ? p->pathStackDelta : -p->pathStackDelta);
                p->pathStackDelta = 0;
            } else {
                if (isOperatorNew(p)) {
                    p->cppRole |= 1;
                    if (!gRun.parser.secondPhase) gRun.parser.operatorNewNumbers.push(p->procNumber);
                }
                if (std::strcmp(p->name, "_tmain") == 0) addRegToDU(*r, R_EAX, AccessUse);
            }
            fr.pathActive = false;
        }
    }

    // jmp dword ptr [r*4 + table] after a bound check of r: every entry the
    // bound allows is a target of the procedure. A table that cannot be read
    // safely (an entry outside the code, no bound) leaves the jump as the end
    // of its path.
    bool jumpTable(Frame& fr, int32_t i) {
        Proc* p = fr.proc;
        Icode* r = p->icodes.at(i);
        const Operand& m = r->dst.isMemory ? r->dst : r->src;
        if (!gSettings.readJumpTables) return false;
        if (!m.isMemory || m.base || !m.index || m.scale != 4 || r->opcode != OP_JMP) return false;
        ByteView table = gRun.image->sectionBytesAt(static_cast<uint32_t>(m.off));
        // A bound of another path's check (the taken side of a jae) is no bound here.
        if (!fr.state.switchIndexReg && unboundedTable(fr, i, table)) {
            fr.state.switchIndexReg = m.index;
        }
        int32_t count = fr.state.switchBound;
        if (count <= 0 || count > MAX_JUMP_TABLE) return false;
        if (!fr.state.switchIndexReg) return false;
        // movzx r, byte ptr [s + bytes] before the jump: the bound applies to
        // s, and a table of bytes picks each value's entry (two levels).
        std::vector<uint8_t> slots;
        uint8_t selector = 0;
        if (i > 0) {
            const Icode* z = p->icodes.at(i - 1);
            const Operand& b = z->src;
            uint8_t s2 = b.base ? b.base : b.index;
            if (z->opcode == OP_MOVZX && !z->dst.isMemory && z->dst.regi == m.index && b.isMemory && s2 &&
                !(b.base && b.index) && (b.index == 0 || b.scale <= 1) && !(z->flags & WordOp) &&
                (fr.state.switchIndexReg == ANY_INDEX_REGISTER || fr.state.switchIndexReg == s2)) {
                ByteView bytes = gRun.image->sectionBytesAt(static_cast<uint32_t>(b.off));
                for (int32_t k = 0; k < count; ++k) {
                    auto v = bytes.u8(static_cast<uint32_t>(k));
                    if (!v) return false;
                    slots.push_back(*v);
                }
                selector = s2;
            } else if (fr.state.switchIndexReg != ANY_INDEX_REGISTER && fr.state.switchIndexReg != m.index) {
                // cmp al, n; ja; movzx eax, al: the bound holds for the
                // zero-extended index too.
                bool widened = z->opcode == OP_MOVZX && !z->dst.isMemory && z->dst.regi == m.index &&
                               !z->src.isMemory && z->src.regi == fr.state.switchIndexReg;
                if (!widened) return false;
            }
        }
        std::vector<uint32_t> targets;
        for (int32_t k = 0; k < count; ++k) {
            uint32_t slot = selector ? slots[static_cast<size_t>(k)] : static_cast<uint32_t>(k);
            auto entry = table.u32(4ull * slot);
            if (!entry || gRun.image->codeAt(*entry).size == 0) return false;
            targets.push_back(*entry);
        }
        if (selector) {
            r->switchSelector = selector;
            // The byte table is read by the jump's decoding, not by the program's C.
            dropRecord(*p->icodes.at(i - 1), DROP_FOLDED, i);
        }
        auto* list = static_cast<int32_t*>(arenaAllocZeroed(static_cast<uint32_t>(4 * count), alignof(int32_t)));
        for (int32_t k = 0; k < count; ++k) list[k] = static_cast<int32_t>(targets[static_cast<size_t>(k)]);
        r->caseTable = list;
        r->caseCount = count;
        r->flags |= SwitchJump;
        for (int32_t k = count - 1; k >= 0; --k) {
            uint32_t t = targets[static_cast<size_t>(k)];
            if (auto at = fr.byAddress.find(t); at != fr.byAddress.end()) {
                Icode* first = p->icodes.at(at->second);
                first->flags |= CaseTarget;
                first->caseCount = k;
                continue;
            }
            fr.caseNumbers.emplace(t, k);
            ParseState next = fr.state;
            next.address = t;
            next.switchIndexReg = 0;
            next.switchBound = 0;
            next.stackAtBranch = p->stackOffset;
            next.hasStackAtBranch = true;
            next.stackAfterCallAtBranch = fr.stackAfterCall;
            fr.pending.push_back(next);
        }
        fr.pathActive = false;
        return true;
    }

    // A table jump with no bound check before it: the optimiser left the
    // check out because it knows the index's range (a switch over values
    // the code has just limited). The table is taken to run as long as its
    // entries are code of this procedure as far as it can be: at or after
    // its entry and close after the jump. Sets the bound; false when fewer
    // than two entries qualify.
    bool unboundedTable(Frame& fr, int32_t i, ByteView table) {
        const Icode& jump = *fr.proc->icodes.at(i);
        // A check of its own that does not bound this index (the index
        // loaded again after it, or only its low byte checked) leaves the
        // table unread: there is a bound, only not one that holds.
        for (int32_t k = i - 1; k >= 0 && k >= i - 3; --k) {
            int32_t op = fr.proc->icodes.at(k)->opcode;
            if (op == OP_JA || op == OP_JAE || op == OP_JB || op == OP_JBE) return false;
            if (op != OP_MOV && op != OP_MOVZX) break;
        }
        // and r, 2^n - 1 just before: the mask is the bound.
        const Operand& m = jump.dst.isMemory ? jump.dst : jump.src;
        for (int32_t k = i - 1; k >= 0 && k >= i - 8; --k) {
            const Icode& a = *fr.proc->icodes.at(k);
            bool writesIndex = !a.dst.isMemory && a.dst.regi == m.index;
            if (!writesIndex) continue;
            uint32_t mask = static_cast<uint32_t>(a.immediate);
            if (a.opcode != OP_AND || !(a.flags & HasImmediate) || mask == 0 || mask >= MAX_JUMP_TABLE ||
                (mask & (mask + 1)) != 0)
                break;
            // (A jump to a record between may bring another value: the
            // mask holds only where nothing joins after it.)
            for (int32_t j = k + 1; j <= i; ++j)
                if (fr.proc->icodes.at(j)->flags & (JumpTarget | CaseTarget)) return false;
            // (The table's reading checks each entry the bound allows.)
            fr.state.switchBound = static_cast<int32_t>(mask) + 1;
            return true;
        }
        int32_t count = 0;
        for (; count < MAX_UNBOUNDED_TABLE; ++count) {
            auto entry = table.u32(4ull * static_cast<uint32_t>(count));
            if (!entry || gRun.image->codeAt(*entry).size == 0 || *entry < fr.proc->entry ||
                uint64_t{*entry} > uint64_t{jump.address} + UNBOUNDED_TABLE_REACH)
                break;
        }
        if (count < 2) return false;
        fr.state.switchBound = count;
        return true;
    }

    // cmp r, n before a bounds check of a jump table index.
    void switchBookkeeping(Frame& fr, int32_t i, ParseState& targetState) {
        if (i == 0) return;
        // Optimised code may move a value between the compare and the
        // branch (cmp eax, 7; mov [ebp-30h], eax; ja, or mov ebx, [esp]):
        // a move leaves the flags as they were, and the index register too
        // unless it writes it.
        int32_t c = i - 1;
        for (int hops = 0; hops < 2 && c > 0; ++hops) {
            const Icode* s = fr.proc->icodes.at(c);
            if (s->opcode != OP_MOV || (s->flags & Synthetic)) break;
            --c;
        }
        const Icode* prev = fr.proc->icodes.at(c);
        const Icode* r = fr.proc->icodes.at(i);
        if (prev->opcode != OP_CMP || !(prev->flags & HasImmediate)) return;
        for (int32_t k = c + 1; k < i; ++k) {
            const Icode* s = fr.proc->icodes.at(k);
            if (!s->dst.isMemory && !prev->dst.isMemory && (regMask(s->dst.regi) & regMask(prev->dst.regi))) return;
        }
        // The debug compilers compare a copy in memory and load the index after.
        uint8_t index = prev->dst.isMemory ? ANY_INDEX_REGISTER : prev->dst.regi;
        int32_t bound = static_cast<int32_t>(static_cast<uint32_t>(prev->immediate) +
                                             ((r->opcode == OP_JBE || r->opcode == OP_JA) ? 1u : 0u));
        fr.state.switchBound = bound;
        targetState.switchBound = bound;
        if (r->opcode == OP_JAE || r->opcode == OP_JA) {
            fr.state.switchIndexReg = index;
            targetState.switchIndexReg = prev->dst.isMemory ? 0 : index;
        } else if (r->opcode == OP_JB || r->opcode == OP_JBE) {
            targetState.switchIndexReg = index;
        }
    }
};

void setMainSignature(Proc* main, MainKind kind) {
    main->flags |= PROC_IS_MAIN | PROC_RETVAL_DECIDED;
    main->retType = 6;
    main->retReg = R_EAX;
    struct F {
        const char* name;
        const char* typeName;
        int32_t type;
    };
    static const F console[] = {{"argc", "int", 6}, {"argv", "char*", 22}};
    static const F windowed[] = {
        {"hInstance", "HINSTANCE", 6}, {"hPrevInstance", "HINSTANCE", 6}, {"lpCmdLine", "char*", 22}, {"nShowCmd", "int", 6}};
    const F* list = kind == MainKind::Windowed ? windowed : console;
    size_t n = kind == MainKind::Windowed ? 4 : (kind == MainKind::Console ? 2 : 0);
    if (kind == MainKind::None) {
        // The entry point is the program's own code: named as any procedure.
        main->procNumber = ++gRun.parser.procCounter;
        std::snprintf(main->name, sizeof main->name, "proc_%ld", static_cast<long>(main->procNumber));
        main->flags &= ~(PROC_IS_MAIN | PROC_RETVAL_DECIDED);
        return;
    }
    std::strcpy(main->name, kind == MainKind::Windowed ? "_tWinMain" : "_tmain");
    for (size_t k = 0; k < n; ++k) {
        Formal f{};
        f.stackOffset = static_cast<int16_t>(4 + 4 * k);
        std::snprintf(f.name, sizeof f.name, "%s", list[k].name);
        std::snprintf(f.typeName, sizeof f.typeName, "%s", list[k].typeName);
        f.size = 4;
        f.type = list[k].type;
        f.isPointer = list[k].type >= 21 && list[k].type <= 38;
        main->formals.items.push(f);
        main->formals.totalSize += 4;
        main->formals.highestEnd = f.stackOffset + 4;
    }
    // The prototype file's "_tmain"/"_tWinMain", when it has one, decides.
    if (const Prototype* proto = findLibraryPrototype(main->name)) {
        main->formals = FormalList{};
        applyPrototype(main, *proto);
        main->flags |= PROC_IS_MAIN | PROC_RETVAL_DECIDED;
    }
}

}  // namespace

void parseProcedure(Proc* proc, const ParseState& state, CallGraphNode* root) { Parser(root).parse(proc, state); }

CallGraphNode* runParse() {
    resetParserRun();
    loadPrototypes();
    MainInfo info = findMainProcedure(gRun.entryAddress, compilerId);
    gRun.releaseBuild = info.releaseBuild;
    loadRunLibraries();
    // Without a known startup shape (no runtime, or one of another shape)
    // the entry point is the program's own code.
    uint32_t start = info.kind == MainKind::None ? gRun.entryAddress : info.address;

    CallGraphNode* root = nullptr;
    // The first phase only learns which procedures are operator new; what
    // it built is given back to the arena before the second phase parses
    // again, so a large program does not hold two parses at once.
    const int32_t beforeFirstPhase = gArena.used;
    for (int phase = 1; phase <= 2; ++phase) {
        if (phase == 2) {
            std::vector<int32_t> operatorNew(gRun.parser.operatorNewNumbers.begin(), gRun.parser.operatorNewNumbers.end());
            gArena.used = beforeFirstPhase;
            releaseAllRecordArrays();
            gRun.parser.operatorNewNumbers = {};
            for (int32_t n : operatorNew) gRun.parser.operatorNewNumbers.push(n);
        }
        gRun.procList = gRun.revProcList = nullptr;
        gRun.parser.procListTail = nullptr;
        gRun.parser.procCounter = 0;
        gRun.parser.syntheticAddress = 0;
        // Emptied whole: after the rewind their storage belongs to the arena again.
        gRun.parser.importProcs = {};
        gRun.parser.indirectCallCounter = 0;
        gRun.parser.pendingCalls = {};
        gRun.parser.secondPhase = phase == 2;
        gRun.secondPass = phase == 2;
        gRun.frontEnd = FrontEndState{};

        Proc* main = createProc(start);
        setMainSignature(main, info.kind);
        root = newCallGraphNode(main);
        ParseState state{};
        state.address = start;
        main->entryState = state;
        main->callLevel = 0;
        parseProcedure(main, state, root);
    }
    return root;
}
