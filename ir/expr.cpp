#include "ir/expr.h"

#include <algorithm>

#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "image/pe_image.h"
#include "ir/statement.h"
#include "ir/statement_text.h"
#include "pipeline/arena.h"
#include "pipeline/run_state.h"

// Indexed by ExprOp, so the strings must stay in the enum's order. The blanks around each operator
// are part of the text, because exprText joins the operands with nothing else between them.
const char* const exprOpText[EXPR_OP_COUNT] = {
    " <= ", " < ", " == ", " != ", " > ", " >= ", " & ", " | ", " ^ ", " ~ ",
    " + ", " - ", " * ", " / ", " >> ", " << ", " % ", " && ", " || ",
};

// Indexed by type code in the enum's order. A few entries are placeholders rather than C types,
// and typeName keeps those from reaching the output.
const char* const typeNames[TYPE_NAME_COUNT] = {
    "", "bool", "CONST", "void", "char", "short", "int", "long", "float", "double", "__int64",
    "unsigned char", "unsigned short", "unsigned int", "unsigned long", "FLOAT_DUMMY", "DOUBLE_DUMMY",
    "unsigned __int64", "BYTE", "WORD", "DWORD",
    "void*", "char*", "short*", "int*", "long*", "float*", "double*", "__int64*", "unsigned char*",
    "unsigned short*", "unsigned int*", "unsigned long*", "FLOAT_DUMMY_PTR", "DOUBLE_DUMMY_PTR",
    "unsigned __int64*", "BYTE*", "WORD*", "DWORD*",
};

// Width in bytes on the 32-bit target. Whatever has no case of its own counts as 4: int, long,
// float, the pointers, and the unknown type too.
int32_t typeSize(int32_t type) {
    switch (type) {
        case TYPE_CHAR: case TYPE_UCHAR: case TYPE_BYTE: return 1;
        case TYPE_SHORT: case TYPE_USHORT: case TYPE_WORD: return 2;
        case TYPE_DOUBLE: case TYPE_INT64: case TYPE_UINT64: return 8;
        default: return 4;
    }
}

// Codes outside the table and codes that name no C type come out as "int", so a declaration or
// cast built from the result still parses. The range test has to come before the table is indexed.
const char* typeName(int32_t type) {
    if (type <= TYPE_UNKNOWN || type >= TYPE_NAME_COUNT || type == TYPE_CONST || type == TYPE_FLOAT_DUMMY ||
        type == TYPE_DOUBLE_DUMMY || type == TYPE_FLOAT_DUMMY_PTR || type == TYPE_DOUBLE_DUMMY_PTR)
        return "int";
    return typeNames[type];
}

// ---------------------------------------------------------------- makers

Expr* newExpr() { return static_cast<Expr*>(arenaAllocZeroed(sizeof(Expr), alignof(Expr))); }

// What index means depends on the class: a position in proc->locals, in the formals or in
// proc->memAccesses, or for IDENT_ADDRESS the address itself.
Expr* identNode(IdentClass identClass, int32_t index) {
    Expr* e = newExpr();
    e->kind = EXPR_IDENT;
    e->identClass = identClass;
    e->identIndex = index;
    return e;
}

// Folds a tree of integer constants joined by plus, minus and times, so (4 * 3) + 8 gives 20. The
// sum is done in 64 bits, where 0x7FFFFFFF + 1 does not wrap. value is written only when the
// result is true; a null, a missing side, another operator or a floating constant gives false.
bool constantOf(const Expr* e, int64_t& value) {
    if (!e) return false;
    if (e->kind == EXPR_IDENT && e->identClass == IDENT_CONSTANT && !e->isFloatConst) {
        value = e->value;
        return true;
    }
    int64_t a = 0, b = 0;
    if (e->kind != EXPR_BINARY || !constantOf(e->lhs, a) || !constantOf(e->rhs, b)) return false;
    switch (e->op) {
        case OP_PLUS: value = a + b; return true;
        case OP_MINUS: value = a - b; return true;
        case OP_TIMES: value = a * b; return true;
        default: return false;
    }
}

// The operands are linked, not copied. A caller that wants to use the same subtree twice and
// change one of them must pass a copyExpr.
Expr* binaryExpr(Expr* lhs, Expr* rhs, ExprOp op) {
    Expr* e = newExpr();
    e->kind = EXPR_BINARY;
    e->lhs = lhs;
    e->rhs = rhs;
    e->op = op;
    return e;
}

Expr* unaryExpr(ExprKind kind, Expr* operand) {
    Expr* e = newExpr();
    e->kind = kind;
    e->operand = operand;
    return e;
}

// castName stays null from the zeroed node, so the cast prints by its type code until a caller
// sets a name.
Expr* castExpr(int32_t type, Expr* operand) {
    Expr* e = unaryExpr(EXPR_CAST, operand);
    e->derefType = type;
    return e;
}

// type is that of the value read, not of the pointer: TYPE_INT over p prints as *(int*)(p).
Expr* derefExpr(int32_t type, Expr* address) {
    Expr* e = unaryExpr(EXPR_DEREF, address);
    e->derefType = type;
    return e;
}

// The three parts use the slots of other kinds: condition in lhs, true value in rhs, false value
// in operand. A walk over lhs, rhs and operand therefore reaches all of them.
Expr* selectExpr(Expr* cond, Expr* ifTrue, Expr* ifFalse) {
    Expr* e = newExpr();
    e->kind = EXPR_SELECT;
    e->lhs = cond;
    e->rhs = ifTrue;
    e->operand = ifFalse;
    return e;
}

Expr* indexExpr(Expr* array, Expr* index) {
    Expr* e = newExpr();
    e->kind = EXPR_INDEX;
    e->lhs = array;
    e->rhs = index;
    return e;
}

// size is the width in bytes that exprSize reports for the constant, and it also decides how
// constantText writes a large negative value.
Expr* constExpr(int32_t value, int32_t size) {
    Expr* e = newExpr();
    e->kind = EXPR_IDENT;
    e->identClass = IDENT_CONSTANT;
    e->value = value;
    e->constSize = static_cast<uint8_t>(size);
    return e;
}

// hexConst keeps a small mask in hexadecimal: 0xFF prints as 0xFF, where the plain constant prints
// as 255.
Expr* maskExpr(uint32_t mask) {
    Expr* e = constExpr(static_cast<int32_t>(mask), 4);
    e->hexConst = 1;
    return e;
}

// The number lives in fconst and value stays 0, so code that wants an integer must test
// isFloatConst first, as constantOf does.
Expr* floatConstExpr(double value, int32_t size) {
    Expr* e = constExpr(0, size);
    e->fconst = value;
    e->isFloatConst = 1;
    return e;
}

namespace {

// Hands back an index rather than a pointer because push may move the table to new storage; a
// reference to an entry taken before the call would then point at the abandoned copy. The zeroed
// entry has an empty name, which tells localName that it still needs one.
int32_t addIdent(LocalTable& table, int32_t type, LocalKind kind) {
    LocalIdent entry{};
    entry.type = type;
    entry.kind = kind;
    table.push(entry);
    return table.count - 1;
}


// These tests rely on the register codes of a size being consecutive.
bool isByteRegister(uint32_t r) { return r >= R_AL && r <= R_BH; }
bool isWordRegister(uint32_t r) { return r >= R_AX && r <= R_DI; }

}  // namespace

// A register has one local in the table, and the type given at its first use stays: type is
// ignored when the entry already exists.
int32_t findOrAddRegIdent(LocalTable& table, int32_t type, uint32_t reg) {
    for (int32_t i = 0; i < table.count; ++i)
        if (table[i].kind == LOCAL_REGISTER && table[i].reg == reg) return i;
    int32_t i = addIdent(table, type, LOCAL_REGISTER);
    table[i].reg = static_cast<uint8_t>(reg);
    return i;
}

// The offset alone is the key, so accesses of different widths at one offset share a local. The
// first access sets its type; a later one changes it only if the address is taken and the new type
// is at least as wide.
int32_t findOrAddStackIdent(LocalTable& table, int32_t type, int32_t offset) {
    for (int32_t i = 0; i < table.count; ++i) {
        if (table[i].kind != LOCAL_STACK || table[i].stackOffset != offset) continue;
        // A local whose address is passed on is declared as wide as its
        // widest access: scanf("%d", &x) must not get a one-byte x because
        // the program later reads its low byte.
        if (table[i].addressTaken && typeSize(type) >= typeSize(table[i].type)) table[i].type = type;
        return i;
    }
    int32_t i = addIdent(table, type, LOCAL_STACK);
    table[i].stackOffset = offset;
    return i;
}

// The tag is part of the key, so the same two halves under another tag make a separate local. high
// and low must fit 16 bits and tag 8, since the entry stores them that narrow and the search
// compares against the stored values.
int32_t findOrAddPairIdent(LocalTable& table, int32_t high, int32_t low, int32_t tag, int32_t type) {
    for (int32_t i = 0; i < table.count; ++i)
        if (table[i].kind == LOCAL_PAIR && table[i].pairHigh == high && table[i].pairLow == low &&
            table[i].pairTag == tag)
            return i;
    int32_t i = addIdent(table, type, LOCAL_PAIR);
    table[i].pairHigh = static_cast<int16_t>(high);
    table[i].pairLow = static_cast<int16_t>(low);
    table[i].pairTag = static_cast<uint8_t>(tag);
    return i;
}

// A sub-register is a part of its full register's local: al reads as the low
// byte of the eax local, ah as its second byte, ax as its low word. A write
// of al and a later read of eax are then one variable, as in the machine.
Expr* regIdentExpr(uint32_t reg, Proc* proc) {
    // part says what is wanted of the full register: 2 all of it, 1 the low word, 0 a byte.
    uint32_t full = reg;
    int32_t part = 2;
    if (isByteRegister(reg)) {
        // The register codes lie in parallel blocks: a low byte is 12 codes above its full
        // register, a high byte 16 and a word 20. Changing the register enum breaks this
        // arithmetic.
        full = reg <= R_BL ? reg - 12 : reg - 16;
        part = 0;
    } else if (isWordRegister(reg)) {
        full = reg - 20;
        part = 1;
    }
    // The x87 stack registers hold doubles; the rest are ints.
    int32_t type = (full >= R_ST0 && full <= R_ST7) ? TYPE_DOUBLE : TYPE_INT;
    int32_t i = findOrAddRegIdent(proc->locals, type, full);
    Expr* e = identNode(IDENT_REGISTER, i);
    // The leaf always names the full register, and the cast around it does the narrowing.
    e->regSize = 2;
    if (part == 2) return e;
    if (part == 1) return castExpr(TYPE_USHORT, e);
    // With eax = 0x12345678, the shift gives 0x123456 and the cast keeps 0x56, which is ah. The
    // cast also drops any sign bits the shift of a negative int brings in.
    if (reg >= R_AH) return castExpr(TYPE_UCHAR, binaryExpr(e, constExpr(8, 1), OP_SHR_OP));
    return castExpr(TYPE_UCHAR, e);
}

Expr* stackIdentExpr(Proc* proc, int32_t offset, int32_t type) {
    int32_t i = findOrAddStackIdent(proc->locals, type, offset);
    // This reference is good only until the next local is added, which may move the table.
    LocalIdent& entry = proc->locals[i];
    // The front end names locals that hold call targets.
    if (!entry.name[0])
        for (const StackLocal& s : proc->frameLocals)
            if (s.offset == offset && s.name[0]) std::snprintf(entry.name, sizeof entry.name, "%s", s.name);
    return identNode(IDENT_STACK, i);
}

Expr* temporaryIdentExpr(Proc* proc, int32_t type) { return stackIdentExpr(proc, 0x10000000 + proc->locals.count, type); }

// Matches only an offset where a formal begins. For any other it returns null, and memoryExpr goes
// on to its more general forms. The type and type name are copied into the node so that exprType
// and exprText need not look up the formal.
Expr* argIdentExpr(Proc* proc, int32_t offset) {
    for (int32_t i = 0; i < proc->formals.items.count; ++i) {
        const Formal& f = proc->formals.items[i];
        if (f.stackOffset != offset) continue;
        Expr* e = identNode(IDENT_ARGUMENT, i);
        e->argType = f.type;
        e->argTypeName = f.typeName;
        return e;
    }
    return nullptr;
}

Expr* globalIdentExpr(Proc* proc, uint32_t address, int32_t size, int32_t type) {
    if (type == TYPE_UNKNOWN) type = size == 1 ? TYPE_UCHAR : size == 2 ? TYPE_USHORT : size == 8 ? TYPE_INT64 : TYPE_INT;
    for (int32_t i = 0; i < proc->memAccesses.count; ++i) {
        MemAccess& m = proc->memAccesses[i];
        if (m.offset != address || m.isMember || m.arrayLen) continue;
        if (size > m.size) {
            m.size = size;
            m.type = type;
        }
        Expr* e = identNode(IDENT_MEMORY, i);
        e->constSize = static_cast<uint8_t>(size);
        return e;
    }
    MemAccess m{};
    m.offset = address;
    m.size = size;
    m.type = type;
    m.isGlobal = 1;
    std::snprintf(m.name, sizeof m.name, "gVal_0x%x", address);
    proc->memAccesses.push(m);
    Expr* e = identNode(IDENT_MEMORY, proc->memAccesses.count - 1);
    e->constSize = static_cast<uint8_t>(size);
    return e;
}

// The address goes into identIndex bit for bit, and identText casts it back to unsigned, so
// addresses above 0x7FFFFFFF survive the trip.
Expr* addressExpr(uint32_t address) { return identNode(IDENT_ADDRESS, static_cast<int32_t>(address)); }

// Changes the node in place, so every tree that shares it now prints the procedure's name. value
// and constSize are kept, and exprSize still uses the latter.
void nameProcedureConstant(Expr* e, Proc* proc) {
    e->identClass = IDENT_PROCEDURE;
    e->proc = proc;
}

// The node only points at the call site, where the arguments live. The walks below reach them with
// forEachCallOperand, not through lhs, rhs or operand.
Expr* callExpr(CallSite* call) {
    Expr* e = identNode(IDENT_CALL, 0);
    e->call = call;
    return e;
}

// The byte flag wins over the word flag and that over the quadword flag; with none of them set the
// operand is a 32-bit one.
int32_t operandSizeOf(uint32_t flags) {
    if (flags & ByteOp) return 1;
    if (flags & WordOp) return 2;
    if (flags & QwordOp) return 8;
    return 4;
}

namespace {

// One and two bytes are taken as unsigned; the callers switch to the signed types themselves for
// MOVSX.
int32_t typeBySize(int32_t size) {
    switch (size) {
        case 1: return TYPE_UCHAR;
        case 2: return TYPE_USHORT;
        case 8: return TYPE_INT64;
        default: return TYPE_INT;
    }
}

}  // namespace

bool realMemoryOperand(const Icode& r, int32_t size) {
    if (!(r.flags & FloatOp) || (size != 4 && size != 8)) return false;
    switch (r.opcode) {
        case OP_FILD: case OP_FIST: case OP_FISTP: case OP_FISTTP: case OP_FICOM: case OP_FICOMP:
        case OP_FLDCW: case OP_FNSTCW: case OP_FNSTSW: case OP_FSTSW: case OP_FLDENV: case OP_FSTENV:
        case OP_FSAVE: case OP_FNSAVE: case OP_FRSTOR: case OP_FBLD: case OP_FBSTP:
            return false;
        default: return !(r.opcode >= OP_FIADD && r.opcode <= OP_FIDIVR);
    }
}

namespace {

// The type of a memory operand of `size` bytes that record r reads or writes.
int32_t memoryTypeOf(const Icode& r, int32_t size) {
    if (realMemoryOperand(r, size)) return size == 8 ? TYPE_DOUBLE : TYPE_FLOAT;
    bool integer = r.opcode == OP_FILD || r.opcode == OP_FIST || r.opcode == OP_FISTP || r.opcode == OP_FISTTP ||
                   r.opcode == OP_FICOM || r.opcode == OP_FICOMP || (r.opcode >= OP_FIADD && r.opcode <= OP_FIDIVR);
    if ((r.flags & FloatOp) && integer && size == 2) return TYPE_SHORT;  // the word integers are signed
    return typeBySize(size);
}

// An immediate that points at a NUL-terminated printable text in a data
// section is a string's address: it prints as the literal.
bool pointsAtString(uint32_t value) {
    // Values up to 0x10000 are treated as plain numbers and never looked up, the same limit
    // identText uses when it prints an address.
    if (value <= 0x10000 || !gRun.image) return false;
    return !readStringLiteral(value).empty();
}

}  // namespace

// identIndex here counts into proc->frameLocals, the front end's table, not into proc->locals. EBP
// is a frame base only if the procedure uses it as a frame pointer; otherwise it is an ordinary
// register and the operand an ordinary address.
bool isNarrowPartOfLocal(const Icode& r, const Operand& o, const Proc* proc, int32_t size) {
    bool frame = !o.index && (o.base == R_ESP || (o.base == R_EBP && proc->usesFramePointer));
    if (!frame || !o.hasIdent || o.identIndex < 0 || o.identIndex >= proc->frameLocals.count) return false;
    return size < 4 && !(r.flags & FloatOp) && proc->frameLocals[o.identIndex].type == 6;
}

namespace {

// The frame offset of the variable an operand names directly ([ebp-8],
// [esp+4]); false for other operands.
bool frameVariableAt(const Operand& o, const Proc* proc, int32_t& at) {
    bool frame = !o.index && (o.base == R_ESP || (o.base == R_EBP && proc->usesFramePointer));
    if (!frame || !o.hasIdent || o.identIndex < 0 || o.identIndex >= proc->frameLocals.count) return false;
    at = proc->frameLocals[o.identIndex].offset;
    return true;
}

// The int frame variable at offset, or null.
const StackLocal* intFrameVariable(const Proc* proc, int32_t offset) {
    for (const StackLocal& t : proc->frameLocals)
        if (t.offset == offset && typeSize(t.type) == 4) return &t;
    return nullptr;
}

// The int frame variable a byte or word inside it (not its low part)
// belongs to, or null. Frame variables are aligned words: the part lies in
// the one at or below its address's word. The compilers put a narrow
// variable of its own inside no other one's bytes: one there is a part of
// it (a structure's field, a value taken apart by its bytes), read and
// written through it so that both see the same bytes.
const StackLocal* widerLocalOf(const Operand& o, const Proc* proc, int32_t size) {
    int32_t at = 0;
    if (!frameVariableAt(o, proc, at) || size >= 4) return nullptr;
    int32_t word = at - ((at % 4) + 4) % 4;
    if (word == at || int64_t{at} + size > int64_t{word} + 4) return nullptr;
    return intFrameVariable(proc, word);
}

}  // namespace

bool frameSlotOffset(const Operand& o, const Proc* proc, int32_t* offset) { return frameVariableAt(o, proc, *offset); }

bool qwordFrameHalves(const Operand& o, Proc* proc, Expr** low, Expr** high) {
    int32_t at = 0;
    if (!o.isMemory || !frameVariableAt(o, proc, at) || !intFrameVariable(proc, at + 4)) return false;
    for (int32_t i = 0; i < proc->locals.count; ++i) {
        const LocalIdent& l = proc->locals[i];
        if (l.kind == LOCAL_STACK && l.stackOffset == at && typeSize(l.type) != 4) return false;
    }
    *low = stackIdentExpr(proc, at, TYPE_INT);
    *high = stackIdentExpr(proc, at + 4, TYPE_INT);
    return true;
}

bool isPartOfWiderLocal(const Icode& r, const Operand& o, const Proc* proc, int32_t size) {
    return !(r.flags & FloatOp) && widerLocalOf(o, proc, size) != nullptr;
}

Expr* storeIntoWiderLocal(const Operand& o, Proc* proc, int32_t size, Expr* value, Expr** whole) {
    const StackLocal* t = widerLocalOf(o, proc, size);
    if (!t) return nullptr;
    int32_t shift = 8 * (proc->frameLocals[o.identIndex].offset - t->offset);
    uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
    *whole = stackIdentExpr(proc, t->offset, TYPE_INT);
    Expr* part = binaryExpr(castExpr(TYPE_UINT, castExpr(size == 1 ? TYPE_UCHAR : TYPE_USHORT, value)),
                            constExpr(shift, 4), OP_SHL_OP);
    return binaryExpr(binaryExpr(copyExpr(*whole), maskExpr(~mask), OP_BITAND), part, OP_BITOR);
}

namespace {

Expr* memoryExpr(Icode& r, const Operand& o, Proc* proc, Icode* useRecord, int32_t access, int32_t size) {
    bool frame = !o.index && (o.base == R_ESP || (o.base == R_EBP && proc->usesFramePointer));
    if (frame && o.hasIdent && o.identIndex >= 0 && o.identIndex < proc->frameLocals.count) {
        const StackLocal& s = proc->frameLocals[o.identIndex];
        int32_t type = memoryTypeOf(r, size);
        // The low byte or word of an int slot: the int, cut down.
        if (isNarrowPartOfLocal(r, o, proc, size)) {
            if (r.opcode == OP_MOVSX) type = size == 1 ? TYPE_CHAR : TYPE_SHORT;
            return castExpr(type, stackIdentExpr(proc, s.offset, TYPE_INT));
        }
        // A word of a double the x87 code keeps in the frame (its constant
        // written as two words, its high word read for its sign): a part of
        // the one variable, so both see the same bytes.
        if (size == 4 && !realMemoryOperand(r, size))
            for (int32_t word = 0; word < 2; ++word) {
                int32_t start = s.offset - 4 * word;
                if (std::find(proc->doubleSlots.begin(), proc->doubleSlots.end(), start) == proc->doubleSlots.end()) continue;
                Expr* whole = unaryExpr(EXPR_ADDRESS_OF, stackIdentExpr(proc, start, TYPE_DOUBLE));
                if (word == 0) return derefExpr(TYPE_INT, whole);
                return derefExpr(TYPE_INT, binaryExpr(castExpr(TYPE_INT, whole), constExpr(4, 4), OP_PLUS));
            }
        // A float or double loaded from or stored to a slot the program
        // also uses as an integer: the bytes seen as the float, not
        // converted, and the slot keeps its type.
        if (realMemoryOperand(r, size))
            for (int32_t i = 0; i < proc->locals.count; ++i) {
                LocalIdent& entry = proc->locals[i];
                if (entry.kind != LOCAL_STACK || entry.stackOffset != s.offset) continue;
                if (entry.type == type) break;
                return derefExpr(type, unaryExpr(EXPR_ADDRESS_OF, identNode(IDENT_STACK, i)));
            }
        return stackIdentExpr(proc, s.offset, type);
    }
    if (frame && o.off > 0)
        if (Expr* a = argIdentExpr(proc, o.off)) return a;
    // An element of a frame array, [esp + i*s + d]: the array's address
    // plus the scaled index.
    if (o.index && o.base == R_ESP && o.hasIdent && o.identIndex >= 0 && o.identIndex < proc->frameLocals.count) {
        const StackLocal& s = proc->frameLocals[o.identIndex];
        Expr* index = regIdentExpr(o.index, proc);
        if (useRecord && access != 3) addRegToDU(*useRecord, o.index, access);
        if (o.scale > 1) index = binaryExpr(index, constExpr(o.scale, 4), OP_TIMES);
        Expr* base = castExpr(TYPE_INT, unaryExpr(EXPR_ADDRESS_OF, stackIdentExpr(proc, s.offset, TYPE_INT)));
        int32_t type = memoryTypeOf(r, size);
        if (r.opcode == OP_MOVSX) type = size == 1 ? TYPE_CHAR : TYPE_SHORT;
        return derefExpr(type, binaryExpr(base, index, OP_PLUS));
    }
    if (!o.base && !o.index) {
        // x87 loads and stores of memory (not the integer forms) read floats and doubles.
        return globalIdentExpr(proc, static_cast<uint32_t>(o.off), size,
                               realMemoryOperand(r, size) ? (size == 8 ? TYPE_DOUBLE : TYPE_FLOAT) : TYPE_UNKNOWN);
    }
    // Any other address: base + index * scale + displacement, dereferenced.
    Expr* address = nullptr;
    auto add = [&](Expr* term) { address = address ? binaryExpr(address, term, OP_PLUS) : term; };
    if (o.base) {
        add(regIdentExpr(o.base, proc));
        if (useRecord && access != 3) addRegToDU(*useRecord, o.base, access);
    }
    if (o.index) {
        Expr* idx = regIdentExpr(o.index, proc);
        add(o.scale > 1 ? binaryExpr(idx, constExpr(o.scale, 4), OP_TIMES) : idx);
        if (useRecord && access != 3) addRegToDU(*useRecord, o.index, access);
    }
    if (o.off || !address) add(constExpr(o.off, 4));
    int32_t type = memoryTypeOf(r, size);
    if (r.opcode == OP_MOVSX) type = size == 1 ? TYPE_CHAR : TYPE_SHORT;
    return derefExpr(type, address);
}

// A byte or word read from inside a wider frame variable: that variable
// shifted down and cut, so the read sees what was stored whole.
Expr* partOfWiderLocal(const Icode& r, const Operand& o, Proc* proc, int32_t size) {
    const StackLocal* t = widerLocalOf(o, proc, size);
    if (!t) return nullptr;
    int32_t shift = 8 * (proc->frameLocals[o.identIndex].offset - t->offset);
    Expr* whole = castExpr(TYPE_UINT, stackIdentExpr(proc, t->offset, TYPE_INT));
    int32_t narrow = r.opcode == OP_MOVSX ? (size == 1 ? TYPE_CHAR : TYPE_SHORT) : (size == 1 ? TYPE_UCHAR : TYPE_USHORT);
    return castExpr(narrow, binaryExpr(whole, constExpr(shift, 4), OP_SHR_OP));
}

// A word read across two int frame variables (the middle bytes of a 64-bit
// value kept as two words, as an optimiser reads s >> 8 with one load):
// the high bytes of the lower word joined to the low bytes of the upper.
Expr* wordAcrossLocals(const Operand& o, Proc* proc, int32_t size) {
    int32_t at = 0;
    if (!frameVariableAt(o, proc, at) || size != 4) return nullptr;
    int32_t low = at - ((at % 4) + 4) % 4;
    if (low == at) return nullptr;
    const StackLocal* lo = intFrameVariable(proc, low);
    const StackLocal* hi = intFrameVariable(proc, low + 4);
    if (!lo || !hi) return nullptr;
    // (A variable of its own there, stored into as itself, is read as itself.)
    for (int32_t i = 0; i < proc->icodes.count; ++i) {
        const Icode& w = *proc->icodes.at(i);
        if (w.dst.isMemory && w.dst.hasIdent && w.dst.identIndex == o.identIndex && !w.dst.index &&
            (w.dst.base == R_ESP || w.dst.base == R_EBP) && w.opcode != OP_PUSH)
            return nullptr;
    }
    int32_t shift = 8 * (at - low);
    Expr* bottom = binaryExpr(castExpr(TYPE_UINT, stackIdentExpr(proc, lo->offset, TYPE_INT)), constExpr(shift, 4), OP_SHR_OP);
    Expr* top = binaryExpr(castExpr(TYPE_UINT, stackIdentExpr(proc, hi->offset, TYPE_INT)), constExpr(32 - shift, 4), OP_SHL_OP);
    return castExpr(TYPE_INT, binaryExpr(bottom, top, OP_BITOR));
}

}  // namespace

Expr* operandExpr(Icode& r, int32_t which, Proc* proc, Icode* useRecord, int32_t access) {
    uint32_t f = r.flags;
    int32_t size = operandSizeOf(f);
    if (which == OPND_SRC && (f & HasImmediate)) {
        if ((f & QwordOp) && (f & FloatOp)) return floatConstExpr(r.immediateReal(), 8);
        uint32_t v = static_cast<uint32_t>(r.immediate);
        if (pointsAtString(v)) return addressExpr(v);
        return constExpr(r.immediate, size);
    }
    const Operand& o = which == OPND_DST ? r.dst : r.src;
    // MOVZX/MOVSX read a narrower source than the destination they write.
    if (which == OPND_SRC && (r.opcode == OP_MOVZX || r.opcode == OP_MOVSX))
        size = (f & SrcByteReg) || (o.isMemory && !(f & WordOp)) ? 1 : 2;
    if (o.isMemory && which == OPND_SRC && !(f & FloatOp))
        if (Expr* part = partOfWiderLocal(r, o, proc, size)) return part;
    // (A push reads its operand from the destination's place.)
    bool readsValue = r.opcode == OP_MOV || r.opcode == OP_PUSH || r.opcode == OP_ADD || r.opcode == OP_SUB ||
                      r.opcode == OP_AND || r.opcode == OP_OR || r.opcode == OP_XOR || r.opcode == OP_CMP ||
                      r.opcode == OP_TEST || r.opcode == OP_IMUL;
    if (o.isMemory && readsValue && (which == OPND_SRC || r.opcode == OP_PUSH) && !(f & FloatOp))
        if (Expr* across = wordAcrossLocals(o, proc, size)) return across;
    if (o.isMemory) {
        Expr* m = memoryExpr(r, o, proc, useRecord, access, size);
        // A variable read narrower by MOVZX/MOVSX: only its low part, extended.
        if (m && m->kind == EXPR_IDENT && which == OPND_SRC && (r.opcode == OP_MOVZX || r.opcode == OP_MOVSX))
            return castExpr(r.opcode == OP_MOVSX ? (size == 1 ? TYPE_CHAR : TYPE_SHORT)
                                                 : (size == 1 ? TYPE_UCHAR : TYPE_USHORT),
                            m);
        return m;
    }
    if (!o.regi) return nullptr;
    Expr* e = regIdentExpr(o.regi, proc);
    if (useRecord && access != 3) addRegToDU(*useRecord, o.regi, access);
    if (r.opcode == OP_MOVSX && which == OPND_SRC && e->kind == EXPR_CAST)
        e->derefType = e->derefType == TYPE_UCHAR ? TYPE_CHAR : TYPE_SHORT;
    return e;
}

// ---------------------------------------------------------------- tree operations

Expr* copyNode(const Expr* e) {
    Expr* copy = newExpr();
    *copy = *e;
    return copy;
}

Expr* withChildren(Expr* e, Expr* lhs, Expr* rhs, Expr* operand) {
    if (lhs == e->lhs && rhs == e->rhs && operand == e->operand) return e;
    Expr* copy = copyNode(e);
    copy->lhs = lhs;
    copy->rhs = rhs;
    copy->operand = operand;
    return copy;
}

Expr* copyExpr(const Expr* e) {
    // The node is copied whole and its children are then replaced by copies of their own. A call
    // leaf keeps its CallSite pointer, so the copy and the original share the call and its
    // argument trees.
    if (!e) return nullptr;
    Expr* c = newExpr();
    std::memcpy(static_cast<void*>(c), e, sizeof(Expr));
    if (e->kind == EXPR_IDENT) return c;
    if (e->kind == EXPR_BINARY || e->kind == EXPR_SELECT || e->kind == EXPR_INDEX) {
        c->lhs = copyExpr(e->lhs);
        c->rhs = copyExpr(e->rhs);
    }
    c->operand = copyExpr(e->operand);
    return c;
}

// Width in bytes of the value; 4 is the answer for a null, an index outside its table and a call
// whose callee is not known. A binary node is as wide as its wider side.
int32_t exprSize(const Expr* e, const Proc* proc) {
    if (!e) return 4;
    switch (e->kind) {
        case EXPR_BINARY: {
            int32_t a = exprSize(e->lhs, proc), b = exprSize(e->rhs, proc);
            return a > b ? a : b;
        }
        case EXPR_DEREF: case EXPR_CAST: return typeSize(e->derefType);
        case EXPR_IDENT: break;
        default: return exprSize(e->operand, proc);
    }
    switch (e->identClass) {
        case IDENT_MEMORY:
            return e->identIndex >= 0 && e->identIndex < proc->memAccesses.count ? proc->memAccesses[e->identIndex].size
                                                                                  : 4;
        case IDENT_REGISTER: return 4;
        case IDENT_STACK: case IDENT_REG_PAIR:
            return e->identIndex >= 0 && e->identIndex < proc->locals.count ? typeSize(proc->locals[e->identIndex].type)
                                                                             : 4;
        case IDENT_ARGUMENT: return typeSize(e->argType);
        case IDENT_CONSTANT: case IDENT_PROCEDURE: return e->constSize ? e->constSize : 4;
        case IDENT_CALL: return e->call && e->call->callee ? typeSize(e->call->callee->retType) : 4;
        default: return 4;
    }
}

int32_t exprType(const Expr* e, const Proc* proc) {
    if (!e) return TYPE_UNKNOWN;
    switch (e->kind) {
        case EXPR_BINARY: {
            int32_t a = exprType(e->lhs, proc), b = exprType(e->rhs, proc);
            // Without a left side, as for a one-operand operator, the right one decides. Otherwise
            // the wider side gives the type, and between different types of equal width the right
            // side wins: char + int is int.
            if (!e->lhs || a == b) return e->lhs ? a : b;
            return exprSize(e->lhs, proc) > exprSize(e->rhs, proc) ? a : b;
        }
        case EXPR_ADDRESS_OF: return TYPE_INT_PTR;
        case EXPR_DEREF: case EXPR_CAST: return e->derefType;
        case EXPR_IDENT: break;
        default: return exprType(e->operand, proc);
    }
    switch (e->identClass) {
        case IDENT_MEMORY:
            return e->identIndex >= 0 && e->identIndex < proc->memAccesses.count ? proc->memAccesses[e->identIndex].type
                                                                                  : TYPE_INT;
        case IDENT_REGISTER: return TYPE_INT;
        case IDENT_STACK:
            return e->identIndex >= 0 && e->identIndex < proc->locals.count ? proc->locals[e->identIndex].type : TYPE_INT;
        case IDENT_ARGUMENT: return e->argType;
        case IDENT_CONSTANT: return e->isFloatConst ? TYPE_DOUBLE : TYPE_INT;
        case IDENT_PROCEDURE: return TYPE_INT;
        case IDENT_ADDRESS: return TYPE_CHAR_PTR;
        case IDENT_CALL: return e->call && e->call->callee ? e->call->callee->retType : TYPE_INT;
        default: return TYPE_UNKNOWN;
    }
}

// Returns a new tree and leaves e alone, so the caller may keep both the condition and its
// opposite. A NOT is taken off rather than doubled.
Expr* invertCondition(const Expr* e) {
    if (!e) return nullptr;
    if (e->kind == EXPR_NOT) return copyExpr(e->operand);
    if (e->kind != EXPR_BINARY) return unaryExpr(EXPR_NOT, copyExpr(e));
    // Indexed by the operator, so it depends on the six comparisons being the first in ExprOp, in
    // the order <=, <, ==, !=, >, >=. The first entry turns <= into >.
    static const ExprOp flipped[] = {OP_GT, OP_GE, OP_NE, OP_EQ, OP_LE, OP_LT};
    if (e->op >= OP_LE && e->op <= OP_GE) {
        Expr* c = copyExpr(e);
        c->op = flipped[e->op];
        return c;
    }
    // De Morgan's rule: a < 5 && b == 0 becomes a >= 5 || b != 0, with both sides inverted and the
    // operator swapped.
    if (e->op == OP_LOGAND || e->op == OP_LOGOR)
        return binaryExpr(invertCondition(e->lhs), invertCondition(e->rhs), e->op == OP_LOGAND ? OP_LOGOR : OP_LOGAND);
    // Other operators have no opposite of their own, so x & 1 becomes !(x & 1).
    return unaryExpr(EXPR_NOT, copyExpr(e));
}

namespace {

// Two trees match if their kinds, operators and leaves do, side by side; the order of operands
// counts, so a + b does not match b + a. Two nulls are equal. With calls false a call matches
// nothing, not even itself; with it true, calls match when callee, object and arguments do.
bool sameTree(const Expr* a, const Expr* b, bool calls) {
    if (!a || !b) return a == b;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
        case EXPR_BINARY:
            return a->op == b->op && sameTree(a->lhs, b->lhs, calls) && sameTree(a->rhs, b->rhs, calls);
        case EXPR_SELECT:
            return sameTree(a->lhs, b->lhs, calls) && sameTree(a->rhs, b->rhs, calls) && sameTree(a->operand, b->operand, calls);
        case EXPR_INDEX:
            return sameTree(a->lhs, b->lhs, calls) && sameTree(a->rhs, b->rhs, calls);
        case EXPR_IDENT:
            if (a->identClass != b->identClass) return false;
            // Width and hexConst are not compared, so the mask 0xFF equals a plain 255.
            if (a->identClass == IDENT_CONSTANT)
                return a->isFloatConst == b->isFloatConst && a->value == b->value && a->fconst == b->fconst;
            if (a->identClass == IDENT_CALL) {
                // Every call is its own event, unless the question is what is computed.
                if (!calls || !a->call || !b->call || !a->call->callee || a->call->callee != b->call->callee ||
                    a->call->count != b->call->count || !sameTree(a->call->object, b->call->object, calls))
                    return false;
                for (int32_t k = 0; k < a->call->count; ++k)
                    if (!sameTree(a->call->args[k], b->call->args[k], calls)) return false;
                for (size_t k = 0; k < std::size(a->call->regArgs); ++k)
                    if (!sameTree(a->call->regArgs[k], b->call->regArgs[k], calls)) return false;
                return true;
            }
            if (a->identClass == IDENT_PROCEDURE) return a->proc == b->proc;
            // For the remaining leaves the index is the identity, which holds only if both trees
            // belong to the same procedure.
            return a->identIndex == b->identIndex;
        case EXPR_DEREF:
            return a->derefType == b->derefType && sameTree(a->operand, b->operand, calls);
        case EXPR_CAST:
            return a->derefType == b->derefType && (a->castName == b->castName ||
                                                    (a->castName && b->castName && std::strcmp(a->castName, b->castName) == 0)) &&
                   sameTree(a->operand, b->operand, calls);
        default:
            return sameTree(a->operand, b->operand, calls);
    }
}

}  // namespace

bool sameExpr(const Expr* a, const Expr* b) { return sameTree(a, b, false); }
bool sameComputation(const Expr* a, const Expr* b) { return sameTree(a, b, true); }

// ---------------------------------------------------------------- strings

std::string escapeChar(uint8_t c) {
    // The quote and the backslash must be escaped, or they would end the literal or start an
    // escape. Bytes outside printable ASCII come out in octal: 0xE9 becomes \351.
    switch (c) {
        case 8: return "\\b";
        case 9: return "\\t";
        case 10: return "\\n";
        case 12: return "\\f";
        case 13: return "\\r";
        case '"': return "\\\"";
        case '\\': return "\\\\";
        default: break;
    }
    if (c < 0x20 || c >= 0x7F) {
        // Octal, always three digits: a following digit cannot join the escape.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        return buf;
    }
    return std::string(1, static_cast<char>(c));
}

namespace {
// Longer texts are cut with a comment rather than printed whole.
constexpr uint32_t MAX_LITERAL = 4096;
}  // namespace

std::string readStringLiteral(uint32_t address) {
    if (!gRun.image) return {};
    const PeImage& img = *gRun.image;
    const SectionHeader* s = img.sectionAt(address);
    // Code is not text; a string lies in a data section.
    if (!s || (img.codeSize && address >= img.codeAddress && address - img.codeAddress < img.codeSize)) return {};
    ByteView bytes = img.sectionBytesAt(address);
    std::string text = "\"";
    uint32_t printable = 0;
    for (uint32_t i = 0; i < bytes.size && i < MAX_LITERAL; ++i) {
        uint8_t c = bytes.data[i];
        if (c == 0) {
            if (printable == 0) return {};
            // Three bytes and a zero, aligned, that make an address in the
            // image are a pointer variable ("L\240@" is 0x40A04C), not text.
            if (printable == 3 && address % 4 == 0 &&
                img.sectionAt(bytes.data[0] | uint32_t{bytes.data[1]} << 8 | uint32_t{bytes.data[2]} << 16))
                return {};
            return text + "\"";
        }
        bool plain = (c >= 0x20 && c < 0x7F) || c == 9 || c == 10 || c == 13;
        if (!plain && c < 0x80) return {};  // control bytes: binary data, not a string
        ++printable;
        text += escapeChar(c);
    }
    return {};
}

// The UTF-16 counterpart of readStringLiteral, with the same convention of an empty result for
// "not a string". UTF-16 units are two bytes wide, so an odd address is refused.
std::string readWideStringLiteral(uint32_t address) {
    if (!gRun.image || address % 2) return {};
    const PeImage& img = *gRun.image;
    // Unlike narrow text, the code section may hold it: it is read only
    // where a parameter declared as UTF-16 text receives the address, and
    // small programs keep their constant data in the code section.
    if (!img.sectionAt(address)) return {};
    ByteView bytes = img.sectionBytesAt(address);
    std::string text = "L\"";
    uint32_t printable = 0;
    bool hexOpen = false;  // a \x escape just ended: a hex digit after it would join it
    // Two bytes at a time, low byte first. Testing i + 1 keeps the second byte inside the section
    // when its length is odd.
    for (uint32_t i = 0; i + 1 < bytes.size && i < 2 * MAX_LITERAL; i += 2) {
        uint32_t c = bytes.data[i] | (uint32_t{bytes.data[i + 1]} << 8);
        if (c == 0) return printable ? text + "\"" : std::string();
        bool plain = (c >= 0x20 && c < 0x7F) || c == 9 || c == 10 || c == 13;
        if (!plain && c < 0xA0) return {};  // control units: binary data, not text
        ++printable;
        if (plain) {
            // A \x escape takes every hex digit that follows it. For the units 0xE9 and 'a' the
            // literal is closed and reopened, giving L"\xE9" L"a"; the compiler joins the two,
            // while L"\xE9a" would be a single character.
            if (hexOpen && std::isxdigit(static_cast<int>(c))) text += "\" L\"";
            text += escapeChar(static_cast<uint8_t>(c));
            hexOpen = false;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%X", c);
            text += buf;
            hexOpen = true;
        }
    }
    return {};
}

// ---------------------------------------------------------------- printer

const char* localName(LocalIdent& entry, const PrintContext& ctx) {
    // Without a counter the names are the naming pass's: a local it did not
    // meet is no local of the text being printed.
    if (!entry.name[0] && !ctx.locCounter) return "/* unnamed local */0";
    // Names are given in the order the text first meets the locals and then stay in the entry, so
    // every later print uses the same one. Printing therefore changes the procedure's table, and
    // the order of printing decides the numbers.
    if (!entry.name[0]) {
        *ctx.locCounter += 1;
        std::snprintf(entry.name, sizeof entry.name, "loc%ld", static_cast<long>(*ctx.locCounter));
        // Only register locals get a declaration line here, with the register's name as a comment.
        if (entry.kind == LOCAL_REGISTER && ctx.decls) {
            char line[160];
            const char* reg = entry.reg < REGISTER_COUNT ? regNames[entry.reg] : "?";
            std::snprintf(line, sizeof line, "    %s %s; /* %s */\n",
                          isClassType(entry.type) ? entry.typeName : typeName(entry.type), entry.name, reg);
            *ctx.decls += line;
        }
    }
    return entry.name;
}

namespace {

std::string constantText(const Expr* e, const PrintContext& ctx) {
    char buf[64];
    if (e->isFloatConst) {
        // C has no literal for infinity or NaN, so they are written as divisions that produce
        // them. A NaN is the one value that differs from itself.
        if (!std::isfinite(e->fconst)) return e->fconst != e->fconst ? "(0.0/0.0)" : e->fconst > 0 ? "(1.0/0.0)" : "(-1.0/0.0)";
        // Seventeen significant digits are enough to read back the same double.
        std::snprintf(buf, sizeof buf, "%.17g", e->fconst);
        std::string t = buf;
        // A whole number such as 2 would print as an int literal and turn a division into an
        // integer one, so it becomes 2.0; 1e+20 is already floating.
        if (t.find_first_of(".e") == std::string::npos) t += ".0";
        return t;
    }
    uint32_t u = static_cast<uint32_t>(e->value);
    (void)ctx;
    // So 999 stays decimal, 1000 becomes 0x3E8, -5 stays -5, and a 4-byte -0x10000 becomes
    // (int)0xFFFF0000.
    if (u < 1000 && !e->hexConst) std::snprintf(buf, sizeof buf, "%u", u);
    // Small negative numbers are written as such: x < -5 is a signed test.
    else if (e->value < 0 && e->value > -0x10000 && !e->hexConst) std::snprintf(buf, sizeof buf, "%d", e->value);
    // A hexadecimal literal with the top bit set is an unsigned int in C:
    // the cast keeps the int the machine computed with (a 64-bit product,
    // a signed comparison). Masks are bit patterns and stay bare.
    else if (e->value < 0 && !e->hexConst && (e->constSize == 4 || e->constSize == 0))
        std::snprintf(buf, sizeof buf, "(int)0x%X", u);
    else std::snprintf(buf, sizeof buf, "0x%X", u);
    return buf;
}

bool isIdent(const Expr* e) { return e && e->kind == EXPR_IDENT; }

// A parameter by its name; a slot the declaration leaves out (a part of a
// parameter's slot, or one of a variadic procedure's further arguments)
// as the memory beside the declared parameter below it, which is where
// the caller put it.
std::string formalText(const Proc& proc, const Formal& f) {
    // A structure passed by value is read as the int it starts with.
    if (f.block) return std::string("(*(int*)&") + f.name + ")";
    if (!f.hidden) return f.name;
    const Formal* anchor = nullptr;
    for (const Formal& g : proc.formals.items)
        if (!g.hidden && g.stackOffset <= f.stackOffset && (!anchor || g.stackOffset > anchor->stackOffset)) anchor = &g;
    if (!anchor) return f.name;
    std::string type = f.typeName[0] ? f.typeName : typeName(f.type);
    if (type.empty() || type == "void") type = "int";
    int32_t by = f.stackOffset - anchor->stackOffset;
    if (by == 0) return "(*(" + type + "*)&" + anchor->name + ")";
    return "(*(" + type + "*)((char*)&" + anchor->name + " + " + std::to_string(by) + "))";
}

std::string identText(const Expr* e, const PrintContext& ctx) {
    Proc* proc = ctx.proc;
    switch (e->identClass) {
        case IDENT_REGISTER:
        case IDENT_STACK:
        case IDENT_REG_PAIR:
            // An index that fits no table prints as a commented 0, so the surrounding expression
            // still parses and the gap stays visible in the output.
            if (!proc || e->identIndex < 0 || e->identIndex >= proc->locals.count) return "/* unknown local */0";
            return localName(proc->locals[e->identIndex], ctx);
        case IDENT_ARGUMENT:
            if (!proc || e->identIndex < 0 || e->identIndex >= proc->formals.items.count) return "/* unknown argument */0";
            return formalText(*proc, proc->formals.items[e->identIndex]);
        case IDENT_CONSTANT:
            return constantText(e, ctx);
        case IDENT_PROCEDURE:
            return e->proc ? e->proc->name : "/* unknown procedure */0";
        case IDENT_ADDRESS: {
            uint32_t a = static_cast<uint32_t>(e->identIndex);
            if (a == 0) return "NULL";
            // For an address leaf constSize is no width but a marker: ADDRESS_WIDE_TEXT selects
            // the UTF-16 reader. If neither reader finds text, the address is printed as a number.
            std::string s = a <= 0x10000 ? std::string()
                            : e->constSize == ADDRESS_WIDE_TEXT ? readWideStringLiteral(a)
                                                                : readStringLiteral(a);
            if (!s.empty()) return s;
            char buf[16];
            std::snprintf(buf, sizeof buf, a < 1000 ? "%u" : "0x%X", a);
            return buf;
        }
        case IDENT_MEMORY:
            if (!proc || e->identIndex < 0 || e->identIndex >= proc->memAccesses.count) return "/* unknown global */0";
            return proc->memAccesses[e->identIndex].name;
        case IDENT_CALL:
            return renderCallText(e->call, ctx);
        default:
            return "";
    }
}

}  // namespace

std::string exprText(const Expr* e, const PrintContext& ctx) {
    if (!e) return {};
    switch (e->kind) {
        case EXPR_BINARY: {
            // Addresses take part in arithmetic as the numbers they are.
            auto operand = [&](const Expr* o) {
                std::string t = exprText(o, ctx);
                bool pointer = o && (o->kind == EXPR_ADDRESS_OF ||
                                     (o->kind == EXPR_IDENT && o->identClass == IDENT_ARGUMENT &&
                                      (isPointerType(o->argType) || (o->argTypeName && std::strchr(o->argTypeName, '*')))));
                // A system or library function's result may be a handle or
                // a pointer by its declared type; a floating one stays as it is.
                if (o && o->kind == EXPR_IDENT && o->identClass == IDENT_CALL && o->call && o->call->callee &&
                    (o->call->callee->flags & PROC_LIBRARY) && o->call->callee->retType != TYPE_DOUBLE &&
                    o->call->callee->retType != TYPE_FLOAT)
                    pointer = true;
                return pointer ? "((int)" + t + ")" : t;
            };
            std::string t = "(";
            if (e->lhs) t += operand(e->lhs);
            if (e->op < EXPR_OP_COUNT) t += exprOpText[e->op];
            return t + operand(e->rhs) + ")";
        }
        case EXPR_NOT: {
            std::string t = exprText(e->operand, ctx);
            return isIdent(e->operand) ? "!" + t : "! (" + t + ")";
        }
        case EXPR_ADDRESS_OF: {
            std::string t = exprText(e->operand, ctx);
            if (e->operand && e->operand->byAddress) return isIdent(e->operand) ? t : "(" + t + ")";
            // An object's address is a number to the int variables that hold it.
            const Expr* o = e->operand;
            if (ctx.proc && o && o->kind == EXPR_IDENT && o->identClass == IDENT_STACK && o->identIndex >= 0 &&
                o->identIndex < ctx.proc->locals.count && ctx.proc->locals[o->identIndex].isObject)
                return "((int)&" + t + ")";
            if (ctx.proc && o && o->kind == EXPR_IDENT && o->identClass == IDENT_ARGUMENT && o->identIndex >= 0 &&
                o->identIndex < ctx.proc->formals.items.count && ctx.proc->formals.items[o->identIndex].block)
                return std::string("&") + ctx.proc->formals.items[o->identIndex].name;
            return isIdent(e->operand) ? "&" + t : "&(" + t + ")";
        }
        case EXPR_DEREF:
            // A structure read whole names its type.
            return std::string("*(") + (e->castName ? e->castName : typeName(e->derefType)) + "*)(" +
                   exprText(e->operand, ctx) + ")";
        case EXPR_CAST:
            return std::string("((") + (e->castName ? e->castName : typeName(e->derefType)) + ")" +
                   exprText(e->operand, ctx) + ")";
        case EXPR_SELECT:
            return "(" + exprText(e->lhs, ctx) + " ? " + exprText(e->rhs, ctx) + " : " + exprText(e->operand, ctx) + ")";
        case EXPR_INDEX:
            return exprText(e->lhs, ctx) + "[" + exprText(e->rhs, ctx) + "]";
        case EXPR_IDENT:
            return identText(e, ctx);
        case EXPR_POST_INC: case EXPR_POST_DEC: case EXPR_PRE_INC: case EXPR_PRE_DEC: {
            std::string t = exprText(e->operand, ctx);
            // *(int*)(p)++ would increment the pointer: a non-identifier is parenthesised.
            if (!isIdent(e->operand)) t = "(" + t + ")";
            const char* step = (e->kind == EXPR_POST_INC || e->kind == EXPR_PRE_INC) ? "++" : "--";
            return (e->kind == EXPR_POST_INC || e->kind == EXPR_POST_DEC) ? t + step : step + t;
        }
        default:
            return {};
    }
}

// ---------------------------------------------------------------- walks

RegSet registersRead(const Expr* e, const Proc* proc) {
    // The result is a set of machine registers, not of locals: each register leaf goes through
    // proc->locals to its register. Registers read by a call's arguments count as well.
    if (!e) return 0;
    if (e->kind == EXPR_IDENT) {
        if (e->identClass == IDENT_REGISTER && e->identIndex >= 0 && e->identIndex < proc->locals.count)
            return regMask(proc->locals[e->identIndex].reg);
        if (e->identClass == IDENT_CALL && e->call) {
            RegSet s = 0;
            forEachCallOperand(*e->call, [&](Expr** o) { s |= registersRead(*o, proc); });
            return s;
        }
        return 0;
    }
    return registersRead(e->lhs, proc) | registersRead(e->rhs, proc) | registersRead(e->operand, proc);
}

// A call counts as a memory read, since the callee may read anything. Registers, constants and
// bare addresses do not.
bool readsMemory(const Expr* e) {
    if (!e) return false;
    if (e->kind == EXPR_DEREF || e->kind == EXPR_INDEX) return true;
    if (e->kind == EXPR_ADDRESS_OF) {
        // &local reads no memory; &*(p) reads p only.
        const Expr* o = e->operand;
        // Taking the address undoes the dereference, so only what computes the pointer can read
        // memory.
        if (o && o->kind == EXPR_DEREF) return readsMemory(o->operand);
        return false;
    }
    if (e->kind == EXPR_IDENT) {
        switch (e->identClass) {
            case IDENT_MEMORY: case IDENT_STACK: case IDENT_ARGUMENT: case IDENT_CALL: return true;
            default: return false;
        }
    }
    return readsMemory(e->lhs) || readsMemory(e->rhs) || readsMemory(e->operand);
}

// Arguments need no search: a call inside another call's arguments is already covered by the outer
// one.
bool containsCall(const Expr* e) {
    if (!e) return false;
    if (e->kind == EXPR_IDENT) return e->identClass == IDENT_CALL;
    return containsCall(e->lhs) || containsCall(e->rhs) || containsCall(e->operand);
}

// Counts occurrences, not distinct uses: x * x gives 2. local is an index into proc->locals, and
// only register leaves are compared, so a stack local is never counted.
int32_t countLocalReads(const Expr* e, int32_t local) {
    if (!e) return 0;
    if (e->kind == EXPR_IDENT) {
        if (e->identClass == IDENT_REGISTER && e->identIndex == local) return 1;
        if (e->identClass == IDENT_CALL && e->call) {
            int32_t n = 0;
            forEachCallOperand(*e->call, [&](Expr** o) { n += countLocalReads(*o, local); });
            return n;
        }
        return 0;
    }
    return countLocalReads(e->lhs, local) + countLocalReads(e->rhs, local) + countLocalReads(e->operand, local);
}

int32_t replaceLocalReads(Expr** slot, int32_t local, const Expr* value) {
    Expr* e = slot ? *slot : nullptr;
    if (!e) return 0;
    if (e->kind == EXPR_IDENT) {
        if (e->identClass == IDENT_REGISTER && e->identIndex == local) {
            *slot = copyExpr(value);
            return 1;
        }
        if (e->identClass == IDENT_CALL && e->call) {
            int32_t n = 0;
            forEachCallOperand(*e->call, [&](Expr** o) { n += replaceLocalReads(o, local, value); });
            return n;
        }
        return 0;
    }
    int32_t n = replaceLocalReads(&e->lhs, local, value) + replaceLocalReads(&e->rhs, local, value) +
                replaceLocalReads(&e->operand, local, value);
    // (x - c) + c, as a value brought in meets the constant that undoes it
    // (an address computed in steps): x.
    auto intConst = [](const Expr* c) {
        return c && c->kind == EXPR_IDENT && c->identClass == IDENT_CONSTANT && !c->isFloatConst;
    };
    const Expr* in = e->lhs;
    if (n && e->kind == EXPR_BINARY && e->op == OP_PLUS && intConst(e->rhs) && in && in->kind == EXPR_BINARY &&
        in->lhs && intConst(in->rhs) &&
        ((in->op == OP_MINUS && in->rhs->value == e->rhs->value) ||
         (in->op == OP_PLUS && static_cast<uint32_t>(in->rhs->value) + static_cast<uint32_t>(e->rhs->value) == 0)))
        *slot = in->lhs;
    return n;
}
