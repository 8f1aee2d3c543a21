/*
 * Rewrites jump operands and case tables from code addresses to record indices, using one address
 * map for two passes over the records: the first flags the targets of immediate jumps, the second
 * stores the indices. It is meant to run once, since case entries are overwritten in place and a
 * second run would look indices up as addresses.
 */
#include "controlflow/bind_jumps.h"

#include <unordered_map>

#include "frontend/opcodes.h"
#include "frontend/proc.h"

// Relies on the numbering of the opcodes: both ranges must stay contiguous.
bool isJumpOpcode(int op) { return (op >= OP_JB && op <= OP_JMPF) || (op >= OP_LOOP && op <= OP_LOOPNE); }

int32_t bindJumpTargets(Proc* proc) {
    CIcodeRec& rec = proc->icodes;
    if (rec.count == 0) return 0;
    int32_t bound = 0;
    // The first record at each address, as a linear search from 0 finds it.
    std::unordered_map<uint32_t, int32_t> first;
    first.reserve(static_cast<size_t>(rec.count));
    // emplace keeps the existing entry, so of records 3 and 4 at one address, 3 is the target.
    for (int32_t i = 0; i < rec.count; ++i) first.emplace(rec.at(i)->address, i);
    auto lookup = [&](uint32_t address) {
        auto it = first.find(address);
        return it == first.end() ? -1 : it->second;
    };
    for (int32_t i = 0; i < rec.count; ++i) {
        Icode* r = rec.at(i);
        if (!(r->flags & HasImmediate) || !isJumpOpcode(r->opcode)) continue;
        int32_t t = lookup(static_cast<uint32_t>(r->immediate));
        if (t >= 0) rec.at(t)->flags |= JumpTarget;
    }
    for (int32_t i = 0; i < rec.count; ++i) {
        Icode* r = rec.at(i);
        if (!isJumpOpcode(r->opcode)) continue;
        if (r->flags & HasImmediate) {
            int32_t t = lookup(static_cast<uint32_t>(r->immediate));
            if (t >= 0) {
                r->target = t;
                ++bound;
            } else {
                r->flags |= NoLabel;
            }
        } else if ((r->flags & SwitchJump) && r->caseTable) {
            for (int32_t k = 0; k < r->caseCount; ++k) {
                int32_t t = lookup(static_cast<uint32_t>(r->caseTable[k]));
                if (t >= 0) {
                    // An entry with no matching record keeps its address and is not counted.
                    r->caseTable[k] = t;
                    ++bound;
                }
            }
        }
    }
    return bound;
}
