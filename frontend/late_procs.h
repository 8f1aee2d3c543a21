// Code addresses handed to imported functions as callbacks (window and
// dialog procedures, thread routines, timer and enumeration callbacks)
// become procedures of their own after the main parse: the late procedures.
#pragma once
#include <cstdint>

#include "frontend/call_graph.h"
#include "frontend/proc.h"

// Why a late procedure was made; kept in its Proc (lateReason).
enum LateReason : uint8_t {
    LATE_CALLBACK = 1,        // handed to an imported function for a callback parameter
    LATE_ENTRY,               // the startup code from the entry point, which calls main
    LATE_VTABLE,              // in a run of code addresses after a run-time type pointer
    LATE_TABLE,               // in a run of code addresses in data (dispatch tables)
    LATE_DATA_POINTER,        // a lone code address in initialised data
    LATE_STORED_POINTER,      // stored or loaded by an instruction (mov [m], offset f)
    LATE_PUSHED_POINTER,      // pushed as an argument (push offset f)
};
const char* lateReasonName(uint8_t reason);

struct PendingCall {
    uint32_t address;
    int32_t type;       // return type code, 6 when none is given
    char name[33];      // the callback type, whose prototype the procedure gets
    uint8_t done;
    uint8_t duplicate;  // another entry had the same address when this one was added
    uint8_t reason;     // LateReason
};

// Looks at the arguments of a call of the imported function `import` (the
// CALL at callIndex of caller) and records every code address passed for a
// callback parameter, directly or in a function-pointer member of a
// structure passed by address.
void recordCallbacks(Proc* caller, int32_t callIndex, const Proc* import);

void addPendingCall(uint32_t address, int32_t type, const char* typeName, uint8_t reason = LATE_CALLBACK);

// Turns the pending calls into procedures of lateProcList: each is parsed,
// named and given its callback type's prototype. What a late procedure
// calls joins procList. The analysis passes run over both lists afterwards.
// Returns how many procedures it made.
int32_t createLateProcedures(CallGraphNode* root);
