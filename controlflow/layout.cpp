#include "controlflow/layout.h"

#include <algorithm>
#include <set>
#include <vector>

#include "controlflow/cfg.h"
#include "controlflow/code_tree.h"
#include "controlflow/structure.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/statement.h"

namespace {

constexpr int NONE = BB_NONE;

struct Loop {
    int head;
    int follow;
    int latch;
    bool continueReachesHead;  // false in a do-while: continue would test the condition first
    const Loop* outer;
};

class Layout {
public:
    explicit Layout(Proc* p) : p_(p) {
        size_t n = static_cast<size_t>(p->numBBs);
        emitted_.assign(n, 0);
        firstNode_.assign(n, nullptr);
        switchOf_.assign(n, -1);
        for (int32_t k = 0; k < p->switches.count; ++k) {
            int head = p->switches[k].head;
            if (head >= 0 && head < p->numBBs) switchOf_[static_cast<size_t>(head)] = k;
        }
    }

    CodeNode* run() {
        CodeNode* root = newCodeNode(CodeKind::Seq);
        if (p_->numBBs > 0 && p_->dfsList) {
            emitFrom(root, 0, NONE, nullptr);
            // Every goto lands on a written block; one that was only ever
            // jumped to is written after the rest, under its label.
            for (bool again = true; again;) {
                again = false;
                for (int t : std::set<int>(gotoTargets_))
                    if (!emitted_[static_cast<size_t>(t)]) {
                        emitFrom(root, t, NONE, nullptr);
                        again = true;
                    }
            }
        }
        for (int t : gotoTargets_)
            if (CodeNode* at = firstNode_[static_cast<size_t>(t)]) at->labels.push(t);
        return root;
    }

    int32_t gotos() const { return gotos_; }

private:
    Proc* p_;
    std::vector<uint8_t> emitted_;
    std::vector<CodeNode*> firstNode_;  // where each written block's label goes
    std::set<int> gotoTargets_;
    std::vector<int> pendingStops_;  // blocks enclosing regions will write after their inner ones
    std::vector<int32_t> switchOf_;  // the plan of the switch a block heads, or -1
    int depth_ = 0;
    int copyDepth_ = 0;        // a copied tail does not copy another
    int switchDepth_ = 0;      // switches open inside the innermost loop
    int switchFollow_ = NONE;  // where break goes in the innermost switch
    int32_t gotos_ = 0;
    static constexpr int MAX_NESTING = 200;

    BB* block(int k) { return p_->dfsList[k]; }

    static CodeNode* add(CodeNode* seq, CodeNode* node) {
        seq->kids.push(node);
        return node;
    }

    void startsAt(int k, CodeNode* node) { firstNode_[static_cast<size_t>(k)] = node; }

    void writeGoto(CodeNode* seq, int target) {
        gotoTargets_.insert(target);
        add(seq, newCodeNode(CodeKind::Goto))->block = target;
        ++gotos_;
    }

    bool isPendingStop(int s) const { return std::find(pendingStops_.begin(), pendingStops_.end(), s) != pendingStops_.end(); }

    // An edge to s from inside a region: true when the walk goes on into s.
    bool jumpTo(CodeNode* seq, int s, int stop, const Loop* loop) {
        if (s == stop) return false;
        if (loop && s == loop->head) {
            if (loop->continueReachesHead) add(seq, newCodeNode(CodeKind::Continue));
            else writeGoto(seq, s);
            return false;
        }
        if (loop && s == loop->follow) {
            // Inside a switch, break would only leave the switch.
            if (switchDepth_ > 0) writeGoto(seq, s);
            else add(seq, newCodeNode(CodeKind::Break));
            return false;
        }
        if (s == switchFollow_) {
            add(seq, newCodeNode(CodeKind::Break));
            return false;
        }
        if (emitted_[static_cast<size_t>(s)] || isPendingStop(s)) {
            // A short tail the compiler shared between paths is written again
            // here rather than reached by a goto; a shared return too.
            if (isShortReturn(s)) {
                writeStatements(seq, s);
                return false;
            }
            if (copyDepth_ == 0 && isShortTail(s, stop, loop)) {
                ++copyDepth_;
                writeStatements(seq, s);
                jumpTo(seq, block(s)->outEdges[0]->dfsLast, stop, loop);
                --copyDepth_;
                return false;
            }
            writeGoto(seq, s);
            return false;
        }
        return true;
    }

    // A block of at most two plain statements that leads, with one edge, to
    // where a region ends anyway: a copy of it says as much as a goto.
    bool isShortTail(int k, int stop, const Loop* loop) {
        const BB* b = block(k);
        if (b->numOutEdges != 1 || b->loopType != LOOP_NONE ||
            (b->nodeType != NODE_FALL && b->nodeType != NODE_BRANCH && b->nodeType != NODE_CALL))
            return false;
        int statements = 0;
        for (int32_t i = b->start; i <= b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid || (r.kind == LowLevel && isJump(r.opcode))) continue;
            if (r.kind != HighLevel || !r.stmt || r.stmt->kind == StmtKind::Comment || r.stmt->prelude || ++statements > 2)
                return false;
        }
        int t = b->outEdges[0]->dfsLast;
        return t == stop || t == switchFollow_ || (loop && (t == loop->head || t == loop->follow));
    }

    // A block that returns after at most one statement besides the return
    // (a result set, a register restored): a copy of it, the return written
    // where the path leaves, says more than a goto to it.
    bool isShortReturn(int k) {
        const BB* b = block(k);
        if (b->nodeType != NODE_RETURN || b->numOutEdges != 0 || b->loopType != LOOP_NONE) return false;
        int statements = 0;
        bool returns = false;
        for (int32_t i = b->start; i <= b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid) continue;
            if (r.kind != HighLevel || !r.stmt || r.stmt->kind == StmtKind::Comment || r.stmt->prelude || ++statements > 2)
                return false;
            returns = r.stmt->kind == StmtKind::Return;
        }
        return returns;
    }

    // Block k's statements; `skip` is a record a switch's labels stand for.
    CodeNode* writeStatements(CodeNode* seq, int k, int32_t skip = -1) {
        const BB* b = block(k);
        CodeNode* n = add(seq, newCodeNode(CodeKind::Block));
        n->block = k;
        n->first = b->start;
        n->last = b->end();
        n->skip = skip;
        return n;
    }

    void note(CodeNode* seq, const char* text) { add(seq, newCodeNode(CodeKind::Note))->text = text; }

    void emitFrom(CodeNode* seq, int b, int stop, const Loop* loop) {
        while (b != NONE) {
            if (b == stop) return;
            if (emitted_[static_cast<size_t>(b)]) {
                if (isShortReturn(b)) writeStatements(seq, b);
                else writeGoto(seq, b);
                return;
            }
            BB* blk = block(b);
            if (blk->loopType != LOOP_NONE && (!loop || loop->head != b)) {
                if (depth_ >= MAX_NESTING) {
                    writeGoto(seq, b);
                    return;
                }
                ++depth_;
                int follow = emitLoop(seq, b, loop);
                --depth_;
                if (follow == NONE) return;
                if (!jumpTo(seq, follow, stop, loop)) return;
                b = follow;
                continue;
            }
            emitted_[static_cast<size_t>(b)] = 1;
            int32_t plan = switchOf_[static_cast<size_t>(b)];
            startsAt(b, writeStatements(seq, b, plan >= 0 ? p_->switches[plan].foldedStep : -1));
            if (blk->numOutEdges == 0) {
                const Icode& last = *p_->icodes.at(blk->end());
                const Operand& target = last.dst.isMemory ? last.dst : last.src;
                if (last.opcode == OP_JMP && target.isMemory && target.index && !(last.flags & SwitchJump))
                    note(seq, "jump through a table that could not be read safely: the path ends here");
                else if (blk->nodeType == NODE_NOWHERE || blk->nodeType == NODE_CASE)
                    note(seq, "control leaves the decoded code here");
                return;
            }
            if (plan >= 0) {
                b = writeSwitch(seq, plan, stop, loop);
                continue;
            }
            if (blk->numOutEdges == 1 || (blk->nodeType != NODE_IF && blk->nodeType != NODE_LOOP)) {
                if (blk->numOutEdges > 1) note(seq, "jump table: only its first target is followed");
                int s = blk->outEdges[0]->dfsLast;
                if (blk->numOutEdges == 1 && (blk->nodeType == NODE_IF || blk->nodeType == NODE_LOOP)) {
                    // A conditional jump out of the procedure: taken, the code ends.
                    add(seq, newCodeNode(CodeKind::ExitJump))->test = {b, 0};
                }
                if (!jumpTo(seq, s, stop, loop)) return;
                b = s;
                continue;
            }
            b = emitIf(seq, b, stop, loop);
        }
    }

    // A switch as the switch pass planned it; returns where the walk goes on.
    int writeSwitch(CodeNode* seq, int32_t plan, int stop, const Loop* loop) {
        const SwitchPlan& sw = p_->switches[plan];
        int follow = sw.follow;
        if (follow != NONE && loop && (!inLoop(p_, follow, loop->head) || follow == loop->head)) follow = NONE;
        if (follow != NONE && (emitted_[static_cast<size_t>(follow)] || follow == stop)) follow = NONE;
        CodeNode* node = add(seq, newCodeNode(CodeKind::Switch));
        node->plan = plan;
        for (int t : sw.tests) {
            emitted_[static_cast<size_t>(t)] = 1;
            // The first test's statements were written above: its label
            // stays where they begin.
            if (t != sw.head || !firstNode_[static_cast<size_t>(t)]) startsAt(t, node);
        }
        int savedFollow = switchFollow_;
        if (follow != NONE) pendingStops_.push_back(follow);
        switchFollow_ = follow;
        ++switchDepth_;
        int innerStop = follow != NONE ? follow : stop;
        for (int32_t k = 0, first = 0; k < sw.arms.count; ++k) {
            // Cases sharing a body are one group of labels.
            if (k + 1 < sw.arms.count && sw.arms[k + 1].target == sw.arms[k].target) continue;
            CodeNode* c = add(node, newCodeNode(CodeKind::Case));
            c->firstArm = first;
            c->lastArm = k;
            first = k + 1;
            c->body = branchInCase(sw.arms[k].target, innerStop, loop);
        }
        if (sw.defaultTarget != NONE) {
            CodeNode* c = add(node, newCodeNode(CodeKind::Case));
            c->isDefault = 1;
            c->body = branchInCase(sw.defaultTarget, innerStop, loop);
        }
        --switchDepth_;
        switchFollow_ = savedFollow;
        if (follow != NONE) pendingStops_.pop_back();
        if (follow == NONE) return NONE;
        return jumpTo(seq, follow, stop, loop) ? follow : NONE;
    }

    // A case body: what follows it falls to the switch's follow, so it ends with break.
    CodeNode* branchInCase(int s, int stop, const Loop* loop) {
        CodeNode* body = newCodeNode(CodeKind::Seq);
        if (s != stop && s != switchFollow_) branch(body, s, stop, loop);
        if (fallsThrough(p_, body)) add(body, newCodeNode(CodeKind::Break));
        return body;
    }

    // A two-way block; returns where the walk goes on (its follow), or NONE.
    int emitIf(CodeNode* seq, int b, int stop, const Loop* loop) {
        BB* blk = block(b);
        int fall = blk->outEdges[0]->dfsLast;
        int taken = blk->outEdges[1]->dfsLast;
        int follow = blk->ifFollow;
        // The follow of an if inside a loop lies in the loop too.
        if (follow != NONE && loop && (!inLoop(p_, follow, loop->head) || follow == loop->head)) follow = NONE;
        if (follow != NONE && emitted_[static_cast<size_t>(follow)]) follow = NONE;
        if (follow == stop) follow = NONE;
        if (follow != NONE) pendingStops_.push_back(follow);
        int innerStop = follow != NONE ? follow : stop;
        CodeNode* node = add(seq, newCodeNode(CodeKind::If));
        node->body = newCodeNode(CodeKind::Seq);
        if (taken == follow) {
            node->test = {b, 1};
            branch(node->body, fall, innerStop, loop);
        } else if (fall == follow) {
            node->test = {b, 0};
            branch(node->body, taken, innerStop, loop);
        } else {
            // The compiler jumps to the else and falls into the then-branch:
            // the fall-through comes first, under the opposite condition.
            node->test = {b, 1};
            branch(node->body, fall, innerStop, loop);
            node->orElse = newCodeNode(CodeKind::Seq);
            branch(node->orElse, taken, innerStop, loop);
        }
        if (follow != NONE) pendingStops_.pop_back();
        if (follow == NONE) return NONE;
        return jumpTo(seq, follow, stop, loop) ? follow : NONE;
    }

    void branch(CodeNode* seq, int s, int stop, const Loop* loop) {
        if (s == stop) return;
        if (!jumpTo(seq, s, stop, loop)) return;
        // Nesting this deep comes from hostile or generated code: the branch
        // is written later, at its label, instead of deeper still.
        if (depth_ >= MAX_NESTING) {
            writeGoto(seq, s);
            return;
        }
        ++depth_;
        emitFrom(seq, s, stop, loop);
        --depth_;
    }

    // A loop headed by h; returns its follow (NONE when it has none). Inside
    // it, break and continue are the loop's, whatever switch is around it.
    int emitLoop(CodeNode* seq, int h, const Loop* outer) {
        int savedDepth = switchDepth_, savedFollow = switchFollow_;
        switchDepth_ = 0;
        switchFollow_ = NONE;
        int follow = emitLoopBody(seq, h, outer);
        switchDepth_ = savedDepth;
        switchFollow_ = savedFollow;
        return follow;
    }

    int emitLoopBody(CodeNode* seq, int h, const Loop* outer) {
        BB* head = block(h);
        int follow = head->loopFollow;
        if (follow != NONE && emitted_[static_cast<size_t>(follow)]) follow = NONE;
        Loop loop{h, follow, head->latchNode, true, outer};
        if (follow != NONE) pendingStops_.push_back(follow);
        CodeNode* node = add(seq, newCodeNode(CodeKind::Loop));
        node->block = h;
        node->body = newCodeNode(CodeKind::Seq);
        if (head->loopType == LOOP_WHILE && onlyTheTest(h) && follow != NONE) {
            // while (c) { body }: the header holds nothing but its test.
            int fall = head->outEdges[0]->dfsLast;
            bool stayOnTaken = fall == follow;
            int inside = stayOnTaken ? head->outEdges[1]->dfsLast : fall;
            emitted_[static_cast<size_t>(h)] = 1;
            startsAt(h, node);
            node->form = LoopForm::While;
            node->test = {h, static_cast<uint8_t>(!stayOnTaken)};
            branch(node->body, inside, NONE, &loop);
        } else if (follow != NONE && (head->loopType == LOOP_REPEAT || (head->latchNode == h && head->numOutEdges == 2))) {
            // do { body } while (c): the latch tests and jumps back.
            int latch = head->latchNode;
            BB* lb = block(latch);
            bool backOnTaken = lb->outEdges[1]->dfsLast == h;
            loop.continueReachesHead = false;
            node->form = LoopForm::DoWhile;
            node->test = {latch, static_cast<uint8_t>(!backOnTaken)};
            pendingStops_.push_back(latch);
            emitFrom(node->body, h, latch, &loop);
            pendingStops_.pop_back();
            if (!emitted_[static_cast<size_t>(latch)]) {
                emitted_[static_cast<size_t>(latch)] = 1;
                startsAt(latch, writeStatements(node->body, latch));
            }
        } else {
            node->form = LoopForm::Endless;
            emitFrom(node->body, h, NONE, &loop);
        }
        if (follow != NONE) pendingStops_.pop_back();
        return follow;
    }

    // Whether a block holds no statement besides its conditional jump.
    bool onlyTheTest(int k) {
        const BB* b = block(k);
        for (int32_t i = b->start; i < b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (!r.invalid && (r.kind == HighLevel || r.kind == LowLevel) &&
                !(stmtIf(r, StmtKind::Push) || stmtIf(r, StmtKind::Pop)))
                return false;
        }
        return true;
    }
};

}  // namespace

int32_t layOutProc(Proc* proc) {
    Layout layout(proc);
    proc->code = layout.run();
    return layout.gotos();
}
