#include "backend/statement_emitter.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "controlflow/cfg.h"
#include "controlflow/structure.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "ir/statement_text.h"

namespace {

constexpr int NONE = BB_NONE;

struct Loop {
    int head;
    int follow;
    int latch;
    bool continueReachesHead;  // false in a do-while: continue would test the condition first
    const Loop* outer;
};

class Emitter {
public:
    Emitter(Proc* p, const PrintContext& ctx) : p_(p), ctx_(ctx) {
        size_t n = static_cast<size_t>(p->numBBs);
        emitted_.assign(n, 0);
        startLine_.assign(n, -1);
        switchOf_.assign(n, nullptr);
        for (const SwitchPlan& sw : p->switches)
            if (sw.head >= 0 && sw.head < p->numBBs) switchOf_[static_cast<size_t>(sw.head)] = &sw;
    }

    EmittedBody run() {
        if (p_->numBBs > 0 && p_->dfsList) {
            emitFrom(0, NONE, nullptr, 1);
            // Every goto lands on a written block; one that was only ever
            // jumped to is written after the rest, under its label.
            for (bool again = true; again;) {
                again = false;
                for (int t : std::set<int>(gotoTargets_))
                    if (!emitted_[static_cast<size_t>(t)]) {
                        emitFrom(t, NONE, nullptr, 1);
                        again = true;
                    }
            }
        }
        placeLabels();
        return std::move(out_);
    }

private:
    Proc* p_;
    PrintContext ctx_;
    EmittedBody out_;
    std::vector<uint8_t> emitted_;
    std::vector<int> startLine_;
    std::set<int> gotoTargets_;
    std::vector<int> pendingStops_;  // blocks enclosing regions will write after their inner ones
    int depth_ = 0;
    int copyDepth_ = 0;  // a copied tail does not copy another
    int switchDepth_ = 0;     // switches open inside the innermost loop
    int switchFollow_ = NONE;  // where break goes in the innermost switch
    static constexpr int MAX_NESTING = 200;

    BB* block(int k) { return p_->dfsList[k]; }

    // The plan of the switch headed by block k, or null.
    std::vector<const SwitchPlan*> switchOf_;
    const SwitchPlan* switchOf(int k) const { return switchOf_[static_cast<size_t>(k)]; }

    // The addresses the next line is made of; each line takes them along.
    std::vector<uint32_t> behind_;
    // For each record: the records folded into it (propagation), whose
    // instructions a statement stands for too.
    std::vector<std::vector<int32_t>> foldedInto_;

    // The indentation of a line written at `indent` levels: 30 at most, so
    // code nested deeper still fits on a screen.
    static std::string indentation(int indent) { return std::string(static_cast<size_t>(4 * std::min(indent, 30)), ' '); }

    void line(int indent, const std::string& text, LineEnd end = LineEnd::FallsThrough) {
        out_.lines.push_back({indentation(indent) + text, std::move(behind_), end});
        behind_.clear();
        if (end == LineEnd::Continues) lastContinue_ = {static_cast<int>(out_.lines.size()) - 1, indent};
    }

    // The last "continue;" written: its line and level.
    struct {
        int line = -1;
        int indent = 0;
    } lastContinue_;

    std::vector<uint32_t> addressesBehind(int32_t i) {
        if (foldedInto_.empty()) {
            foldedInto_.resize(static_cast<size_t>(p_->icodes.count));
            for (int32_t k = 0; k < p_->icodes.count; ++k) {
                const Icode& r = *p_->icodes.at(k);
                if (!r.invalid || r.dropReason != DROP_FOLDED) continue;
                int32_t into = r.foldedInto;
                if (into >= 0 && into < p_->icodes.count && into != k) foldedInto_[static_cast<size_t>(into)].push_back(k);
            }
        }
        std::vector<uint32_t> addresses;
        std::vector<int32_t> work{i};
        std::vector<uint8_t> seen(static_cast<size_t>(p_->icodes.count), 0);
        while (!work.empty()) {
            int32_t k = work.back();
            work.pop_back();
            if (k < 0 || k >= p_->icodes.count || seen[static_cast<size_t>(k)]) continue;
            seen[static_cast<size_t>(k)] = 1;
            const Icode& r = *p_->icodes.at(k);
            if (!(r.flags & Synthetic) || r.listAlias) addresses.push_back(r.address);
            for (int32_t f : foldedInto_[static_cast<size_t>(k)]) work.push_back(f);
        }
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        return addresses;
    }

    static int labelOf(int k) { return k + 1; }

    // A continue as the last statement of a loop's body says nothing.
    void dropTrailingContinue(int indent) {
        if (lastContinue_.line >= 0 && lastContinue_.line + 1 == static_cast<int>(out_.lines.size()) &&
            lastContinue_.indent == indent) {
            out_.lines.pop_back();
            lastContinue_.line = -1;
        }
    }

    void writeGoto(int target, int indent) {
        gotoTargets_.insert(target);
        char buf[32];
        std::snprintf(buf, sizeof buf, "goto L%d;\n", labelOf(target));
        line(indent, buf, LineEnd::Jumps);
        ++out_.gotos;
    }

    bool isPendingStop(int s) const { return std::find(pendingStops_.begin(), pendingStops_.end(), s) != pendingStops_.end(); }

    // An edge to s from inside a region: true when the walk goes on into s.
    bool jumpTo(int s, int stop, const Loop* loop, int indent) {
        if (s == stop) return false;
        if (loop && s == loop->head) {
            if (loop->continueReachesHead) line(indent, "continue;\n", LineEnd::Continues);
            else writeGoto(s, indent);
            return false;
        }
        if (loop && s == loop->follow) {
            // Inside a switch, break would only leave the switch.
            if (switchDepth_ > 0) writeGoto(s, indent);
            else line(indent, "break;\n", LineEnd::Jumps);
            return false;
        }
        if (s == switchFollow_) {
            line(indent, "break;\n", LineEnd::Jumps);
            return false;
        }
        if (emitted_[static_cast<size_t>(s)] || isPendingStop(s)) {
            // A short tail the compiler shared between paths is written again
            // here rather than reached by a goto.
            if (copyDepth_ == 0 && isShortTail(s, stop, loop)) {
                ++copyDepth_;
                writeStatements(s, indent);
                jumpTo(block(s)->outEdges[0]->dfsLast, stop, loop, indent);
                --copyDepth_;
                return false;
            }
            writeGoto(s, indent);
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

    // Block k's statements; `skip` is a record a switch's labels stand for.
    void writeStatements(int k, int indent, int32_t skip = -1) {
        const BB* b = block(k);
        for (int32_t i = b->start; i <= b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid || i == skip) continue;
            if (r.kind == HighLevel && r.stmt) {
                const Stmt& s = *r.stmt;
                if (s.prelude) emitText(renderStatement(*s.prelude, ctx_), indent, addressesBehind(i));
                if (s.kind == StmtKind::Jcond || s.kind == StmtKind::Push || s.kind == StmtKind::Pop) continue;
                emitText(renderStatement(s, ctx_), indent, addressesBehind(i),
                         s.kind == StmtKind::Return ? LineEnd::Jumps : LineEnd::FallsThrough);
            } else if (r.kind == LowLevel && !isJump(r.opcode)) {
                // A comparison nothing consumed: kept visible.
                behind_ = addressesBehind(i);
                line(indent, "/* asm: " + instructionText(r) + " */\n");
            }
        }
    }

    // A statement's text, line by line; `end` is what its last line does.
    void emitText(const std::string& text, int indent, const std::vector<uint32_t>& addresses,
                  LineEnd end = LineEnd::FallsThrough) {
        size_t from = 0;
        while (from < text.size()) {
            size_t nl = text.find('\n', from);
            if (nl == std::string::npos) nl = text.size();
            behind_ = addresses;
            line(indent, text.substr(from, nl - from) + "\n", nl + 1 >= text.size() ? end : LineEnd::FallsThrough);
            from = nl + 1;
        }
    }

    // The condition under which block k's jump is taken, as C text.
    std::string condition(int k, bool negate) {
        const BB* b = block(k);
        const Icode& j = *p_->icodes.at(b->end());
        // The line the condition goes into stands for the test and the jump.
        behind_ = addressesBehind(b->end());
        if (const Stmt* jump = stmtIf(j, StmtKind::Jcond); jump && jump->value) {
            const Expr* c = jump->value;
            const Expr* e = negate ? invertCondition(c) : c;
            std::string t = exprText(e, ctx_);
            if (e->kind != EXPR_BINARY) t = "(" + t + ")";
            return t;
        }
        std::string what = "/* " + instructionText(j) + ": condition not recovered */ " + UNKNOWN_CONDITION;
        return negate ? "(!" + what + ")" : "(" + what + ")";
    }

    void emitFrom(int b, int stop, const Loop* loop, int indent) {
        while (b != NONE) {
            if (b == stop) return;
            if (emitted_[static_cast<size_t>(b)]) {
                writeGoto(b, indent);
                return;
            }
            BB* blk = block(b);
            if (blk->loopType != LOOP_NONE && (!loop || loop->head != b)) {
                if (depth_ >= MAX_NESTING) {
                    writeGoto(b, indent);
                    return;
                }
                ++depth_;
                int follow = emitLoop(b, loop, indent);
                --depth_;
                if (follow == NONE) return;
                if (!jumpTo(follow, stop, loop, indent)) return;
                b = follow;
                continue;
            }
            emitted_[static_cast<size_t>(b)] = 1;
            startLine_[static_cast<size_t>(b)] = static_cast<int>(out_.lines.size());
            const SwitchPlan* sw = switchOf(b);
            writeStatements(b, indent, sw ? sw->foldedStep : -1);
            if (blk->numOutEdges == 0) {
                const Icode& last = *p_->icodes.at(blk->end());
                const Operand& target = last.dst.isMemory ? last.dst : last.src;
                if (last.opcode == OP_JMP && target.isMemory && target.index && !(last.flags & SwitchJump))
                    line(indent, "/* jump through a table that could not be read safely: the path ends here */\n");
                else if (blk->nodeType == NODE_NOWHERE || blk->nodeType == NODE_CASE)
                    line(indent, "/* control leaves the decoded code here */\n");
                return;
            }
            if (sw) {
                b = writeSwitch(*sw, stop, loop, indent);
                continue;
            }
            if (blk->numOutEdges == 1 || (blk->nodeType != NODE_IF && blk->nodeType != NODE_LOOP)) {
                if (blk->numOutEdges > 1) line(indent, "/* jump table: only its first target is followed */\n");
                int s = blk->outEdges[0]->dfsLast;
                if (blk->numOutEdges == 1 && (blk->nodeType == NODE_IF || blk->nodeType == NODE_LOOP)) {
                    // A conditional jump out of the procedure: taken, the code ends.
                    line(indent, "if " + condition(b, false) + " {\n");
                    line(indent + 1, "/* jumps out of the procedure */\n");
                    line(indent + 1, "return;\n", LineEnd::Jumps);
                    line(indent, "}\n");
                }
                if (!jumpTo(s, stop, loop, indent)) return;
                b = s;
                continue;
            }
            b = emitIf(b, stop, loop, indent);
        }
    }

    // A switch as the switch pass planned it; returns where the walk goes on.
    int writeSwitch(const SwitchPlan& sw, int stop, const Loop* loop, int indent) {
        int follow = sw.follow;
        if (follow != NONE && loop && (!inLoop(p_, follow, loop->head) || follow == loop->head)) follow = NONE;
        if (follow != NONE && (emitted_[static_cast<size_t>(follow)] || follow == stop)) follow = NONE;
        for (int t : sw.tests) {
            emitted_[static_cast<size_t>(t)] = 1;
            // The first test's statements were written above: its label
            // stays where they begin.
            if (t != sw.head || startLine_[static_cast<size_t>(t)] < 0)
                startLine_[static_cast<size_t>(t)] = static_cast<int>(out_.lines.size());
        }
        // The step the labels count stands behind the line that counts it.
        if (sw.foldedStep >= 0) behind_ = addressesBehind(sw.foldedStep);
        line(indent, "switch (" + exprText(sw.selector, ctx_) + ") {\n");
        int savedFollow = switchFollow_;
        if (follow != NONE) pendingStops_.push_back(follow);
        switchFollow_ = follow;
        ++switchDepth_;
        int innerStop = follow != NONE ? follow : stop;
        char buf[32];
        for (int32_t k = 0; k < sw.arms.count; ++k) {
            // Cases sharing a body are one group of labels.
            bool sharesNext = k + 1 < sw.arms.count && sw.arms[k + 1].target == sw.arms[k].target;
            for (int32_t v : sw.arms[k].values) {
                // Written as the comparison's constant is: large values in hexadecimal.
                uint32_t u = static_cast<uint32_t>(v);
                if (u < 1000 || (v < 0 && v > -0x10000)) std::snprintf(buf, sizeof buf, "case %d:\n", v);
                else std::snprintf(buf, sizeof buf, "case 0x%X:\n", u);
                line(indent, buf);
            }
            if (sharesNext) continue;
            branchInCase(sw.arms[k].target, innerStop, loop, indent + 1);
        }
        if (sw.defaultTarget != NONE) {
            line(indent, "default:\n");
            branchInCase(sw.defaultTarget, innerStop, loop, indent + 1);
        }
        line(indent, "}\n");
        --switchDepth_;
        switchFollow_ = savedFollow;
        if (follow != NONE) pendingStops_.pop_back();
        if (follow == NONE) return NONE;
        return jumpTo(follow, stop, loop, indent) ? follow : NONE;
    }

    // A case body: what follows it falls to the switch's follow, so it ends with break.
    void branchInCase(int s, int stop, const Loop* loop, int indent) {
        if (s == stop || s == switchFollow_) {
            line(indent, "break;\n");
            return;
        }
        branch(s, stop, loop, indent);
        // After a jump the break could not be reached.
        if (!out_.lines.empty() && out_.lines.back().end != LineEnd::FallsThrough) return;
        line(indent, "break;\n", LineEnd::Jumps);
    }

    // A two-way block; returns where the walk goes on (its follow), or NONE.
    int emitIf(int b, int stop, const Loop* loop, int indent) {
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
        if (taken == follow) {
            line(indent, "if " + condition(b, true) + " {\n");
            branch(fall, innerStop, loop, indent + 1);
            line(indent, "}\n");
        } else if (fall == follow) {
            line(indent, "if " + condition(b, false) + " {\n");
            branch(taken, innerStop, loop, indent + 1);
            line(indent, "}\n");
        } else {
            line(indent, "if " + condition(b, false) + " {\n");
            branch(taken, innerStop, loop, indent + 1);
            line(indent, "}\n");
            line(indent, "else {\n");
            branch(fall, innerStop, loop, indent + 1);
            line(indent, "}\n");
        }
        if (follow != NONE) pendingStops_.pop_back();
        if (follow == NONE) return NONE;
        return jumpTo(follow, stop, loop, indent) ? follow : NONE;
    }

    void branch(int s, int stop, const Loop* loop, int indent) {
        if (s == stop) return;
        if (!jumpTo(s, stop, loop, indent)) return;
        // Nesting this deep comes from hostile or generated code: the branch
        // is written later, at its label, instead of deeper still.
        if (depth_ >= MAX_NESTING) {
            writeGoto(s, indent);
            return;
        }
        ++depth_;
        emitFrom(s, stop, loop, indent);
        --depth_;
    }

    // A loop headed by h; returns its follow (NONE when it has none). Inside
    // it, break and continue are the loop's, whatever switch is around it.
    int emitLoop(int h, const Loop* outer, int indent) {
        int savedDepth = switchDepth_, savedFollow = switchFollow_;
        switchDepth_ = 0;
        switchFollow_ = NONE;
        int follow = emitLoopBody(h, outer, indent);
        switchDepth_ = savedDepth;
        switchFollow_ = savedFollow;
        return follow;
    }

    int emitLoopBody(int h, const Loop* outer, int indent) {
        BB* head = block(h);
        int follow = head->loopFollow;
        if (follow != NONE && emitted_[static_cast<size_t>(follow)]) follow = NONE;
        Loop loop{h, follow, head->latchNode, true, outer};
        if (follow != NONE) pendingStops_.push_back(follow);
        if (head->loopType == LOOP_WHILE && onlyTheTest(h) && follow != NONE) {
            // while (c) { body }: the header holds nothing but its test.
            int fall = head->outEdges[0]->dfsLast;
            bool stayOnTaken = fall == follow;
            int inside = stayOnTaken ? head->outEdges[1]->dfsLast : fall;
            emitted_[static_cast<size_t>(h)] = 1;
            startLine_[static_cast<size_t>(h)] = static_cast<int>(out_.lines.size());
            line(indent, "while " + condition(h, !stayOnTaken) + " {\n");
            branch(inside, NONE, &loop, indent + 1);
            dropTrailingContinue(indent + 1);
            line(indent, "}\n");
        } else if (follow != NONE && (head->loopType == LOOP_REPEAT || (head->latchNode == h && head->numOutEdges == 2))) {
            // do { body } while (c): the latch tests and jumps back.
            int latch = head->latchNode;
            BB* lb = block(latch);
            bool backOnTaken = lb->outEdges[1]->dfsLast == h;
            loop.continueReachesHead = false;
            line(indent, "do {\n");
            pendingStops_.push_back(latch);
            emitFrom(h, latch, &loop, indent + 1);
            pendingStops_.pop_back();
            if (!emitted_[static_cast<size_t>(latch)]) {
                emitted_[static_cast<size_t>(latch)] = 1;
                startLine_[static_cast<size_t>(latch)] = static_cast<int>(out_.lines.size());
                writeStatements(latch, indent + 1);
            }
            line(indent, "} while " + condition(latch, !backOnTaken) + ";\n");
        } else {
            line(indent, "for (;;) {\n");
            emitFrom(h, NONE, &loop, indent + 1);
            dropTrailingContinue(indent + 1);
            line(indent, "}\n");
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

    // "Ln: ;" before the first line of every block a goto names.
    void placeLabels() {
        std::vector<std::pair<int, int>> at;  // line, label
        for (int t : gotoTargets_) {
            int l = startLine_[static_cast<size_t>(t)];
            if (l >= 0) at.push_back({l, labelOf(t)});
        }
        // Labels of one line come in the reverse of this order.
        std::sort(at.begin(), at.end(), [](auto& a, auto& b) { return a.first > b.first; });
        std::vector<CLine> lines;
        lines.reserve(out_.lines.size() + at.size());
        auto next = at.rbegin();
        for (size_t l = 0; l <= out_.lines.size(); ++l) {
            for (; next != at.rend() && static_cast<size_t>(next->first) == l; ++next) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "L%d: ;\n", next->second);
                lines.push_back({buf, {}, LineEnd::FallsThrough});
                ++out_.labels;
            }
            if (l < out_.lines.size()) lines.push_back(std::move(out_.lines[l]));
        }
        out_.lines = std::move(lines);
    }
};

}  // namespace

EmittedBody writeCode(Proc* proc, const PrintContext& ctx) { return Emitter(proc, ctx).run(); }
