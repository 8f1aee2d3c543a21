// Expression trees of high-level statements, the type table, the local
// identifier table, and the printer that turns a tree into C text.
//
// Nodes live in the run arena and are never released one by one: a tree
// is dropped by forgetting it. Nodes may be shared between two places of
// one statement (NEG x is x = (- x) with one node for x), so nothing ever
// rewrites a node in place for the sake of printing it.
#pragma once
#include <cstdint>
#include <string>

#include "ir/arena_array.h"
#include "ir/icode.h"

struct Proc;
struct CallSite;

enum ExprKind : uint8_t {
    EXPR_BINARY = 0,
    EXPR_NOT = 1,         // logical not
    EXPR_ADDRESS_OF = 2,
    EXPR_DEREF = 3,       // *(T*)(operand): T from derefType
    EXPR_IDENT = 4,
    EXPR_POST_INC = 5,
    EXPR_POST_DEC = 6,
    EXPR_PRE_INC = 7,
    EXPR_PRE_DEC = 8,
    EXPR_CAST = 9,        // (T)(operand): T from derefType
    EXPR_SELECT = 10,     // lhs ? rhs : operand
    EXPR_INDEX = 11,      // lhs[rhs]: lhs an array local
};

enum IdentClass : uint8_t {
    IDENT_MEMORY = 0,     // a global at an absolute address (memory-access table)
    IDENT_REGISTER = 1,   // local identifier table
    IDENT_STACK = 2,      // local identifier table
    IDENT_ARGUMENT = 3,   // the procedure's formals
    IDENT_REG_PAIR = 4,   // local identifier table
    IDENT_CONSTANT = 5,
    IDENT_ADDRESS = 6,    // a string or global address, held in identIndex
    IDENT_CALL = 7,
    IDENT_OTHER = 8,
    IDENT_PROCEDURE = 9,  // a procedure's address as a value, printed as its name
};

// Operator numbers of binary nodes; their texts carry the blanks around them.
enum ExprOp : uint8_t {
    OP_LE = 0, OP_LT, OP_EQ, OP_NE, OP_GT, OP_GE,
    OP_BITAND = 6, OP_BITOR, OP_BITXOR, OP_BITNOT,
    OP_PLUS = 10, OP_MINUS, OP_TIMES, OP_DIVIDE, OP_SHR_OP, OP_SHL_OP, OP_MODULO,
    OP_LOGAND = 17, OP_LOGOR = 18,
};
constexpr int EXPR_OP_COUNT = 19;
extern const char* const exprOpText[EXPR_OP_COUNT];

// High-level type codes. The name table is indexed by the code.
enum TypeCode : int32_t {
    TYPE_UNKNOWN = 0, TYPE_BOOL, TYPE_CONST, TYPE_VOID, TYPE_CHAR, TYPE_SHORT, TYPE_INT, TYPE_LONG,
    TYPE_FLOAT = 8, TYPE_DOUBLE, TYPE_INT64, TYPE_UCHAR, TYPE_USHORT, TYPE_UINT, TYPE_ULONG,
    TYPE_FLOAT_DUMMY = 15, TYPE_DOUBLE_DUMMY, TYPE_UINT64, TYPE_BYTE, TYPE_WORD, TYPE_DWORD,
    TYPE_VOID_PTR = 21, TYPE_CHAR_PTR, TYPE_SHORT_PTR, TYPE_INT_PTR, TYPE_LONG_PTR, TYPE_FLOAT_PTR,
    TYPE_DOUBLE_PTR, TYPE_INT64_PTR, TYPE_UCHAR_PTR, TYPE_USHORT_PTR, TYPE_UINT_PTR, TYPE_ULONG_PTR,
    TYPE_FLOAT_DUMMY_PTR, TYPE_DOUBLE_DUMMY_PTR, TYPE_UINT64_PTR, TYPE_BYTE_PTR, TYPE_WORD_PTR,
    TYPE_DWORD_PTR = 38,
    TYPE_CALL_TARGET = 39,  // a register holding a call target; no name
    TYPE_CLASS_BASE = 100,  // codes from here on are recovered classes
};
constexpr int TYPE_NAME_COUNT = 39;
extern const char* const typeNames[TYPE_NAME_COUNT];

inline bool isPointerType(int32_t t) { return t >= TYPE_VOID_PTR && t <= TYPE_DWORD_PTR; }
inline bool isClassType(int32_t t) { return t >= TYPE_CLASS_BASE; }
int32_t typeSize(int32_t type);
// The C name of a type code; "int" for codes the table does not name.
const char* typeName(int32_t type);

struct Expr {
    ExprKind kind;
    IdentClass identClass;  // identifier
    ExprOp op;           // binary: operator
    uint8_t byAddress;
    uint8_t regSize;     // register identifier: 0 byte, 1 word, 2 dword
    uint8_t constSize;   // constant: its size; address: ADDRESS_WIDE_TEXT for UTF-16 text; global: the bytes this access moves (0: all)
    uint8_t isFloatConst;
    uint8_t hexConst;    // a bit mask: printed in hexadecimal whatever its value
    Expr* operand;       // unary kinds, dereference, cast: the operand; select: the false value
    Expr* lhs;           // binary (may be absent); select: the condition
    Expr* rhs;           // binary; select: the true value
    // What an identifier of one class alone carries, the class saying which,
    // or a cast its type's name.
    union {
        double fconst;            // floating constant
        const char* argTypeName;  // argument: the formal's type name (held by the formal)
        CallSite* call;           // call: the call whose result it is
        Proc* proc;               // procedure: the procedure whose address it is
        const char* castName;     // cast: the declared type it converts to, where a prototype names it
    };
    int32_t argType;
    int32_t identIndex;  // identifier: table index; class 6 the address
    int32_t value;       // integer constant
    int32_t derefType;   // dereference and cast: the type read or converted to
};

// Local identifier table entry (registers, stack locals, register pairs).
enum LocalKind : uint8_t { LOCAL_STACK = 0, LOCAL_REGISTER = 1, LOCAL_PAIR = 2 };

struct LocalIdent {
    char name[64];
    char typeName[32];
    int32_t type;
    int32_t stackOffset;
    int32_t classId;
    int32_t arrayLen;  // a stack array: its element count (its type is the element's), rows when two-dimensional
    int32_t arrayColumns;  // a two-dimensional array: elements per row; 0 otherwise
    int16_t pairHigh, pairLow;
    LocalKind kind;
    uint8_t addressTaken;
    uint8_t reg;
    uint8_t pairTag;
    uint8_t isObject;
};

using LocalTable = ArenaArray<LocalIdent>;

enum : uint8_t { MEMBER_FIELD = 1, MEMBER_THIS = 2 };

// A global the procedure reads or writes at an absolute address.
struct MemAccess {
    uint32_t offset;  // the address
    int32_t size;     // bytes of the widest access
    int32_t type;
    uint8_t isGlobal;
    uint8_t inArray;       // an element of a global array: the name is the element's
    uint8_t isMember;      // not a global: a member through this (MEMBER_FIELD) or this itself (MEMBER_THIS)
    uint8_t isTable;       // bytes found only by their address (no access names a type): gData_0x...
    int32_t arrayLen;      // the array itself: its element count, rows when two-dimensional
    int32_t arrayColumns;  // elements per row of a two-dimensional array
    char name[64];
};

// Makers; every node comes zero-filled from the run arena.
Expr* newExpr();
// An identifier of the class, standing for the table entry (or value) index.
Expr* identNode(IdentClass identClass, int32_t index);
Expr* binaryExpr(Expr* lhs, Expr* rhs, ExprOp op);
Expr* unaryExpr(ExprKind kind, Expr* operand);
Expr* castExpr(int32_t type, Expr* operand);
Expr* derefExpr(int32_t type, Expr* address);
Expr* selectExpr(Expr* cond, Expr* ifTrue, Expr* ifFalse);
Expr* indexExpr(Expr* array, Expr* index);
Expr* constExpr(int32_t value, int32_t size);
// The value of an integer constant, or of a sum, difference or product of
// them (a block copy's ecx * 4); false for anything else.
bool constantOf(const Expr* e, int64_t& value);
Expr* maskExpr(uint32_t mask);
Expr* floatConstExpr(double value, int32_t size);
Expr* regIdentExpr(uint32_t reg, Proc* proc);
Expr* stackIdentExpr(Proc* proc, int32_t offset, int32_t type);
// A local of the procedure's own that no instruction addresses (its offset
// is far above any frame), for a value a pass must keep.
Expr* temporaryIdentExpr(Proc* proc, int32_t type);
Expr* argIdentExpr(Proc* proc, int32_t offset);
// A global at an absolute address; its type follows the access size unless given.
Expr* globalIdentExpr(Proc* proc, uint32_t address, int32_t size, int32_t type = TYPE_UNKNOWN);
Expr* addressExpr(uint32_t address);
// A constant that is a procedure's address becomes that procedure, in place
// (value and size stay): it prints as the procedure's name.
void nameProcedureConstant(Expr* e, Proc* proc);
// The result of a call, as a value inside another expression.
Expr* callExpr(CallSite* call);

// Which operand of a record operandExpr reads.
enum OperandWhich : int32_t { OPND_SRC = 0, OPND_DST = 1, OPND_MULTIPLICAND = 2 };
// The expression of a record's operand (null when it has none). Register
// reads are entered in useRecord with the given access (3 enters nothing).
Expr* operandExpr(Icode& record, int32_t which, Proc* proc, Icode* useRecord, int32_t access);
// Whether memory operand o of r, accessed with `size` bytes, is the low
// byte or word of a frame slot that is an int elsewhere.
bool isNarrowPartOfLocal(const Icode& r, const Operand& o, const Proc* proc, int32_t size);
// A byte or word inside an int frame variable, above its low part; the
// store of value there as the variable's new value (the variable in
// *whole), or null when o is no such part.
bool isPartOfWiderLocal(const Icode& r, const Operand& o, const Proc* proc, int32_t size);
Expr* storeIntoWiderLocal(const Operand& o, Proc* proc, int32_t size, Expr* value, Expr** whole);
// Bytes an instruction's flags say it moves: 1, 2, 4 or 8.
int32_t operandSizeOf(uint32_t flags);
// Whether an x87 instruction's memory operand of `size` bytes is a float or
// a double: the integer loads, stores, arithmetic and compares read
// integers, and the control and status words are words.
bool realMemoryOperand(const Icode& r, int32_t size);
// The two int frame variables the halves of an eight-byte frame operand are
// when the program also uses its high word as a variable of its own (a
// 64-bit integer or a double written or read by words): the low word at the
// operand's place, the high one four bytes on.
bool qwordFrameHalves(const Operand& o, Proc* proc, Expr** low, Expr** high);
// The frame offset of a memory operand that is a frame variable; false for other operands.
bool frameSlotOffset(const Operand& o, const Proc* proc, int32_t* offset);

int32_t findOrAddRegIdent(LocalTable& table, int32_t type, uint32_t reg);
int32_t findOrAddStackIdent(LocalTable& table, int32_t type, int32_t offset);
int32_t findOrAddPairIdent(LocalTable& table, int32_t high, int32_t low, int32_t tag, int32_t type);

Expr* copyExpr(const Expr* e);
// The node alone, its children shared: a node changed for its place is a
// copy, as the original may stand elsewhere.
Expr* copyNode(const Expr* e);
// e with the given children: e itself when they are its own, else a copy.
Expr* withChildren(Expr* e, Expr* lhs, Expr* rhs, Expr* operand);
int32_t exprSize(const Expr* e, const Proc* proc);
int32_t exprType(const Expr* e, const Proc* proc);
// The negation of a condition, as a new tree; the given tree is unchanged.
Expr* invertCondition(const Expr* e);
// Whether two trees print the same way (same shape, same leaves).
bool sameExpr(const Expr* a, const Expr* b);
// The same, where two calls of one procedure with the same arguments are
// the same too: two evaluations of the trees do the same things.
bool sameComputation(const Expr* a, const Expr* b);

// The string at address in the image as a C literal with its quotes, or
// empty when no terminated string of printable text lies inside a section.
std::string readStringLiteral(uint32_t address);
// The same for UTF-16 text (L"..."), in any section; empty where the bytes
// are no such text.
std::string readWideStringLiteral(uint32_t address);
// constSize of an address identifier whose text is UTF-16: it prints as L"...".
constexpr uint8_t ADDRESS_WIDE_TEXT = 2;
std::string escapeChar(uint8_t c);

// What the printer needs besides the tree: the procedure's counter of
// generated names (null: the names are given already, the printer gives
// none) and where the declarations of register locals named for the first
// time go (may be null).
struct PrintContext {
    Proc* proc;
    int32_t* locCounter;
    std::string* decls;
};
std::string exprText(const Expr* e, const PrintContext& ctx);
// The name a register or stack local gets when first printed ("loc%ld").
const char* localName(LocalIdent& entry, const PrintContext& ctx);

// Registers an expression reads, as a register set (full registers of the
// register identifiers it holds).
RegSet registersRead(const Expr* e, const Proc* proc);
// Whether reading the expression reads memory (a dereference, a global, a
// stack local or argument) or calls a procedure.
bool readsMemory(const Expr* e);
bool containsCall(const Expr* e);
// Occurrences of the register identifier of local `local` in the tree.
int32_t countLocalReads(const Expr* e, int32_t local);
// Replaces every occurrence of that identifier below *slot by a copy of
// value; returns how many were replaced.
int32_t replaceLocalReads(Expr** slot, int32_t local, const Expr* value);
