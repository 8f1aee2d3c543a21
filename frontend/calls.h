// Calls met by the parser: the callee's procedure is found or created,
// named, and (for the program's own code) parsed next.
#pragma once
#include <cstdint>

#include "frontend/call_graph.h"
#include "frontend/proc.h"

struct CallOutcome {
    Proc* callee = nullptr;       // the called procedure, when known
    Proc* parseCallee = nullptr;  // a new procedure the parser must parse now
};

// For the CALL at index of caller. Sets the CALL's callee and the call edge.
CallOutcome processCall(Proc* caller, int32_t index, CallGraphNode* root, const ParseState& state);

// A CALL or thunk JMP without an immediate target (icode); callIndex is the
// CALL in caller. Returns the procedure it reaches when that is known (an
// imported function), else null.
Proc* handleIndirectCall(CallGraphNode* root, Proc* caller, int32_t callIndex, const Icode& icode);

// The pseudo procedure of the function imported through slot (created on
// first use), or null when slot is not an import address table slot.
Proc* importProcForSlot(uint32_t slot);

// The procedure calls "malloc" and, after it, "_callnewh".
bool isOperatorNew(const Proc* proc);

// Whether a call of callee never comes back: the exit functions of the
// runtime and the system, or a procedure of the program with no RET.
bool callNeverReturns(const Proc* callee);
// A callee whose stack effect and parameters nothing says: an indirect
// call (null), a variable's target, or an import without a prototype.
bool conventionUnknown(const Proc* callee);
// Whether the POP at record pop (pop ecx right after a call, or after such
// pops) removes the call's arguments: a push ecx before it passed ecx, it
// did not save it.
bool popRemovesArguments(const CIcodeRec& rec, int32_t pop);

// A procedure's opening, instruction by instruction: registers saved
// before the procedure writes them, the frame pointer set, locals reserved
// and an exception frame built (push -1; push scope table; push handler;
// mov eax, fs:[0]; push eax; mov fs:[0], esp). What it pushes is the
// procedure's own, no callee's argument. Optimised code mixes other work
// in (push ebx; xor ebx, ebx; push esi): the opening ends at the first
// push of anything else, call, jump or other change of esp. Constants
// pushed before the frame pointer is set belong to it only once the
// exception frame's link follows (mov eax, fs:[0]).
struct FrameOpening {
    enum Step {
        Part,       // opens the frame: what was pushed so far is the procedure's own
        Other,      // other work in between, or a constant that may be the exception frame's
        Ended,      // the procedure's own work has begun
    };
    bool open = true;
    bool framePointer = false;
    RegSet written = 0;
    Step step(const Icode& r, const Icode& d);  // record r, d as decoded
};

// A runtime stack probe (_chkstk, _alloca_probe): called with the frame's
// size in eax before a large frame is made.
bool isStackProbe(const Proc* callee);
