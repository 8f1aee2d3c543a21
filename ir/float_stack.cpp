#include "ir/float_stack.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "controlflow/cfg.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "ir/expr.h"
#include "ir/high_level.h"
#include "ir/icode.h"
#include "ir/statement.h"

namespace {

constexpr int32_t kStackRegisters = 8;

// What an instruction does to the stack: it needs `need` values on it and
// moves its top by `delta`; `reset` empties it (finit); not `known` when
// the move is not followed here.
struct Effect {
    int32_t need = 0;
    int32_t delta = 0;
    bool known = true;
    bool reset = false;
};

bool memoryForm(const Icode& q) { return q.src.isMemory || q.dst.isMemory; }

// The i of the st(i) a register form names (the decoder gives st(i) as the
// i-th general register); 1 when it names none (fxch, faddp alone mean st1).
int32_t stIndex(const Icode& q) {
    for (const Operand* o : {&q.src, &q.dst})
        if (!o->isMemory && o->regi >= R_EAX && o->regi <= R_EDI) return o->regi - R_EAX;
    return 1;
}

bool isPoppingArithmetic(int32_t op) {
    return op == OP_FADDP || op == OP_FMULP || op == OP_FSUBP || op == OP_FSUBRP || op == OP_FDIVP || op == OP_FDIVRP;
}

bool isArithmetic(int32_t op) {
    return op == OP_FADD || op == OP_FMUL || op == OP_FSUB || op == OP_FSUBR || op == OP_FDIV || op == OP_FDIVR;
}

bool isIntegerArithmetic(int32_t op) {
    return op == OP_FIADD || op == OP_FIMUL || op == OP_FISUB || op == OP_FISUBR || op == OP_FIDIV || op == OP_FIDIVR;
}

bool isConstantLoad(int32_t op) {
    return op == OP_FLDZ || op == OP_FLD1 || op == OP_FLDPI || op == OP_FLDL2E || op == OP_FLDL2T || op == OP_FLDLG2 ||
           op == OP_FLDLN2;
}

// The runtime's helpers that take their operand on the x87 stack: the
// conversion to an integer, and the math functions of the intrinsic forms
// (pow's two operands are st1 and st0).
struct FloatHelper {
    const char* name;  // without the leading underscores
    const char* function;  // the C function it computes; null for the conversion
    int32_t operands;
};
constexpr FloatHelper kFloatHelpers[] = {
    {"ftol", nullptr, 1},       {"ftol2", nullptr, 1},     {"ftol2_sse", nullptr, 1}, {"CIacos", "acos", 1},
    {"CIasin", "asin", 1},      {"CIatan", "atan", 1},     {"CIatan2", "atan2", 2},   {"CIcos", "cos", 1},
    {"CIcosh", "cosh", 1},      {"CIexp", "exp", 1},       {"CIfmod", "fmod", 2},     {"CIlog", "log", 1},
    {"CIlog10", "log10", 1},    {"CIpow", "pow", 2},       {"CIsin", "sin", 1},       {"CIsinh", "sinh", 1},
    {"CIsqrt", "sqrt", 1},      {"CItan", "tan", 1},       {"CItanh", "tanh", 1},
};

const FloatHelper* floatHelperOf(const Icode& q) {
    if ((q.opcode != OP_CALL && q.opcode != OP_CALLF) || !q.callee || !(q.callee->flags & PROC_LIBRARY)) return nullptr;
    const char* name = q.callee->name;
    while (*name == '_') ++name;
    for (const FloatHelper& h : kFloatHelpers)
        if (std::strcmp(h.name, name) == 0) return &h;
    return nullptr;
}

Effect effectOf(const Icode& q) {
    int32_t i = stIndex(q);
    int32_t op = q.opcode;
    bool memory = memoryForm(q);
    auto reads = [&](int32_t delta) { return Effect{memory ? 1 : std::max(1, i + 1), delta}; };
    switch (op) {
        case OP_FLD: return memory ? Effect{0, 1} : Effect{i + 1, 1};
        case OP_FILD: case OP_FBLD: return Effect{0, 1};
        case OP_FST: case OP_FIST: return reads(0);
        case OP_FSTP: case OP_FSTP1: case OP_FISTP: case OP_FISTTP: case OP_FBSTP: return reads(-1);
        case OP_FXCH: case OP_FXCH4: return Effect{std::max(2, i + 1), 0};
        case OP_FCOM: case OP_FUCOM: case OP_FCOMI: case OP_FUCOMI: case OP_FICOM: return reads(0);
        case OP_FCOMP: case OP_FUCOMP: case OP_FICOMP: case OP_FCOMIP: case OP_FUCOMIP: return reads(-1);
        case OP_FCOMPP: case OP_FUCOMPP: return Effect{2, -2};
        case OP_FCHS: case OP_FABS: case OP_FSQRT: case OP_FRNDINT: case OP_FSIN: case OP_FCOS: case OP_F2XM1:
        case OP_FTST: case OP_FXAM:
            return Effect{1, 0};
        case OP_FPTAN: case OP_FSINCOS: case OP_FXTRACT: return Effect{1, 1};
        case OP_FPATAN: case OP_FYL2X: case OP_FYL2XP1: return Effect{2, -1};
        case OP_FPREM: case OP_FPREM1: case OP_FSCALE: return Effect{2, 0};
        case OP_FCMOVB: case OP_FCMOVE: case OP_FCMOVBE: case OP_FCMOVU: case OP_FCMOVNB: case OP_FCMOVNE:
        case OP_FCMOVNBE: case OP_FCMOVNU:
            return reads(0);
        case OP_FFREE: return Effect{0, 0};
        case OP_FFREEP: return Effect{1, -1};
        case OP_FINIT: return Effect{0, 0, true, true};
        case OP_FNSTSW: case OP_FSTSW: case OP_FSTSWAX: case OP_FLDCW: case OP_FNSTCW: case OP_FNCLEX:
        case OP_FCLEX: case OP_FNOP: case OP_FNENI: case OP_FNDISI: case OP_FNSETPM: case OP_FLDENV: case OP_FSTENV:
            return Effect{0, 0};
        default:
            if (isConstantLoad(op)) return Effect{0, 1};
            if (isArithmetic(op)) return reads(0);
            if (isIntegerArithmetic(op)) return Effect{1, 0};
            if (isPoppingArithmetic(op)) return Effect{std::max(2, i + 1), -1};
            return Effect{0, 0, false};  // fsave, frstor, fincstp, fdecstp, encodings with no meaning
    }
}

bool isCall(const Icode& q) { return q.opcode == OP_CALL || q.opcode == OP_CALLF; }

// Visits the records after record `at` of block b, then those of the one
// block each block leads to alone (a call ends its block), up to `blocks`
// blocks. visit answers the question (true or false) or leaves it open
// (nullopt); `open` is the answer when the walk ends first.
template <typename Visit>
bool answerAfter(const Proc* proc, const BB* b, int32_t at, int blocks, bool open, Visit visit) {
    for (int hops = 0; b && hops < blocks; ++hops) {
        for (int32_t k = at + 1; k <= b->end(); ++k) {
            const Icode& r = *proc->icodes.at(k);
            if (r.invalid) continue;
            if (std::optional<bool> answer = visit(r)) return *answer;
        }
        if (b->numOutEdges != 1 || !b->outEdges[0] || b->outEdges[0]->numInEdges != 1) return open;
        b = b->outEdges[0];
        at = b->start - 1;
    }
    return open;
}

// Whether the code after call record `at` reads a value the call left on
// the stack: up to the next call, an x87 instruction needs more than the
// loads since the call put there (call f; fld x; faddp: f's result is the
// second operand).
bool resultReadAfter(const Proc* proc, const BB* b, int32_t at) {
    int32_t d = 0;
    return answerAfter(proc, b, at, 4, false, [&](const Icode& r) -> std::optional<bool> {
        if (isCall(r)) return false;
        if (!isFloatOpcode(r.opcode)) return std::nullopt;
        Effect e = effectOf(r);
        if (!e.known || e.reset) return false;
        if (e.need > d) return true;
        d += e.delta;
        return std::nullopt;
    });
}

// Whether the code after store q reads its high word back on its own
// before the next call (fistp qword [t]; mov eax, [t]; mov edx, [t+4]: a
// 64-bit conversion's halves). A store the next call reads whole is its
// argument and stays whole.
bool highWordReadBack(const Proc* proc, const Icode& q) {
    int32_t at = 0;
    if (!q.inBB || !frameSlotOffset(q.dst, proc, &at)) return false;
    for (int32_t k = static_cast<int32_t>(&q - proc->icodes.at(0)) + 1; k <= q.inBB->end(); ++k) {
        const Icode& r = *proc->icodes.at(k);
        if (r.invalid) continue;
        if (isCall(r)) return false;
        int32_t read = 0;
        if (r.opcode == OP_MOV && !(r.flags & (ByteOp | WordOp | QwordOp)) && frameSlotOffset(r.src, proc, &read) &&
            read == at + 4)
            return true;
    }
    return false;
}

// The stack's depth after call record q at depth d; -1 when the call is
// not one this model follows.
int32_t depthAfterCall(const Proc* proc, const Icode& q, int32_t at, int32_t d) {
    if (const FloatHelper* h = floatHelperOf(q)) {
        if (d < h->operands) return -1;
        return h->function ? d - h->operands + 1 : d - 1;
    }
    // The calling conventions hand over an empty stack.
    if (d != 0) return -1;
    bool returns = false;
    if (Proc* callee = q.callee) {
        if (callee->flags & PROC_LIBRARY)
            returns = callee->retType == TYPE_DOUBLE || callee->retType == TYPE_FLOAT;
        else if (callee->dfsList)
            returns = returnsOnFloatStack(callee);
    }
    return returns || resultReadAfter(proc, q.inBB, at) ? 1 : 0;
}

struct DepthWalk {
    FloatStack stack;
    int32_t returnDepth = -1;  // the depth at every return; -1 before the first
};

DepthWalk walkDepths(Proc* proc) {
    DepthWalk walk;
    FloatStack& fs = walk.stack;
    CIcodeRec& rec = proc->icodes;
    fs.depth.assign(static_cast<size_t>(rec.count), -1);
    if (!proc->dfsList || proc->numBBs <= 0 || !proc->dfsList[0]) return walk;
    std::unordered_map<const BB*, int32_t> in;
    std::vector<BB*> work{proc->dfsList[0]};
    in[proc->dfsList[0]] = 0;
    while (!work.empty()) {
        BB* b = work.back();
        work.pop_back();
        int32_t d = in[b];
        for (int32_t i = b->start; i <= b->end() && i < rec.count; ++i) {
            const Icode& q = *rec.at(i);
            if (q.invalid) continue;
            fs.depth[static_cast<size_t>(i)] = static_cast<int8_t>(d);
            if (isCall(q)) {
                int32_t before = d;
                d = depthAfterCall(proc, q, i, d);
                if (d < 0) return walk;
                if (before == 0 && d == 1 && !floatHelperOf(q)) rec.at(i)->flags |= FloatResult;
            } else if (isFloatOpcode(q.opcode)) {
                Effect e = effectOf(q);
                if (!e.known || d < e.need) return walk;
                d = e.reset ? 0 : d + e.delta;
                if (d > kStackRegisters) return walk;
            } else if (q.opcode == OP_RET || q.opcode == OP_RETF) {
                if (d > 1 || (walk.returnDepth >= 0 && walk.returnDepth != d)) return walk;
                walk.returnDepth = d;
            }
        }
        for (int32_t k = 0; k < b->numOutEdges; ++k) {
            BB* next = b->outEdges[k];
            if (!next) continue;
            auto [it, fresh] = in.emplace(next, d);
            if (fresh) work.push_back(next);
            else if (it->second != d) return walk;  // paths that disagree
        }
    }
    fs.known = true;
    for (int32_t i = 0; i < rec.count; ++i) {
        const Icode& r = *rec.at(i);
        if (r.opcode == OP_FLDCW) fs.truncating = true;
        bool wide = (r.flags & QwordOp) && r.dst.isMemory &&
                    (r.opcode == OP_FST || r.opcode == OP_FSTP || r.opcode == OP_FISTP || r.opcode == OP_FISTTP);
        int32_t at = 0;
        if (wide && !r.invalid && frameSlotOffset(r.dst, proc, &at) && !highWordReadBack(proc, r)) fs.wholeSlots.push_back(at);
    }
    return walk;
}

Expr* slot(Proc* proc, int32_t s) { return regIdentExpr(static_cast<uint32_t>(R_ST0 + s), proc); }

// Whether the eight-byte frame slot o is kept as its two words: every
// eight-byte store to it has its high word read back after it.
bool splitSlot(const Operand& o, const Proc* proc, const FloatStack& stack) {
    int32_t at = 0;
    if (!frameSlotOffset(o, proc, &at)) return false;
    return std::find(stack.wholeSlots.begin(), stack.wholeSlots.end(), at) == stack.wholeSlots.end();
}

// The eight bytes of a frame slot whose words are variables of their own,
// read whole as the 64-bit integer they make (a double's slot is one
// variable instead: see the frame's double slots).
Expr* wordsRead(Icode& q, Proc* proc, const FloatStack& stack) {
    Expr* low = nullptr;
    Expr* high = nullptr;
    if (!(q.flags & QwordOp) || realMemoryOperand(q, 8) || !splitSlot(q.src, proc, stack) ||
        !qwordFrameHalves(q.src, proc, &low, &high))
        return nullptr;
    Expr* upper = binaryExpr(castExpr(TYPE_UINT64, castExpr(TYPE_UINT, high)), constExpr(32, 1), OP_SHL_OP);
    return castExpr(TYPE_INT64, binaryExpr(upper, castExpr(TYPE_UINT, low), OP_BITOR));
}

Expr* memorySource(Icode& q, Proc* proc, const FloatStack& stack) {
    if (Expr* words = wordsRead(q, proc, stack)) return words;
    return operandExpr(q, OPND_SRC, proc, nullptr, 3);
}

// Whether the code after record q reads edx before writing it (the block
// and the one a call ends it with); so it is taken when not known.
bool highWordRead(const Proc* proc, const Icode& q) {
    int32_t at = static_cast<int32_t>(&q - proc->icodes.at(0));
    return answerAfter(proc, q.inBB, at, 2, true, [](const Icode& r) -> std::optional<bool> {
        if (r.useRegs & (regMask(R_EDX) | regMask(R_DX) | regMask(R_DL) | regMask(R_DH))) return true;
        if (r.defRegs & regMask(R_EDX)) return false;
        return std::nullopt;
    });
}

// The high word of a 64-bit value.
Expr* highWordOf(Expr* value) { return castExpr(TYPE_INT, binaryExpr(value, constExpr(32, 1), OP_SHR_OP)); }

// A 64-bit integer stored to a frame slot kept as its words: each word stored.
bool storeWords(Icode& q, Proc* proc, const FloatStack& stack, Expr* value) {
    Expr* low = nullptr;
    Expr* high = nullptr;
    if (!(q.flags & QwordOp) || !splitSlot(q.dst, proc, stack) || !qwordFrameHalves(q.dst, proc, &low, &high)) return false;
    Stmt* first = makeAssign(low, castExpr(TYPE_INT, value));
    Stmt* second = makeAssign(high, highWordOf(copyExpr(value)));
    second->prelude = first;
    setStatement(q, second);
    return true;
}

ExprOp arithmeticOp(int32_t op, bool* reversed) {
    *reversed = op == OP_FSUBR || op == OP_FDIVR || op == OP_FISUBR || op == OP_FIDIVR || op == OP_FSUBRP ||
                op == OP_FDIVRP;
    switch (op) {
        case OP_FSUB: case OP_FSUBR: case OP_FISUB: case OP_FISUBR: case OP_FSUBP: case OP_FSUBRP: return OP_MINUS;
        case OP_FMUL: case OP_FIMUL: case OP_FMULP: return OP_TIMES;
        case OP_FDIV: case OP_FDIVR: case OP_FIDIV: case OP_FIDIVR: case OP_FDIVP: case OP_FDIVRP: return OP_DIVIDE;
        default: return OP_PLUS;
    }
}

// The constant a load of one pushes.
double constantOf(int32_t op) {
    switch (op) {
        case OP_FLD1: return 1.0;
        case OP_FLDPI: return 3.141592653589793238;
        case OP_FLDL2E: return 1.442695040888963407;
        case OP_FLDL2T: return 3.321928094887362348;
        case OP_FLDLG2: return 0.301029995663981199;
        case OP_FLDLN2: return 0.693147180559945309;
        default: return 0.0;
    }
}

// A double in read-only data at an absolute address, read as a constant.
Expr* loadedValue(Icode& q, Proc* proc, const FloatStack& stack) {
    if (q.opcode == OP_FLD && (q.flags & QwordOp) && q.src.isMemory && !q.src.base && !q.src.index) {
        double d;
        if (readDoubleAt(static_cast<uint32_t>(q.src.off), &d)) return floatConstExpr(d, 8);
    }
    return memorySource(q, proc, stack);
}

// The value stored by fist/fistp: C's conversion truncates, as the
// instruction does once the procedure has set the rounding control (the
// compilers' conversion sequence); otherwise it rounds to nearest.
Expr* integerOf(Expr* value, int32_t type, bool truncating) {
    if (!truncating) {
        Expr* args[1] = {value};
        value = libraryCallExpr("rint", args, 1);
    }
    return castExpr(type, value);
}

int32_t integerStoreType(const Icode& q) {
    if (q.flags & WordOp) return TYPE_SHORT;
    if (q.flags & QwordOp) return TYPE_INT64;
    return TYPE_INT;
}

}  // namespace

FloatStack floatStackDepths(Proc* proc) { return walkDepths(proc).stack; }

void noteDoubleSlots(Proc* proc) {
    std::vector<int32_t> doubles, narrow;  // a slot the code also uses for bytes or words is no one double
    for (int32_t i = 0; i < proc->icodes.count; ++i) {
        const Icode& r = *proc->icodes.at(i);
        if (r.invalid) continue;
        for (const Operand* o : {&r.dst, &r.src}) {
            int32_t at = 0;
            if (!o->isMemory || !frameSlotOffset(*o, proc, &at)) continue;
            if (isFloatOpcode(r.opcode) && realMemoryOperand(r, 8)) doubles.push_back(at);
            else if (!isFloatOpcode(r.opcode) && (r.flags & (ByteOp | WordOp))) narrow.push_back(at);
        }
    }
    for (int32_t at : doubles) {
        bool clash = std::any_of(narrow.begin(), narrow.end(), [at](int32_t n) { return n >= at && n < at + 8; }) ||
                     std::any_of(doubles.begin(), doubles.end(), [at](int32_t d) { return d != at && d > at - 8 && d < at + 8; });
        if (!clash && std::find(proc->doubleSlots.begin(), proc->doubleSlots.end(), at) == proc->doubleSlots.end())
            proc->doubleSlots.push(at);
    }
}

bool returnsOnFloatStack(Proc* proc) {
    if (!proc) return false;
    if (proc->floatReturn == 0) {
        proc->floatReturn = 3;
        DepthWalk walk = walkDepths(proc);
        proc->floatReturn = walk.stack.known && walk.returnDepth == 1 ? 2 : 1;
    }
    return proc->floatReturn == 2;
}

bool callsFloatHelper(const Icode& q) { return floatHelperOf(q) != nullptr; }

bool liftFloatRecord(Icode& q, Proc* proc, int32_t depth, const FloatStack& stack) {
    if (depth < 0) return false;
    const int32_t top = depth - 1;  // st0's slot
    auto st = [&](int32_t i) { return slot(proc, top - i); };
    auto assign = [&](Expr* target, Expr* value) {
        setStatement(q, makeAssign(target, value));
        return true;
    };
    if (const FloatHelper* h = floatHelperOf(q)) {
        if (!h->function) {
            // eax receives the value's integer part, and edx its high word
            // where the code after reads it (a 64-bit conversion).
            Stmt* low = makeAssign(regIdentExpr(R_EAX, proc), castExpr(TYPE_INT, st(0)));
            if (!highWordRead(proc, q)) {
                setStatement(q, low);
                return true;
            }
            Stmt* high = makeAssign(regIdentExpr(R_EDX, proc), highWordOf(castExpr(TYPE_INT64, st(0))));
            high->prelude = low;
            setStatement(q, high);
            return true;
        }
        Expr* args[2] = {st(h->operands - 1), st(0)};
        return assign(slot(proc, depth - h->operands), libraryCallExpr(h->function, args, h->operands));
    }
    const int32_t op = q.opcode;
    const int32_t i = stIndex(q);
    const bool memory = memoryForm(q);
    switch (op) {
        case OP_FLD:
            if (depth >= kStackRegisters) return false;
            return assign(slot(proc, depth), memory ? loadedValue(q, proc, stack) : st(i));
        case OP_FILD:
            if (depth >= kStackRegisters) return false;
            return assign(slot(proc, depth), memorySource(q, proc, stack));
        case OP_FST: case OP_FSTP: case OP_FSTP1:
            if (memory) return assign(operandExpr(q, OPND_DST, proc, nullptr, 3), st(0));
            if (i == 0) {
                // fstp st0: the top is dropped; fst st0 does nothing.
                dropRecord(q, DROP_FLOAT_STACK);
                return true;
            }
            return assign(st(i), st(0));
        case OP_FIST: case OP_FISTP: case OP_FISTTP: {
            if (!memory) return false;
            bool truncates = op == OP_FISTTP || stack.truncating;
            if (storeWords(q, proc, stack, integerOf(st(0), TYPE_INT64, truncates))) return true;
            return assign(operandExpr(q, OPND_DST, proc, nullptr, 3), integerOf(st(0), integerStoreType(q), truncates));
        }
        case OP_FXCH: case OP_FXCH4: {
            // Through the free register above the top: t = st0; st0 = st(i); st(i) = t.
            if (depth >= kStackRegisters || i == 0) return false;
            Stmt* save = makeAssign(slot(proc, depth), st(0));
            Stmt* move = makeAssign(st(0), st(i));
            Stmt* restore = makeAssign(st(i), slot(proc, depth));
            move->prelude = save;
            restore->prelude = move;
            setStatement(q, restore);
            return true;
        }
        case OP_FCHS: return assign(st(0), binaryExpr(nullptr, st(0), OP_MINUS));
        case OP_FABS: case OP_FSQRT: case OP_FRNDINT: case OP_FSIN: case OP_FCOS: {
            const char* f = op == OP_FABS ? "fabs" : op == OP_FSQRT ? "sqrt" : op == OP_FRNDINT ? "rint" : op == OP_FSIN ? "sin" : "cos";
            Expr* args[1] = {st(0)};
            return assign(st(0), libraryCallExpr(f, args, 1));
        }
        case OP_FPATAN: {  // st1 = atan2(st1, st0), and pop
            Expr* args[2] = {st(1), st(0)};
            return assign(st(1), libraryCallExpr("atan2", args, 2));
        }
        case OP_FFREE: case OP_FFREEP: case OP_FNCLEX: case OP_FCLEX: case OP_FNOP: case OP_FINIT:
            dropRecord(q, DROP_FLOAT_STACK);
            return true;
        case OP_FLDCW: case OP_FNSTCW:
            // The rounding control set for a conversion and put back: the
            // conversions themselves say how they round.
            if (!stack.truncating) return false;
            dropRecord(q, DROP_FLOAT_STACK);
            return true;
        case OP_FCOM: case OP_FCOMP: case OP_FUCOM: case OP_FUCOMP: case OP_FICOM: case OP_FICOMP: case OP_FCOMPP:
        case OP_FUCOMPP: case OP_FTST: case OP_FCOMI: case OP_FCOMIP: case OP_FUCOMI: case OP_FUCOMIP: {
            // st0 against the operand: the slots stand in the record for the
            // conditions pass (a register operand, or none for ftst's 0).
            int32_t other = op == OP_FCOMPP || op == OP_FUCOMPP ? 1 : i;
            if (q.dst.isMemory) q.src = q.dst;
            q.dst = Operand{};
            q.dst.regi = static_cast<uint8_t>(R_ST0 + top);
            q.useRegs |= regMask(q.dst.regi);
            if (!memory) {
                q.src = Operand{};
                if (op != OP_FTST) {
                    q.src.regi = static_cast<uint8_t>(R_ST0 + top - other);
                    q.useRegs |= regMask(q.src.regi);
                }
            }
            keepAsComment(q, "x87 comparison");
            return true;
        }
        default: break;
    }
    bool reversed = false;
    ExprOp arith = arithmeticOp(op, &reversed);
    // dst = dst op src, or src op dst for the reversed forms.
    auto combine = [&](int32_t dst, Expr* src) {
        return assign(st(dst), reversed ? binaryExpr(src, st(dst), arith) : binaryExpr(st(dst), src, arith));
    };
    if (isArithmetic(op) || isIntegerArithmetic(op)) {
        if (memory) return combine(0, memorySource(q, proc, stack));
        if (q.flags & ToStackRegister) return combine(i, st(0));  // st(i) = st(i) op st0
        return combine(0, st(i));
    }
    if (isPoppingArithmetic(op)) return combine(i, st(0));
    if (isConstantLoad(op)) {
        if (depth >= kStackRegisters) return false;
        return assign(slot(proc, depth), floatConstExpr(constantOf(op), 8));
    }
    return false;
}
