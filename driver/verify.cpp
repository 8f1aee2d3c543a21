/*
 * Checks that a procedure's records, blocks, switch plans and code tree agree with one another,
 * and returns one line of text for each disagreement found. The records are examined first, then
 * the graph, the switches and the code tree, the last three only when the blocks are numbered. The
 * stages share the fault list and a current address, which each sets before it reports. After a
 * bad index or pointer a check mostly reports it and skips what would read through it.
 */
#include "driver/verify.h"

#include <cstdio>
#include <string>
#include <vector>

#include "controlflow/cfg.h"
#include "controlflow/code_tree.h"
#include "frontend/proc.h"
#include "ir/statement.h"

namespace {

// Deeper trees than any instruction sequence builds mean a cycle.
constexpr int32_t MAX_EXPR_DEPTH = 20000;
// A procedure with more faults than this reports only the first ones.
constexpr size_t MAX_REPORTED = 20;

// Made for one check of one procedure: it keeps a reference, so the procedure has to outlive it,
// and run() moves the faults out, so a second run would not start from the same state.
class Verifier {
public:
    explicit Verifier(const Proc& p) : p_(p) {}

    std::vector<std::string> run() {
        records();
        // Switches and code nodes name blocks by their position in dfsList, so neither can be
        // checked before that table exists.
        if (p_.dfsList) {
            graph();
            switches();
            if (p_.code) codeTree();
        }
        return std::move(faults_);
    }

private:
    const Proc& p_;
    std::vector<std::string> faults_;
    // Address put in front of the next fault. It stays until a stage sets it again, and is 0 where
    // no record is known.
    uint32_t at_ = 0;

    void fault(const std::string& what) {
        // Past the limit the fault is dropped but the walk goes on, so a full list may stand for
        // more faults than it shows.
        if (faults_.size() >= MAX_REPORTED) return;
        char where[96];
        std::snprintf(where, sizeof where, "%s at %08X: ", p_.name[0] ? p_.name : "?", at_);
        faults_.push_back(where + what);
    }

    void records() {
        const CIcodeRec& rec = p_.icodes;
        // Everything below reads items by index, so a count that the array cannot back ends this
        // stage at once.
        if (rec.count < 0 || rec.count > rec.capacity || (rec.count && !rec.items)) {
            fault("the record array is malformed");
            return;
        }
        for (int32_t i = 0; i < rec.count; ++i) {
            const Icode& r = *rec.at(i);
            at_ = r.address;
            // Blocks, folds and code nodes refer to records by position, so a record moved without
            // renumbering would make them point at the wrong one.
            if (r.index != i) fault("a record does not know its own index");
            if (r.kind != LowLevel && r.kind != HighLevel) fault("a record that is neither low- nor high-level");
            if (r.invalid) {
                // A dropped record needs a real reason: DROP_NONE is refused as well as a number
                // past the last reason.
                if (r.dropReason == DROP_NONE || r.dropReason >= DROP_REASON_COUNT) fault("a record dropped without a reason");
                // foldedInto is judged only for this reason. The target has to exist, but may
                // itself be a dropped record.
                if (r.dropReason == DROP_FOLDED && (r.foldedInto < 0 || r.foldedInto >= rec.count))
                    fault("a record folded into no record");
            }
            if (r.kind == LowLevel && r.stmt) fault("a low-level record with a statement");
            if (r.kind == HighLevel) {
                if (!r.stmt) {
                    fault("a high-level record without a statement");
                    continue;
                }
                // A statement that does not fit its kind is not walked: its slots may not be there.
                if (const char* misfit = stmtMisfit(*r.stmt)) fault(misfit);
                else if (!r.invalid) statement(*r.stmt);
            }
        }
    }

    void statement(Stmt& s) {
        // Each slot is the root of its own tree, so the depth starts again from 0.
        forEachSlot(s, [&](Expr** slot, SlotRole) { expr(*slot, 0); });
    }

    // Half-open range: a count of 3 accepts 0, 1 and 2, and a count of 0 accepts nothing.
    bool inRange(int32_t index, int32_t count) { return index >= 0 && index < count; }

    void expr(const Expr* e, int32_t depth) {
        // Null is no fault here. The node that needs an operand reports its absence before
        // descending, so optional operands can be passed down unchecked.
        if (!e) return;
        // The root has depth 0, so depth 20000 is still walked and 20001 is not. Without the bound
        // a cycle would recurse until the stack ran out.
        if (depth > MAX_EXPR_DEPTH) {
            fault("an expression too deep to be a tree (a cycle)");
            return;
        }
        switch (e->kind) {
            case EXPR_BINARY:
                // Only the right operand is required; a missing left one is accepted.
                if (!e->rhs) fault("a binary operation without its right operand");
                if (e->op >= EXPR_OP_COUNT) fault("a binary operation with no known operator");
                expr(e->lhs, depth + 1);
                expr(e->rhs, depth + 1);
                return;
            case EXPR_NOT: case EXPR_ADDRESS_OF: case EXPR_DEREF: case EXPR_CAST:
            case EXPR_POST_INC: case EXPR_POST_DEC: case EXPR_PRE_INC: case EXPR_PRE_DEC:
                if (!e->operand) fault("a unary operation without its operand");
                expr(e->operand, depth + 1);
                return;
            case EXPR_SELECT:
                if (!e->lhs || !e->rhs || !e->operand) fault("a selection without its condition or a value");
                expr(e->lhs, depth + 1);
                expr(e->rhs, depth + 1);
                expr(e->operand, depth + 1);
                return;
            case EXPR_INDEX:
                if (!e->lhs || !e->rhs) fault("an index without its array or index");
                expr(e->lhs, depth + 1);
                expr(e->rhs, depth + 1);
                return;
            case EXPR_IDENT:
                ident(*e, depth);
                return;
        }
        // Each case above returns, so only a kind outside the list gets here.
        fault("an expression of no known kind");
    }

    void ident(const Expr& e, int32_t depth) {
        switch (e.identClass) {
            // These three classes index the same table of locals, so one range test serves them
            // all.
            case IDENT_REGISTER: case IDENT_STACK: case IDENT_REG_PAIR:
                if (!inRange(e.identIndex, p_.locals.count)) fault("a local that is not declared");
                return;
            case IDENT_ARGUMENT:
                if (!inRange(e.identIndex, p_.formals.items.count)) fault("a parameter that is not declared");
                return;
            case IDENT_MEMORY:
                if (!inRange(e.identIndex, p_.memAccesses.count)) fault("a global that is not declared");
                return;
            case IDENT_CALL:
                // The call is read through below, so a missing one ends the check here.
                if (!e.call) {
                    fault("a call's result without its call");
                    return;
                }
                if (e.call->count < 0 || (e.call->count && !e.call->args)) fault("a call whose argument list is malformed");
                if (!e.call->callee && !e.call->target) fault("a call with neither a callee nor a called value");
                // Operands continue the caller's depth instead of starting at 0, so a call that
                // contains itself through its arguments also meets the bound.
                forEachCallOperand(*e.call, [&](Expr** o) { expr(*o, depth + 1); });
                return;
            case IDENT_PROCEDURE:
                if (!e.proc) fault("a procedure's address without its procedure");
                return;
            // These carry no index or pointer that is checked here.
            case IDENT_CONSTANT: case IDENT_ADDRESS: case IDENT_OTHER:
                return;
        }
        fault("an identifier of no known class");
    }

    void graph() {
        const CIcodeRec& rec = p_.icodes;
        for (int32_t k = 0; k < p_.numBBs; ++k) {
            const BB* b = p_.dfsList[k];
            // Cleared for each block, so that a hole is not reported at the address of the block
            // before it.
            at_ = 0;
            if (!b) {
                fault("a hole in the block numbering");
                continue;
            }
            // A start outside the records falls back to record 0: the address only labels the
            // message, and the bad range is reported below.
            if (b->length > 0) at_ = rec.addressOf(b->start >= 0 && b->start < rec.count ? b->start : 0);
            // Edges are resolved through dfsLast, so a number that differs from the place would
            // lead them to another block.
            if (b->dfsLast != k) fault("a block whose number is not its place");
            // end() is the last record itself, not one past it, hence >= against the count. An
            // empty block passes whatever its start is.
            if (b->length < 0 || (b->length > 0 && (b->start < 0 || b->end() >= rec.count)))
                fault("a block reaching outside the records");
            else
                for (int32_t i = b->start; i <= b->end(); ++i)
                    if (rec.at(i)->inBB != b) {
                        // The message names the stray record instead of the block's start, and the
                        // break keeps it to one such fault a block.
                        at_ = rec.addressOf(i);
                        fault("a record that does not know its block");
                        break;
                    }
            if (b->numOutEdges < 0 || (b->numOutEdges > 0 && !b->outEdges)) {
                fault("a block whose edges are malformed");
                continue;
            }
            for (int32_t e = 0; e < b->numOutEdges; ++e) {
                const BB* s = b->outEdges[e];
                // A range test alone would accept a stale block that kept an old number, so the
                // table has to hold this very block at that place.
                if (!s || !inRange(s->dfsLast, p_.numBBs) || p_.dfsList[s->dfsLast] != s) {
                    fault("an edge to a block outside the graph");
                    continue;
                }
                // Only this direction is tested: an in-edge without a matching out-edge goes
                // unnoticed, and two edges to one target are satisfied by a single in-edge.
                bool mirrored = false;
                for (int32_t m = 0; m < s->numInEdges && s->inEdges && !mirrored; ++m) mirrored = s->inEdges[m] == b;
                if (!mirrored) fault("an edge its target does not list among its in-edges");
            }
        }
    }

    // False for a hole as well as for a number out of range, so a true answer allows dfsList[k] to
    // be read through.
    bool isBlock(int32_t k) { return inRange(k, p_.numBBs) && p_.dfsList[k]; }

    // Whether block `to` is an edge's target of block `from`.
    bool edge(int32_t from, int32_t to) {
        // Callers test `from` with isBlock first; it is not tested again here.
        const BB* b = p_.dfsList[from];
        for (int32_t e = 0; e < b->numOutEdges && b->outEdges; ++e)
            if (b->outEdges[e] && b->outEdges[e]->dfsLast == to) return true;
        return false;
    }

    // What the printer takes on trust: every block a switch names is one of
    // the graph, every label leads where an edge of its test or table does,
    // and the selector is a sound expression.
    void switches() {
        for (const SwitchPlan& sw : p_.switches) {
            at_ = 0;
            // The head is read for the address, the edges and the folded step, so without it the
            // rest of the plan is skipped.
            if (!isBlock(sw.head)) {
                fault("a switch headed by no block");
                continue;
            }
            const BB* head = p_.dfsList[sw.head];
            if (head->length > 0 && inRange(head->start, p_.icodes.count)) at_ = p_.icodes.addressOf(head->start);
            if (!sw.selector) fault("a switch on nothing");
            else expr(sw.selector, 0);
            bool chain = sw.form == SwitchForm::Chain;
            // A chain has at least one test and the first is the head; any other form has none.
            // The order of the conditions matters: tests[0] is read only once the list is known
            // not to be empty.
            if (chain != (sw.tests.count > 0) || (chain && sw.tests[0] != sw.head)) fault("a switch whose tests do not start at its head");
            for (int32_t t : sw.tests)
                if (!isBlock(t)) fault("a switch test that is no block");
            for (const SwitchArm& a : sw.arms) {
                if (a.values.count == 0) fault("a switch case without a label");
                if (!isBlock(a.target)) {
                    fault("a switch case leading to no block");
                    continue;
                }
                // For a table the edge has to leave the head; for a chain it may leave any of the
                // tests. With tests 4 and 6, a case leading to 9 is accepted if either 4 or 6 has
                // an edge to 9.
                bool reached = chain ? false : edge(sw.head, a.target);
                for (int32_t t : sw.tests) reached = reached || (isBlock(t) && edge(t, a.target));
                if (!reached) fault("a switch case leading where no edge of its tests goes");
            }
            // BB_NONE means there is no default, or no follow below. Otherwise only the block's
            // existence is tested, not whether an edge leads to it.
            if (sw.defaultTarget != BB_NONE && !isBlock(sw.defaultTarget)) fault("a switch default leading to no block");
            if (sw.follow != BB_NONE && !isBlock(sw.follow)) fault("a switch follow that is no block");
            // -1 means that nothing is left out. A head of records 10 to 13 accepts 10 and 13
            // themselves, but not 9 or 14.
            if (sw.foldedStep != -1 && (sw.foldedStep < head->start || sw.foldedStep > head->end()))
                fault("a switch that leaves out a record outside its head");
        }
    }

    // What the printer takes on trust in the code tree: every node fits its
    // kind, its blocks and records are the procedure's, a test is a block's
    // conditional jump, a for's init and step are statements, and every goto
    // names a label written exactly once.
    void codeTree() {
        at_ = 0;
        // Labels are counted by block and goto targets collected, to be compared after the walk: a
        // goto may be met before the node that carries its label.
        std::vector<int32_t> labelled(static_cast<size_t>(p_.numBBs), 0), jumped;
        // A work list instead of recursion, so a cyclic tree runs into the node bound below and
        // not into the end of the stack.
        std::vector<const CodeNode*> work{p_.code};
        int32_t nodes = 0;
        while (!work.empty()) {
            const CodeNode* n = work.back();
            work.pop_back();
            // Comes only from a null among the kids: the root is tested by run(), and body and
            // orElse are pushed only when set.
            if (!n) {
                fault("a code tree with a missing node");
                continue;
            }
            // More nodes than records and blocks could make means a cycle.
            if (++nodes > 8 * (p_.icodes.count + p_.numBBs) + 64) {
                // With 100 records and 10 blocks the bound is 8 * 110 + 64 = 944, so the 945th
                // node stops the walk. Returning also skips the goto check, whose label counts
                // would be incomplete.
                fault("a code tree that does not end");
                return;
            }
            for (int32_t l : n->labels) {
                if (isBlock(l)) labelled[static_cast<size_t>(l)] += 1;
                else fault("a label of no block");
            }
            // Judges this node alone and adds to jumped if it is a goto; its children are judged
            // when their turn comes.
            codeNode(*n, jumped);
            if (n->body) work.push_back(n->body);
            if (n->orElse) work.push_back(n->orElse);
            for (const CodeNode* k : n->kids) work.push_back(k);
        }
        // Targets were tested with isBlock before they were stored, so they index labelled
        // directly. 0 means the label was never written, 2 that it was written twice. A label
        // without a goto is no fault.
        for (int32_t t : jumped)
            if (labelled[static_cast<size_t>(t)] != 1) fault("a goto to a label written " + std::to_string(labelled[static_cast<size_t>(t)]) + " times");
    }

    bool isTest(CodeTest t) {
        if (!isBlock(t.block)) return false;
        const BB* b = p_.dfsList[t.block];
        // The block needs a last record and a type that ends in a two-way jump; the record's own
        // statement is not looked at.
        return b->length > 0 && inRange(b->end(), p_.icodes.count) && (b->nodeType == NODE_IF || b->nodeType == NODE_LOOP);
    }

    bool isStatement(int32_t i, StmtKind kind) {
        // The range test has to come first, as the others read the record. A dropped record does
        // not count as a statement.
        return inRange(i, p_.icodes.count) && !p_.icodes.at(i)->invalid && stmtIf(*p_.icodes.at(i), kind);
    }

    void codeNode(const CodeNode& n, std::vector<int32_t>& jumped) {
        switch (n.kind) {
            case CodeKind::Seq:
                break;
            case CodeKind::Block: {
                if (!isBlock(n.block)) {
                    fault("a code block of no block");
                    break;
                }
                const BB* b = p_.dfsList[n.block];
                // first may be one past last, which writes nothing: 8 with 7 passes, 9 with 7 does
                // not.
                if (n.first < b->start || n.last > b->end() || n.first > n.last + 1)
                    fault("a code block writing records outside its block");
                break;
            }
            case CodeKind::If:
            case CodeKind::ExitJump:
                if (!isTest(n.test)) fault("an if on no conditional jump");
                if (n.kind == CodeKind::If && !n.body) fault("an if without a body");
                // An else-if is an else branch that is itself an If, so the flag without such a
                // node is a fault.
                if (n.elseIf && (!n.orElse || n.orElse->kind != CodeKind::If)) fault("an else-if without its if");
                // Joined tests belong to an If only; on an ExitJump each one is a fault even if it
                // is a sound test.
                for (CodeTest t : n.alsoTests)
                    if (n.kind != CodeKind::If || !isTest(t)) fault("an if joining no conditional jump");
                if (n.anyOf && (n.kind != CodeKind::If || !n.alsoTests.count)) fault("an either-or if with one test");
                break;
            case CodeKind::Eval:
                if (!isTest(n.test)) fault("a call of no conditional jump's test");
                // The kind is tested before identClass, which is read only for an identifier.
                if (!n.call || n.call->kind != EXPR_IDENT || n.call->identClass != IDENT_CALL) fault("a call statement of no call");
                break;
            case CodeKind::Loop:
                if (!n.body) fault("a loop without a body");
                // An endless loop needs no test, so whatever its test holds is ignored.
                if (n.form != LoopForm::Endless && !isTest(n.test)) fault("a loop on no conditional jump");
                // The init has to be an assignment, while the step may be an assignment or a Step
                // statement.
                if (n.form == LoopForm::For &&
                    (!isStatement(n.init, StmtKind::Assign) ||
                     !(isStatement(n.step, StmtKind::Assign) || isStatement(n.step, StmtKind::Step))))
                    fault("a for whose init or step is no statement");
                break;
            case CodeKind::Switch:
                if (!inRange(n.plan, p_.switches.count)) fault("a switch node of no plan");
                // A null kid is passed over, as codeTree reports it when it is taken off the work
                // list. Each other kid must be a Case with a body, and unless it is the default
                // its arms must lie within the plan: with 5 arms, 2 to 4 passes and 2 to 5 does
                // not. The plan is looked up only if its index is in range.
                for (const CodeNode* c : n.kids)
                    if (c && (c->kind != CodeKind::Case || !c->body ||
                              (!c->isDefault && (c->firstArm < 0 || c->lastArm < c->firstArm ||
                                                 (inRange(n.plan, p_.switches.count) && c->lastArm >= p_.switches[n.plan].arms.count)))))
                        fault("a switch case that names no arms");
                break;
            // Nothing to do here, since a case is judged from its switch, which knows the plan.
            case CodeKind::Case:
                break;
            case CodeKind::Goto:
                // Only existing blocks are stored, because codeTree uses the number as an index
                // without testing it again.
                if (isBlock(n.block)) jumped.push_back(n.block);
                else fault("a goto to no block");
                break;
            case CodeKind::Break:
            case CodeKind::Continue:
            case CodeKind::Note:
                break;
        }
    }
};

}  // namespace

// An empty result means that no check found a fault.
std::vector<std::string> verifyProc(const Proc& proc) { return Verifier(proc).run(); }
