/*
 * Turns the instruction records of one procedure into an assembly listing, appended either to a
 * string in memory or to the listing file. A ProcLister works on its own copy of the records: it
 * settles which records stand in for others, then turns jump addresses into record indexes, then
 * prints the records in order. Each line is laid out in a WorkLine, whose fields have fixed
 * columns and move right when text runs long. The operand formatters supply the text for those
 * fields. Label numbers come from a counter in gRun, so they run on from one procedure to the
 * next.
 */
#include "project/project_apply.h"
#include "backend/listing_writer.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "controlflow/bind_jumps.h"
#include "frontend/decoder.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "image/pe_image.h"
#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"

namespace {

// Each ten characters but the last: the operand text after it lines up.
const char* const sizeKeywords[6] = {"dword ptr ", "byte ptr  ", "word ptr  ", "qword ptr ", "tbyte ptr ", "xmmword ptr "};

// Gives the row of sizeKeywords. The order of the tests matters: FloatOp with ByteOp must be
// caught before plain ByteOp, and ByteOp must win over WordOp because formatSecondOperand adds
// ByteOp to flags that may already hold WordOp. No size flag at all means a dword.
int sizeIndex(uint32_t flags) {
    if (flags & XmmwordOp) return 5;
    if ((flags & FloatOp) && (flags & ByteOp)) return 4;  // the x87 80-bit forms
    if (flags & ByteOp) return 1;
    if (flags & WordOp) return 2;
    if (flags & QwordOp) return 3;
    return 0;
}

// Register 32 (the parser's scratch register) has always printed as "tmp".
std::string regText(uint32_t reg) {
    if (reg == R_DMY) return "tmp";
    // Register 0 stands for "no register" and gives empty text, as does a number past the table.
    // formatOperandText relies on this when it asks for a base or index that is absent.
    if (reg > 0 && reg < REGISTER_COUNT) return regNames[reg];
    return "";
}

std::string hexLower(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Indexed by the interrupt number less 20h, so it covers 20h to 2Eh. The entry for 21h is empty
// because intComment names that interrupt by its function number instead.
const char* const interruptNames[15] = {
    "Exit", "", "Terminate handler address", "Ctrl-C handler address", "Critical-error handler address",
    "Absolute disk read", "Absolute disk write", "Terminate and stay resident", "Reserved", "Reserved",
    "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
};

// Indexed by the DOS function number. The size 6Dh is also the bound intComment tests before it
// reads an entry, so the two must change together.
const char* const dosFunctionNames[0x6D] = {
    "Terminate process", "Character input with echo", "Character output", "Auxiliary input",      // 00-03
    "Auxiliary output", "Printer output", "Direct console i/o", "Unfiltered char i w/o echo",     // 04-07
    "Character input without echo", "Display string", "Buffered keyboard input",                  // 08-0A
    "Check input status", "Flush input buffer and then input", "Disk reset", "Select disk",       // 0B-0E
    "Open file", "Close file", "Find first file", "Find next file", "Delete file",               // 0F-13
    "Sequential read", "Sequential write", "Create file", "Rename file", "Reserved",              // 14-18
    "Get current disk", "Set DTA address", "Get default drive data", "Get drive data",          // 19-1C
    "Reserved", "Reserved", "Reserved", "Reserved",                                              // 1D-20
    "Random read", "Random write", "Get file size", "Set relative record number",                // 21-24
    "Set interrupt vector", "Create new PSP", "Random block read", "Random block write",         // 25-28
    "Parse filename", "Get date", "Set date", "Get time", "Set time", "Set verify flag",         // 29-2E
    "Get DTA address", "Get MSDOS version number", "Terminate and stay resident", "Reserved",    // 2F-32
    "Get or set break flag", "Reserved", "Get interrupt vector", "Get drive allocation info",    // 33-36
    "Reserved", "Get or set country info", "Create directory", "Delete directory",              // 37-3A
    "Set current directory", "Create file", "Open file", "Close file", "Read file or device",   // 3B-3F
    "Write file or device", "Delete file", "Set file pointer", "Get or set file attributes",    // 40-43
    "IOCTL (i/o control)", "Duplicate handle", "Redirect handle", "Get current directory",      // 44-47
    "Alloate memory block", "Release memory block", "Resize memory block",                      // 48-4A
    "Execute program (exec)", "Terminate process with return code", "Get return code",          // 4B-4D
    "Find first file", "Find next file", "Reserved", "Reserved", "Reserved", "Reserved",        // 4E-53
    "Get verify flag", "Reserved", "Rename file", "Get or set file date & time",                // 54-57
    "Get or set allocation strategy", "Get extended error information", "Create temporary file", // 58-5A
    "Create new file", "Lock or unlock file region", "Reserved", "Get machine name",            // 5B-5E
    "Device redirection", "Reserved", "Reserved", "Get PSP address", "Get DBCS lead byte table", // 5F-63
    "Reserved", "Get extended country information", "Get or set code page", "Set handle count",  // 64-67
    "Commit file", "Reserved", "Reserved", "Reserved", "Extended open file",                     // 68-6C
};

// The work line: fields go to fixed columns, left to right. A field may fill
// the spaces an earlier one left, but never its text: when a field would
// land on text already written (a ten-byte instruction, a five-digit label),
// it and every field after it move right by what it needs. `end` is where
// the text stops.
struct WorkLine {
    std::string buf = std::string(200, ' ');
    // Only a starting value: listInstruction sets it to the end of the mnemonic before the
    // operands are written.
    size_t end = 99;
    size_t used = 0;   // just past the last character of field text written
    size_t shift = 0;  // how far the fields have moved right so far

    // Writes s at nominal column col (leading spaces of s are padding that
    // may lie over earlier spaces) and returns the column s starts at. A
    // separate field keeps one space from the text before it; a joined one
    // (a suffix of the mnemonic, a comment appended) may touch it.
    size_t put(size_t col, const std::string& s, bool separate = true) {
        size_t lead = s.find_first_not_of(' ');
        if (lead == std::string::npos) lead = s.size();
        size_t start = col + shift;
        if (lead < s.size() && used > 0) {
            size_t earliest = used + (separate ? 1 : 0);
            // Example: a ten-byte instruction fills columns 0 to 19, so used is 20. A label meant
            // for column 15 may start at 21 at the earliest, so shift becomes 6, and the mnemonic
            // meant for column 20 then goes to 26.
            if (start + lead < earliest) {
                shift += earliest - (start + lead);
                start = earliest - lead;
            }
        }
        if (start + s.size() > buf.size()) buf.resize(start + s.size(), ' ');
        // The padding is not written: it would blank what lies under it.
        buf.replace(start + lead, s.size() - lead, s, lead, std::string::npos);
        // Trailing blanks do not count as used. A following field may therefore lie over them and
        // is not pushed right for their sake.
        size_t last = s.find_last_not_of(' ');
        if (last != std::string::npos) used = std::max(used, start + last + 1);
        return start;
    }
    // Writes s at col and ends the text right after it.
    void putEnd(size_t col, const std::string& s, bool separate = true) {
        size_t start = put(col, s, separate);
        end = start + s.size();
    }
    // Continues the text where it ends now.
    void append(const std::string& s) {
        if (end + s.size() > buf.size()) buf.resize(end + s.size(), ' ');
        buf.replace(end, s.size(), s);
        end += s.size();
        size_t last = s.find_last_not_of(' ');
        if (last != std::string::npos) used = std::max(used, end - s.size() + last + 1);
    }
    // Spaces up to nominal column col, moved like the fields are.
    void padTo(size_t col) {
        // Takes whichever is further right: the moved column or one space past the last text. Text
        // already written is thus never cut, even when end has to move back over trailing blanks.
        size_t at = std::max(col + shift, used + 1);
        if (at > buf.size()) buf.resize(at, ' ');
        if (end < at) std::fill(buf.begin() + static_cast<std::ptrdiff_t>(end), buf.begin() + static_cast<std::ptrdiff_t>(at), ' ');
        end = at;
    }
    std::string text() const { return buf.substr(0, end); }
};

// Nominal columns, before any shift. The 15 columns before the label hold seven bytes at two
// digits each and a space; an eighth byte already moves the fields after it.
constexpr size_t COL_BYTES = 0, COL_LABEL = 15, COL_MNEMONIC = 20, COL_OPERAND = 30, COL_COMMENT = 60;

bool isStringForm(int32_t op) {
    switch (op) {
        case OP_CMPS: case OP_REPNE_CMPS: case OP_REPE_CMPS: case OP_INS: case OP_REP_INS:
        case OP_LODS: case OP_REP_LODS: case OP_MOVS: case OP_REP_MOVS: case OP_OUTS: case OP_REP_OUTS:
        case OP_SCAS: case OP_REPNE_SCAS: case OP_REPE_SCAS: case OP_STOS: case OP_REP_STOS:
            return true;
        default:
            return false;
    }
}

// Lists one procedure. It edits flags and immediates as it goes, which is why it holds the records
// by value: the procedure's own records keep their jump addresses. Only a record reached through
// listAliasTarget is written to directly.
class ProcLister {
public:
    explicit ProcLister(const Proc& proc) : copy_(proc.icodes.items, proc.icodes.items + proc.icodes.count) {
        labelNumbers_.assign(copy_.size(), 0);
        // Must run before bindJumps, which reads listedAs_ to send a label to the record that is
        // really printed.
        findRetainedOriginals();
        bindJumps();
    }

    std::string text(const char* name) {
        out_ = "\t\tBeginProc " + std::string(name) + " \n";
        for (size_t i = 0; i < copy_.size(); ++i) listInstruction(static_cast<int32_t>(i));
        out_ += "\n\t\tEndProc " + std::string(name) + " \n\n";
        return out_;
    }

private:
    std::vector<Icode> copy_;
    std::vector<int32_t> labelNumbers_;
    // For a synthetic record that stands for an instruction the procedure
    // still holds (the MOV that replaces a POP of a pushed constant keeps the
    // POP, dropped, beside it): the index of that instruction; else -1. Such
    // a record is not listed, so every instruction appears once.
    std::vector<int32_t> listedAs_;
    std::string out_;

    void findRetainedOriginals() {
        listedAs_.assign(copy_.size(), -1);
        std::unordered_map<uint32_t, int32_t> decoded;  // address -> first decoded record there
        // emplace keeps the first entry for an address, so when several decoded records share one,
        // the earliest is the one that gets listed.
        for (size_t j = 0; j < copy_.size(); ++j)
            if (!(copy_[j].flags & (Synthetic | NoCode))) decoded.emplace(copy_[j].address, static_cast<int32_t>(j));
        for (size_t i = 0; i < copy_.size(); ++i) {
            const Icode& r = copy_[i];
            if (!(r.flags & Synthetic) || !r.listAlias || !r.listAliasTarget) continue;
            auto at = decoded.find(r.listAliasTarget->address);
            if (at == decoded.end()) continue;
            Icode& kept = copy_[static_cast<size_t>(at->second)];
            kept.flags |= r.flags & (JumpTarget | CaseTarget);
            if (r.flags & CaseTarget) kept.caseCount = r.caseCount;
            listedAs_[i] = at->second;
        }
    }

    // Replaces the address in each direct jump by the index of the record it leads to. Example: a
    // jump to 401020h, where record 7 is the first one at that address, gets immediate 7 and
    // record 7 is marked JumpTarget. All of this must be done before printing, since a backward
    // jump marks a line that comes earlier than itself.
    void bindJumps() {
        for (Icode& r : copy_) {
            // ListingBackJump says that the immediate is already an index. Searching for it again
            // would take the index for an address.
            if (!(r.flags & HasImmediate) || (r.flags & ListingBackJump) || !isJumpOpcode(r.opcode)) continue;
            bool found = false;
            for (size_t t = 0; t < copy_.size(); ++t) {
                if (copy_[t].address == static_cast<uint32_t>(r.immediate)) {
                    // A synthetic instruction the listing leaves out (the
                    // dividend copy before a division) passes its label on
                    // to the next listed one.
                    while (t + 1 < copy_.size() && unlisted(copy_[t])) ++t;
                    if (listedAs_[t] >= 0) t = static_cast<size_t>(listedAs_[t]);
                    r.immediate = static_cast<int32_t>(t);
                    copy_[t].flags |= JumpTarget;
                    r.flags |= ListingBackJump;
                    found = true;
                    break;
                }
            }
            // The immediate is still an address here, and NoLabel makes operands print it as a hex
            // number.
            if (!found) r.flags |= NoLabel;
        }
    }

    // Has to agree with the test in listInstruction that drops synthetic records. If the two
    // differ, a jump can name a label that no line carries. A synthetic JMP stays listed because
    // it shows where control goes.
    static bool unlisted(const Icode& r) {
        return (gRun.optionFlags & OPT_LISTING) && (r.flags & Synthetic) && !r.listAlias && r.opcode != OP_JMP;
    }

    // Numbers are given on first use, in printing order: a forward jump numbers its target before
    // the target's own line appears. Zero means "no number yet", so the counter is raised before
    // it is read.
    int32_t labelOf(int32_t i) {
        if (labelNumbers_[i] == 0) labelNumbers_[i] = ++gRun.labelCounter;
        return labelNumbers_[i];
    }

    std::string labelText(int32_t i) { return "L" + std::to_string(labelOf(i)); }

    // Prints record i, or nothing when another record is listed in its place, when it has no code,
    // or when the listing option leaves synthetic records out.
    void listInstruction(int32_t i) {
        if (listedAs_[i] >= 0) return;
        const Icode* r = &copy_[i];
        if (r->listAlias && r->listAliasTarget) {
            // From here on r is the original instruction, so the mark has to be copied to it or
            // the label test below would miss it. The label still uses i, the index that bindJumps
            // stored in the jumps.
            if (r->flags & JumpTarget) r->listAliasTarget->flags |= JumpTarget;
            r = r->listAliasTarget;
        }
        if (r->flags & NoCode) return;
        if ((gRun.optionFlags & OPT_LISTING) && (r->flags & Synthetic) && r->opcode != OP_JMP) return;

        WorkLine line;
        if (r->flags & (JumpTarget | CaseTarget)) out_ += "\n";
        if (!(r->flags & Synthetic)) line.put(COL_BYTES, instructionBytes(*r) + " ");
        if (r->flags & JumpTarget) line.put(COL_LABEL, labelText(i) + ":");
        int32_t op = r->opcode;
        if (op == OP_CDQ && (r->flags & ByteOp)) op = OP_CBW;
        std::string mnemonic = op >= 0 && op < OPCODE_COUNT ? opcodeNames[op] : "???";
        // 99h is CDQ, or CWD with an operand-size prefix; 98h CWDE, or CBW.
        if (r->opcode == OP_CDQ)
            mnemonic = (r->flags & ImplicitDst) ? ((r->flags & WordOp) ? "CWD" : "CDQ") : ((r->flags & (WordOp | ByteOp)) ? "CBW" : "CWDE");
        // e: the column of the space after the mnemonic, before any move.
        size_t e = COL_MNEMONIC + mnemonic.size();
        // The trailing space is written but not counted in end, so an instruction without operands
        // ends right after its mnemonic. The nominal column e is passed on because put adds the
        // shift itself.
        line.end = line.put(COL_MNEMONIC, mnemonic + " ") + mnemonic.size();
        operands(line, *r, op, e);

        // Synthetic is in this list although it has no text here: the padding brings the
        // ";Synthetic inst" appended further down to the comment column.
        if (r->flags & (Synthetic | SwitchJump | CaseTarget | Terminates | ImpureOperand | SegConstant)) {
            line.padTo(COL_COMMENT);
            if (r->flags & CaseTarget) line.append(";Case l" + std::to_string(r->caseCount));
            if (r->flags & SwitchJump) line.append(";Switch ");
            if (r->flags & ImpureOperand) line.append(";Impure operand ");
            if (r->flags & SegConstant) line.append(";Segment constant");
            if (r->flags & Terminates) line.append(";Exit to DOS");
        }
        // An indexed jump through memory the parser could not read as a
        // table: its path ends here, and the reader is told why.
        const Operand& target = r->dst.isMemory ? r->dst : r->src;
        if (op == OP_JMP && target.isMemory && target.index && !(r->flags & SwitchJump)) {
            line.padTo(COL_COMMENT);
            line.append(";Jump table not read: the path ends here");
        }
        // For nearly every interrupt this text ends in a newline, and the line gets its own as
        // well, so an empty line follows it in the listing.
        if (op == OP_INT) line.append(intComment(*r));
        // What the user noted at this instruction (the project file).
        if (const std::string* note = (r->flags & Synthetic) ? nullptr : userComment(r->address)) {
            line.padTo(COL_COMMENT);
            line.append(";" + *note);
        }

        // Both forms of the head are eleven characters wide for indexes below 1000 and addresses
        // of up to six digits, which keeps the columns aligned. Example: record 5 at 401000h gives
        // "005 401000 ". The index counts all records, so a gap in the numbers shows that some
        // were not listed.
        char head[32];
        if (r->flags & Synthetic) {
            line.append(";Synthetic inst");
            std::snprintf(head, sizeof head, "%03ld        ", static_cast<long>(i));
        } else {
            std::snprintf(head, sizeof head, "%03ld %06lX ", static_cast<long>(i), static_cast<unsigned long>(r->address));
        }
        out_ += head + line.text() + "\n";
    }

    // Two hex digits per byte, side by side.
    static std::string instructionBytes(const Icode& r) {
        std::string s;
        // Without an image the view is empty and no bytes are printed. The loop also stops where
        // the image's code ends, even if numBytes is larger.
        ByteView code = gRun.image ? gRun.image->codeAt(r.address) : ByteView{};
        for (uint32_t k = 0; k < r.numBytes && code.has(k, 1); ++k) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", code.data[k]);
            s += hex;
        }
        return s;
    }

    // Writes the operand field for the opcode. Text from formatOperand starts with ten blanks and
    // goes to column O; text without them goes to O + 10, so both begin in the same place.
    void operands(WorkLine& line, const Icode& r, int32_t op, size_t e) {
        const size_t O = COL_OPERAND;
        uint32_t f = r.flags;
        switch (op) {
            case OP_ADC: case OP_ADD: case OP_AND: case OP_CMP: case OP_DIV: case OP_IDIV: case OP_IMUL:
            case OP_LEA: case OP_MOV: case OP_MUL: case OP_OR: case OP_SBB: case OP_SUB: case OP_TEST:
            case OP_XCHG: case OP_XOR: case OP_MOD: case OP_MOVZX: case OP_MOVSX:
                // The first operand gets a size keyword only if it is memory and the other operand
                // is an immediate. With a register as the other operand, the register's name
                // already tells the size.
                line.putEnd(O, formatOperand(f, r.dst) + formatSecondOperand(r));
                return;
            case OP_RCL: case OP_RCR: case OP_ROL: case OP_ROR: case OP_SAR: case OP_SHL: case OP_SHR:
                // HasImmediate is forced on for the first operand to make a memory operand state
                // its size, since a count or cl says nothing about it. The real flag then decides
                // between the count and cl.
                line.putEnd(O, formatOperand(f | HasImmediate, r.dst) + ((f & HasImmediate) ? formatSecondOperand(r) : ", cl"));
                return;
            case OP_DEC: case OP_INC: case OP_NEG: case OP_NOT: case OP_POP:
                line.putEnd(O, formatOperand(f | HasImmediate, r.dst));
                return;
            case OP_PUSH:
                if (f & HasImmediate) line.putEnd(O + 10, formatHex(static_cast<uint32_t>(r.immediate)));
                else line.putEnd(O, formatOperand(f | HasImmediate, r.dst));
                return;
            case OP_BOUND:
                line.putEnd(O, formatOperand(f, r.dst) + formatSecondOperand(r));
                return;
            case OP_LDS: case OP_LES:
                line.putEnd(O, formatOperand(f, r.dst) + ", dword ptr" + formatSecondOperand(r).substr(1));
                return;
            case OP_CALL: case OP_CALLF:
                // The callee's name is used for a direct call and for a call through a fixed
                // memory address. A call through a register or an indexed slot shows its operand
                // even when the callee is known.
                if (r.callee && ((f & HasImmediate) || (r.dst.isMemory && !r.dst.base && !r.dst.index)))
                    line.putEnd(O, std::string(10, ' ') + r.callee->name);
                else
                    line.putEnd(O, formatOperand(f, r.dst));
                return;
            case OP_ENTER:
                line.putEnd(O + 10, formatHex(static_cast<uint32_t>(r.dst.off)) + ", " + formatHex(static_cast<uint32_t>(r.immediate)));
                return;
            case OP_INT: case OP_RET: case OP_RETF:
                if (f & HasImmediate) line.putEnd(O + 10, formatHex(static_cast<uint32_t>(r.immediate)));
                return;
            case OP_XLAT:
                // The operand is written only when a segment register is recorded.
                if (r.src.seg) line.putEnd(e + 1, "byte ptr  " + regText(r.src.seg) + ":[bx]");
                return;
            case OP_IN:
                line.putEnd(O + 10, std::string((f & ByteOp) ? "al, " : "ax, ") +
                                        ((f & HasImmediate) ? formatHex(static_cast<uint32_t>(r.immediate)) : "dx"));
                return;
            case OP_OUT:
                line.putEnd(O + 10, ((f & HasImmediate) ? formatHex(static_cast<uint32_t>(r.immediate)) : std::string("dx")) +
                                        ((f & ByteOp) ? ", al" : ", ax"));
                return;
            case OP_ESC:
                // No operand text: the line is filled with blanks up to column 99, or further when
                // fields have moved.
                line.end = std::max(99 + line.shift, line.used);
                return;
            case OP_FUNSUPPORTED:
                line.putEnd(O, "???");
                return;
            case OP_UNKNOWN:
                line.putEnd(O + 10, instructionBytesAsData(r));
                return;
            default:
                break;
        }
        // Depends on the order of the opcode list: whatever follows OP_FNSTCW and is not a float
        // opcode is formatted by laterOperands. Reordering the list changes which branch an opcode
        // takes.
        if (op > OP_FNSTCW && !isFloatOpcode(op)) {
            line.putEnd(O, laterOperands(r));
            return;
        }
        if (op >= OP_SETO && op <= OP_SETNLE) {
            line.putEnd(O, formatOperand(f | HasImmediate, r.dst));
        } else if (isJumpOpcode(op)) {
            // Tested before HasImmediate because an unbound jump has both flags, and its immediate
            // is an address that must not be used as an index.
            if (f & NoLabel) {
                line.putEnd(O + 10, formatHex(static_cast<uint32_t>(r.immediate)));
            } else if (f & HasImmediate) {
                int32_t t = r.immediate;
                // Jumps bound by this class are always in range. A record that arrived with
                // ListingBackJump already set was not checked here, so its immediate is tested
                // before it indexes copy_.
                if (t < 0 || t >= static_cast<int32_t>(copy_.size())) {
                    line.putEnd(O + 10, formatHex(static_cast<uint32_t>(t)));
                } else if (op == OP_JMPF) {
                    line.putEnd(O, " far ptr " + labelText(t));
                } else {
                    line.putEnd(O + 10, labelText(t));
                }
            } else if (op == OP_JMPF) {
                line.putEnd(O - 1, "dword ptr" + formatSecondOperand(r).substr(1));
            } else {
                // Only HasImmediate is passed, so a memory target reads "dword ptr" whatever size
                // flags the record has.
                line.putEnd(O, formatOperand(HasImmediate, r.src));
            }
        } else if (isStringForm(op)) {
            // Without a segment register the operands are implied and the size becomes a suffix of
            // the mnemonic. It is written at e as a joined field, so it touches the name; a
            // separate field would be pushed one column right.
            if (!r.src.seg) {
                // The operand size is the instruction's: rep movsd copies dwords.
                line.putEnd(e, (f & ByteOp) ? "B" : (f & WordOp) ? "W" : "D", false);
                return;
            }
            bool outs = op == OP_OUTS || op == OP_REP_OUTS;
            bool lods = op == OP_LODS || op == OP_REP_LODS;
            std::string seg = regText(r.src.seg);
            if (outs) line.putEnd(O + 10, std::string("dx, ") + sizeKeywords[sizeIndex(f)] + seg);
            else if (lods) line.putEnd(e + 1, sizeKeywords[sizeIndex(f)] + seg);
            else line.putEnd(e + 1, std::string(sizeKeywords[sizeIndex(f)]) + "es:[di], " + seg);
            // Completes all three forms above, each of which ends in the name of the source
            // segment.
            line.append(":[si]");
        } else if (isFloatOpcode(op)) {
            auto isStack = [](uint8_t reg) { return reg >= R_ST0 && reg <= R_ST7; };
            // With a stack register as the source, only the destination is named. If the
            // destination is the stack register, or the instruction moves a status or control
            // word, the source is named instead.
            if (isStack(r.src.regi)) line.putEnd(O, formatOperand(f, r.dst));
            else if (isStack(r.dst.regi) || op == OP_FNSTSW || op == OP_FSTSW || op == OP_FLDCW || op == OP_FNSTCW)
                line.putEnd(O, formatSecondOperand(r));
            else line.end = std::max(99 + line.shift, line.used);
        }
    }
};

}  // namespace

// Assembler style: numbers up to 9 stand bare, larger ones end in h. Both formats start with a 0
// that is skipped when a decimal digit follows: 5 gives "5", 16 gives "10h", 10 gives "0Ah" and
// 255 gives "0FFh".
std::string formatHex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, value > 9 ? "0%Xh" : "0%X", value);
    // The leading 0 only guards a hex letter.
    if (buf[1] >= '0' && buf[1] <= '9') return buf + 1;
    return buf;
}

// Gives the bare operand without padding. A register is returned without its segment prefix;
// displacements inside brackets are in 0x form, unlike the immediates that formatHex writes.
std::string formatOperandText(const Operand& op, uint32_t flags, bool withKeyword) {
    std::string s = op.seg ? regText(op.seg) + ":" : "";
    if (!op.isMemory) {
        if (op.regi) return regText(op.regi);
        return s + "[" + formatHex(static_cast<uint32_t>(op.off)) + "]";
    }
    int32_t D = op.hasAltOff ? op.altOff : op.off;
    // Negated as unsigned, so the lowest int, which has no positive counterpart, still gives
    // 0x80000000. An offset of -8 prints as " - 0x8".
    uint32_t d = D < 0 ? 0u - static_cast<uint32_t>(D) : static_cast<uint32_t>(D);
    std::string sign = D < 0 ? " - " : " + ";
    std::string B = regText(op.base), I = regText(op.index);
    std::string k = hexLower(op.scale);
    std::string inner;
    bool ok = true;
    // A scale of 1 is not printed. With scale 4, base eax, index ecx and offset 16 the branch
    // below gives "eax + ecx*0x4 + 0x10". Scale 1 with neither register falls through to the last
    // branch as an absolute address.
    if (op.scale == 1 && (op.base || op.index)) {
        if (op.base && op.index) inner = B + " + " + I;
        else inner = op.base ? B : I;
        if (D != 0) inner += sign + hexLower(d);
    } else if (op.scale == 2 || op.scale == 4 || op.scale == 8) {
        if (op.base && op.index) inner = B + " + " + I + "*" + k;
        else if (op.index) inner = I + "*" + k;
        else if (op.base) inner = B;
        else ok = false;  // a scaled operand with neither register prints nothing
        if (ok && D != 0) inner += sign + hexLower(d);
    } else {
        // No scale, or an absolute address: base and displacement only.
        if (D == 0) inner = op.base ? B : "0";
        else if (op.base) inner = B + sign + hexLower(d);
        else inner = (D < 0 ? "- " : "") + hexLower(d);
    }
    std::string keyword = withKeyword ? sizeKeywords[sizeIndex(flags)] : "";
    if (!ok) return keyword;
    return keyword + s + "[" + inner + "]";
}

std::string formatOperand(uint32_t flags, const Operand& op) {
    std::string s(10, ' ');
    // The keyword is added here, under this function's own condition, which is why
    // formatOperandText is asked to leave it out.
    if ((flags & HasImmediate) && op.isMemory) s += sizeKeywords[sizeIndex(flags)];
    return s + formatOperandText(op, flags, false);
}

// The operands of the instructions added after the original set, in the
// assembler's order: a memory operand always says its size, since a vector
// register beside it does not (movq [eax], xmm0 stores eight bytes).
std::string laterOperands(const Icode& r) {
    uint32_t f = r.flags;
    if (f & NoOperands) return "";
    std::string s = formatOperand(f | HasImmediate, r.dst);
    if (!(f & NoSrc)) s += ", " + formatOperandText(r.src, f, true);
    // An immediate comes last, after both registers or memory operands. The double shifts without
    // one take their count from cl.
    if (f & HasImmediate) s += ", " + formatHex(static_cast<uint32_t>(r.immediate));
    else if (r.opcode == OP_SHLD || r.opcode == OP_SHRD) s += ", cl";
    return s;
}

// Starts with ", " to follow a first operand. Float instructions get ten blanks instead, because
// operands() prints this text alone at column O for them.
std::string formatSecondOperand(const Icode& r) {
    std::string s = (r.flags & FloatOp) ? std::string(10, ' ') : ", ";
    // A source narrower than the destination, as in movzx eax, byte ptr [ecx], needs its own size:
    // ByteOp is added for the source text only.
    uint32_t srcFlags = r.flags | ((r.flags & SrcByteReg) ? ByteOp : 0);
    // The three-operand form, such as imul eax, ecx, 0Ah. It must come before the plain immediate
    // test, which would drop the source register.
    if (r.flags & SrcRegSource)
        return s + formatOperandText(r.src, srcFlags, true) + ", " + formatHex(static_cast<uint32_t>(r.immediate));
    if (r.flags & HasImmediate) return s + formatHex(static_cast<uint32_t>(r.immediate));
    if (r.flags & ImplicitSrc) return s + ((r.flags & WordOp) ? "dx:ax" : "edx:eax");
    return s + formatOperandText(r.src, srcFlags, true);
}

std::string intComment(const Icode& r) {
    uint32_t n = static_cast<uint32_t>(r.immediate);
    // The function number is kept in dst.off. Example: interrupt 21h with 4Ch there gives
    // "Terminate process with return code". Read as unsigned, a negative value is large and ends
    // up as "Reserved".
    uint32_t fn = static_cast<uint32_t>(r.dst.off);
    if (n == 0x21) return std::string("\t/* ") + (fn < 0x6D ? dosFunctionNames[fn] : "Reserved") + " */\n";
    if (n >= 0x20 && n <= 0x2E) return std::string("\t/* ") + interruptNames[n - 0x20] + " */\n";
    if (n == 0x2F) {
        switch (fn) {
            case 1: return "\t/* Print spooler */\n";
            case 2: return "\t/* Assign */\n";
            case 16: return "\t/* Share */\n";
            case 183: return "\t/* Append */\n";
            default: return "";
        }
    }
    return "\n";
}

// Each call builds a new lister and draws new label numbers, so asking twice for the same
// procedure gives the same lines with different labels.
std::string procListingText(const Proc& proc) {
    if (proc.icodes.count == 0) return "";
    return ProcLister(proc).text(proc.name);
}

void writeProcListing(Proc* proc) {
    if (proc->icodes.count == 0) return;
    // When a text buffer is set it takes the listing and no file is opened.
    if (gRun.listingText) {
        *gRun.listingText += procListingText(*proc);
        return;
    }
    const char* path = gRun.listingTempName ? gRun.listingTempName : gRun.listingName;
    // Opened for appending and closed again for each procedure, so the file holds the procedures
    // in the order of the calls.
    FILE* f = path ? std::fopen(path, "a+") : nullptr;
    if (!f) {
        fatalError(6, gRun.listingName);
        reportError(6, gRun.listingName ? gRun.listingName : "(no listing)");
        // Control must not come back from here: f is null and is written to below.
        stopRun(RunStatus::WriteFailed, std::string("cannot write the listing ") + (gRun.listingName ? gRun.listingName : ""));
    }
    std::string text = procListingText(*proc);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered text may fail to reach the disk only at that point.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) stopRun(RunStatus::WriteFailed, std::string("cannot write the listing ") + gRun.listingName);
}
