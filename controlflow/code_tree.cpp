/*
 * Makes the nodes of the structured tree and answers questions about it: what a node writes, how
 * many gotos it holds and whether control gets past its end. writesRecord decides for a single
 * record; writesNothing, isEmptyCode and fallsThrough rest on it, so they agree on which records
 * count as output. Apart from newCodeNode, the functions only read the tree.
 */
#include "controlflow/code_tree.h"

#include "controlflow/cfg.h"
#include "frontend/proc.h"
#include "ir/statement.h"
#include "pipeline/arena.h"

CodeNode* newCodeNode(CodeKind kind) {
    CodeNode* n = arenaNew<CodeNode>();
    *n = CodeNode{};
    n->kind = kind;
    // Zero is a real block number and record index, so clearing the node is not enough to leave
    // these fields unset.
    n->test.block = n->block = BB_NONE;
    n->first = n->last = n->skip = n->init = n->step = n->plan = -1;
    return n;
}

bool writesRecord(const Proc* p, const CodeNode* n, int32_t i) {
    const Icode& r = *p->icodes.at(i);
    if (r.invalid || i == n->skip) return false;
    if (r.kind == HighLevel && r.stmt) {
        const Stmt& s = *r.stmt;
        // A prelude makes even a Jcond, Push or Pop statement count as written.
        return s.prelude || (s.kind != StmtKind::Jcond && s.kind != StmtKind::Push && s.kind != StmtKind::Pop);
    }
    return r.kind == LowLevel && !isJump(r.opcode);
}

bool writesNothing(const Proc* p, const CodeNode* n) {
    if (n->kind != CodeKind::Block) return false;
    for (int32_t i = n->first; i <= n->last; ++i)
        if (writesRecord(p, n, i)) return false;
    return true;
}

bool isEmptyCode(const Proc* p, const CodeNode* n) {
    if (!n) return true;
    if (n->labels.count) return false;
    if (n->kind == CodeKind::Block) return writesNothing(p, n);
    if (n->kind != CodeKind::Seq) return false;
    for (const CodeNode* k : n->kids)
        if (!isEmptyCode(p, k)) return false;
    return true;
}

int32_t countGotos(const CodeNode* n) {
    if (!n) return 0;
    int32_t gotos = n->kind == CodeKind::Goto;
    for (const CodeNode* k : n->kids) gotos += countGotos(k);
    return gotos + countGotos(n->body) + countGotos(n->orElse);
}

bool fallsThrough(const Proc* p, const CodeNode* n) {
    switch (n->kind) {
        case CodeKind::Goto:
        case CodeKind::Break:
        case CodeKind::Continue:
            return false;
        case CodeKind::Seq:
            // The last child that writes anything decides.
            for (int32_t k = n->kids.count - 1; k >= 0; --k) {
                const CodeNode* c = n->kids[k];
                // Children that write nothing are passed over, so a Return followed by an empty
                // block still decides the answer.
                if (c->kind == CodeKind::Block ? writesNothing(p, c) : isEmptyCode(p, c)) continue;
                return fallsThrough(p, c);
            }
            return true;
        case CodeKind::Block:
            for (int32_t i = n->last; i >= n->first; --i) {
                if (!writesRecord(p, n, i)) continue;
                const Stmt* s = stmtIf(*p->icodes.at(i), StmtKind::Return);
                return !s;
            }
            return true;
        case CodeKind::If:
            // Without an else, a false test skips the body, so control gets past the if even when
            // the body jumps.
            return !n->orElse || fallsThrough(p, n->body) || fallsThrough(p, n->orElse);
        default:
            return true;
    }
}
