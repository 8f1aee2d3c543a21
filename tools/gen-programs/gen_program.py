#!/usr/bin/env python3
"""Writes a random small C program in the samples' style, and its inputs.

usage: gen_program.py SEED OUTDIR   ->  OUTDIR/gen-SEED.c, OUTDIR/gen-SEED.inputs

The same seed always gives the same program. Each program reads four ints
with scanf, runs them through a few functions (each may call the ones before
it) made of bounded loops of every kind with break and continue, if/else
chains, compound conditions, switches compiled as compare chains, and early
returns, records the path it takes into an unsigned value, and prints the
results; its exit status comes from that path.

The programs have no undefined behaviour on their inputs, so that an
optimising compiler cannot make the original and the decompiled rebuild
differ for a reason of its own: every int assignment is reduced modulo a
prime below 10,000, products take at most two such values, divisors are
never zero, shifts of signed values go right only, and the wrapping
arithmetic (the path value, a hash) is done on unsigned values.
"""
import random
import sys

MOD = 9973
INPUTS = 6  # input lines per program


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.label = 0

    def pick(self, *xs):
        return self.r.choice(xs)

    def mark(self):
        """A statement recording that this point was reached."""
        self.label += 1
        return f"path = path * 31u + {self.label}u;"

    # Expressions over the ints in scope; every value stays below MOD in
    # magnitude, so that a product of two stays far from overflowing.
    def atom(self, vs):
        if self.r.random() < 0.7:
            return self.r.choice(vs)
        return str(self.r.randint(-20, 50))

    def expr(self, vs, funcs):
        k = self.r.random()
        a, b = self.atom(vs), self.atom(vs)
        if k < 0.25:
            return f"{a} + {b}"
        if k < 0.4:
            return f"{a} - {b}"
        if k < 0.55:
            return f"{a} * {b}"
        if k < 0.65:
            return f"{a} / ({b} % 7 + 8)"  # divisor in 2..14
        if k < 0.72:
            return f"{a} % {self.r.randint(2, 17)}"
        if k < 0.78:
            return f"({a} >> {self.r.randint(1, 4)}) ^ {b}"
        if k < 0.84:
            return f"({a} & {self.r.randint(1, 255)}) | ({b} & 3)"
        if k < 0.9:
            return f"{a} < {b} ? {a} : {b} + 1"
        if funcs:
            f = self.r.choice(funcs)
            return f"{f}({self.atom(vs)}, {self.atom(vs)})"
        return f"-({a}) + {b}"

    def cond1(self, vs):
        op = self.pick("<", "<=", ">", ">=", "==", "!=")
        return f"{self.atom(vs)} {op} {self.atom(vs)}"

    def cond(self, vs):
        k = self.r.random()
        if k < 0.45:
            return self.cond1(vs)
        if k < 0.65:
            return f"{self.cond1(vs)} && {self.cond1(vs)}"
        if k < 0.85:
            return f"{self.cond1(vs)} || {self.cond1(vs)}"
        if k < 0.93:
            return f"({self.cond1(vs)} || {self.cond1(vs)}) && {self.cond1(vs)}"
        return f"!({self.cond1(vs)} && {self.cond1(vs)})"

    def assign(self, targets, vs, funcs):
        t = self.r.choice(targets)
        return [f"{t} = ({self.expr(vs, funcs)}) % {MOD};"]

    def block(self, ctx, depth, n):
        out = []
        for _ in range(n):
            out += self.stmt(ctx, depth)
        return out

    def stmt(self, ctx, depth):
        k = self.r.random()
        vs, targets = ctx["vars"], ctx["targets"]
        # No calls inside loops: nested loops calling functions with loops
        # of their own would multiply the run time.
        funcs = [] if ctx.get("in_loop") else ctx["funcs"]
        if depth >= 3 or k < 0.3:
            return self.assign(targets, vs, funcs)
        if k < 0.45:  # if / else if / else
            out = [f"if ({self.cond(vs)}) {{", "    " + self.mark()]
            out += indent(self.block(ctx, depth + 1, self.r.randint(1, 2)))
            for _ in range(self.r.randint(0, 2)):
                out += [f"}} else if ({self.cond(vs)}) {{", "    " + self.mark()]
                out += indent(self.block(ctx, depth + 1, 1))
            if self.r.random() < 0.6:
                out += ["} else {", "    " + self.mark()]
                out += indent(self.block(ctx, depth + 1, 1))
            return out + ["}"]
        if k < 0.7:
            return self.loop(ctx, depth)
        if k < 0.82:
            return self.switch(ctx, depth)
        if k < 0.9 and ctx["can_return"]:
            return [f"if ({self.cond(vs)}) {{", "    " + self.mark(),
                    f"    return ({self.expr(vs, funcs)}) % {MOD};", "}"]
        if k < 0.95:  # a wrapping unsigned hash of the values
            return [f"hash = hash * 2654435761u + (unsigned){self.atom(vs)};"]
        return self.assign(targets, vs, funcs)

    def loop(self, ctx, depth):
        i = ctx["counters"][depth]
        n = self.r.randint(1, 6)
        vs = ctx["vars"] + [i]
        inner = dict(ctx, vars=vs, in_loop=True)
        # Statements of the body, each a list of lines; break and continue
        # go between them.
        stmts = [[self.mark()]] + [self.stmt(inner, depth + 1) for _ in range(self.r.randint(1, 3))]
        for jump in ("break", "continue"):
            if self.r.random() < 0.5:
                stmts.insert(self.r.randint(1, len(stmts)), [f"if ({self.cond(vs)}) {jump};"])
        body = indent([line for st in stmts for line in st])
        kind = self.r.randint(0, 2)
        if kind == 0:
            return [f"for ({i} = 0; {i} < {n}; {i}++) {{"] + body + ["}"]
        # The counter steps first, so that continue cannot skip it.
        if kind == 1:
            return [f"{i} = 0;", f"while ({i} < {n}) {{", f"    {i}++;"] + body + ["}"]
        return [f"{i} = 0;", "do {", f"    {i}++;"] + body + [f"}} while ({i} < {n});"]

    def switch(self, ctx, depth):
        vs = ctx["vars"]
        # Sparse values: a chain of compares, not a jump table.
        values = sorted(self.r.sample([-7, -3, 0, 1, 2, 5, 9, 13, 40, 100], self.r.randint(2, 4)))
        out = [f"switch ({self.atom(vs)} % {self.r.randint(5, 120)}) {{"]
        for v in values:
            out += [f"case {v}:", "    " + self.mark()]
            out += indent(self.block(ctx, depth + 1, 1))
            if self.r.random() < 0.8:
                out += ["    break;"]
        if self.r.random() < 0.7:
            out += ["default:", "    " + self.mark()]
            out += indent(self.block(ctx, depth + 1, 1))
        return out + ["}"]

    def function(self, name, funcs):
        ctx = {"vars": ["a", "b", "x", "y"], "targets": ["x", "y", "a"], "funcs": funcs,
               "counters": ["i", "j", "k", "m"], "can_return": True}
        body = [self.mark(), "x = a % 100;", "y = b % 100;"]
        body += self.block(ctx, 0, self.r.randint(2, 4))
        body += [f"return ({self.expr(ctx['vars'], [])}) % {MOD};"]
        return ([f"int {name}(int a, int b)", "{", "    int x, y, i, j, k, m;", ""] +
                indent(body) + ["}", ""])

    def program(self, seed):
        lines = [f"/* Generated by gen_program.py, seed {seed}. */", "#include <stdio.h>", "",
                 "unsigned path;", "unsigned hash;", ""]
        funcs = []
        for f in range(self.r.randint(1, 3)):
            name = f"f{f + 1}"
            lines += self.function(name, funcs)
            funcs.append(name)
        ctx = {"vars": ["a", "b", "c", "d", "r"], "targets": ["r", "c", "d"], "funcs": funcs,
               "counters": ["i", "j", "k", "m"], "can_return": False}
        body = ['scanf("%d", &a);', 'scanf("%d", &b);', 'scanf("%d %d", &c, &d);', "r = 0;"]
        body += self.block(ctx, 0, self.r.randint(2, 4))
        for f in funcs:
            body += [f"r = (r + {f}(a, {self.atom(ctx['vars'])})) % {MOD};"]
        body += ['printf("%d %d %d %u %u\\n", r, c, d, path, hash);', "return (int)(path % 200u);"]
        lines += ["int main(int argc, char *argv[])", "{", "    int a, b, c, d, r, i, j, k, m;", ""]
        lines += indent(body) + ["}", ""]
        return "\n".join(lines)

    def inputs(self):
        rows = ["0 0 0 0", "1 -1 2 -2"]
        while len(rows) < INPUTS:
            rows.append(" ".join(str(self.r.randint(-60, 60)) for _ in range(4)))
        return "".join(f"{r.replace(' ', chr(92) + 'n', 1)}\\n\n" for r in rows)


def indent(lines):
    return ["    " + l if l else l for l in lines]


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: gen_program.py SEED OUTDIR\n")
        return 2
    seed = int(sys.argv[1])
    g = Gen(seed)
    text = g.program(seed)
    base = f"{sys.argv[2]}/gen-{seed}"
    with open(base + ".c", "w") as f:
        f.write(text)
    with open(base + ".inputs", "w") as f:
        f.write(g.inputs())
    return 0


if __name__ == "__main__":
    sys.exit(main())
