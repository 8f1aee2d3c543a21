// Code addresses handed to imported functions as callbacks (window and
// dialog procedures, thread routines, timer and enumeration callbacks)
// become procedures of their own after the main parse: the late procedures.
#pragma once
#include <cstdint>

#include "frontend/call_graph.h"
#include "frontend/proc.h"

struct PendingCall {
    uint32_t address;
    int32_t type;       // return type code, 6 when none is given
    char name[33];      // the callback type, whose prototype the procedure gets
    uint8_t done;
    uint8_t duplicate;  // another entry had the same address when this one was added
};

// Looks at the arguments of a call of the imported function `import` (the
// CALL at callIndex of caller) and records every code address passed for a
// callback parameter, directly or in a function-pointer member of a
// structure passed by address.
void recordCallbacks(Proc* caller, int32_t callIndex, const Proc* import);

void addPendingCall(uint32_t address, int32_t type, const char* typeName);

// Turns the pending calls into procedures of lateProcList: each is parsed,
// named and given its callback type's prototype. What a late procedure
// calls joins procList. The analysis passes run over both lists afterwards.
void createLateProcedures(CallGraphNode* root);
