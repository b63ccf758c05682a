// The generator's scalar expression graph: nodes for inputs, the scale factor, constants and the four
// operations, folding zeros, ones and signs (each fold an exact identity, so the emitted code rounds as the
// unfolded expression would) and sharing common subexpressions; and the emitter of straight-line code.
#pragma once

#include <charconv>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace fftgen {

// Builds arithmetic as a graph of numbered nodes and prints it as C++ statements. Callers combine
// node numbers through Graph, whose folds run before a node is stored, and emitScalar then prints
// what the outputs reach. Operands exist before the node that uses them, so ascending number is a
// valid order of evaluation. Constants are printed in the shortest form that reads back to the
// same double, with ".0" added to a bare integer so that it stays a floating literal.
inline std::string literal(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

enum class Op { Input, Factor, Const, Add, Sub, Mul, Neg };

// Operands a and b are node numbers, -1 where there is none; index matters to Input alone and
// value to Const alone.
struct Node
{
    Op op;
    int a = -1;
    int b = -1;
    int index = 0;
    double value = 0.0;
};

class Graph
{
public:
    int input(int i) { return make({Op::Input, -1, -1, i, 0.0}); }
    int factor() { return make({Op::Factor, -1, -1, 0, 0.0}); }
    int constant(double v)
    {
        // A negative constant becomes Neg over its magnitude, so c and -c share a node and the
        // folds can move the sign outwards: x + y*(-0.5) ends as x - y*0.5.
        if (v < 0)
            return neg(constant(-v));
        return make({Op::Const, -1, -1, 0, v});
    }
    int zero() { return constant(0.0); }

    int add(int a, int b)
    {
        if (isConst(a, 0.0))
            return b;
        if (isConst(b, 0.0))
            return a;
        if (is(a, Op::Neg) && is(b, Op::Neg))
            return neg(add(n[a].a, n[b].a));
        if (is(b, Op::Neg))
            return sub(a, n[b].a);
        if (is(a, Op::Neg))
            return sub(b, n[a].a);
        // Ordering the operands by number gives x + y and y + x the same key in make.
        if (a > b)
            std::swap(a, b);
        return make({Op::Add, a, b, 0, 0.0});
    }
    int sub(int a, int b)
    {
        if (isConst(b, 0.0))
            return a;
        if (isConst(a, 0.0))
            return neg(b);
        if (is(b, Op::Neg))
            return add(a, n[b].a);
        if (is(a, Op::Neg))
            return neg(add(n[a].a, b));
        return make({Op::Sub, a, b, 0, 0.0});
    }
    int mul(int a, int b)
    {
        if (isConst(a, 0.0) || isConst(b, 0.0))
            return zero();
        if (isConst(a, 1.0))
            return b;
        if (isConst(b, 1.0))
            return a;
        if (is(a, Op::Neg))
            return neg(mul(n[a].a, b));
        if (is(b, Op::Neg))
            return neg(mul(a, n[b].a));
        // 2*(x*c) is x*(2c) exactly: doubling a product loses nothing.
        if (isConst(b, 2.0))
            std::swap(a, b);
        // Relies on the swap below having put a stored product's constant in b. The recursion
        // folds again: 2*(x*0.5) becomes x*1.0 and then x.
        if (isConst(a, 2.0) && is(b, Op::Mul) && is(n[b].b, Op::Const))
            return mul(n[b].a, constant(2.0 * n[n[b].b].value));
        if (is(a, Op::Const) && !is(b, Op::Const))
            std::swap(a, b);
        return make({Op::Mul, a, b, 0, 0.0});
    }
    int neg(int a)
    {
        if (isConst(a, 0.0))
            return a;
        if (is(a, Op::Neg))
            return n[a].a;
        // With this, Neg never wraps a zero, a Neg or a Sub, so the other folds need to look
        // through one sign only.
        if (is(a, Op::Sub))
            return sub(n[a].b, n[a].a);
        return make({Op::Neg, a, -1, 0, 0.0});
    }

    // The reference lasts only until a node is added, since the vector may then reallocate.
    const Node& node(int i) const { return n[i]; }
    int size() const { return int(n.size()); }

private:
    bool is(int i, Op op) const { return n[i].op == op; }
    bool isConst(int i, double v) const { return n[i].op == Op::Const && n[i].value == v; }
    int make(const Node& x)
    {
        // The key must cover every field of Node, or different nodes would merge.
        auto key = std::make_tuple(int(x.op), x.a, x.b, x.index, x.value);
        auto it = memo.find(key);
        if (it != memo.end())
            return it->second;
        n.push_back(x);
        memo[key] = int(n.size()) - 1;
        return int(n.size()) - 1;
    }
    std::vector<Node> n;
    std::map<std::tuple<int, int, int, int, double>, int> memo;
};

// Two node numbers, not values; both belong to the Graph they were made with.
struct Cx
{
    int re;
    int im;
};

inline Cx cadd(Graph& g, Cx x, Cx y) { return {g.add(x.re, y.re), g.add(x.im, y.im)}; }
inline Cx csub(Graph& g, Cx x, Cx y) { return {g.sub(x.re, y.re), g.sub(x.im, y.im)}; }

// Straight-line scalar code: all loads, then the operations, then the stores.
inline void emitScalar(std::ostream& os, Graph& g, const std::vector<int>& outputs, int count)
{
    std::vector<char> live(g.size(), 0);
    std::function<void(int)> mark = [&](int i) {
        // Stops at the -1 of a missing operand and at nodes already reached through another use.
        if (i < 0 || live[i])
            return;
        live[i] = 1;
        mark(g.node(i).a);
        mark(g.node(i).b);
    };
    for (int o : outputs)
        mark(o);
    auto name = [&](int i) -> std::string {
        const Node& x = g.node(i);
        switch (x.op)
        {
        case Op::Input: return "x" + std::to_string(x.index);
        case Op::Factor: return "factor";
        case Op::Const: return literal(x.value);
        default: return "t" + std::to_string(i);
        }
    };
    // Loading all count inputs before the first store lets dst overlap src; count must exceed the
    // index of every live input.
    for (int i = 0; i < count; ++i)
        os << "    const double x" << i << " = src[" << i << "];\n";
    for (int i = 0; i < g.size(); ++i)
    {
        if (!live[i])
            continue;
        const Node& x = g.node(i);
        const char* op = nullptr;
        switch (x.op)
        {
        case Op::Add: op = " + "; break;
        case Op::Sub: op = " - "; break;
        case Op::Mul: op = " * "; break;
        case Op::Neg:
            os << "    const double t" << i << " = -" << name(x.a) << ";\n";
            // Continues the outer loop, past the two-operand line below.
            continue;
        default: continue;
        }
        os << "    const double t" << i << " = " << name(x.a) << op << name(x.b) << ";\n";
    }
    for (size_t k = 0; k < outputs.size(); ++k)
        os << "    dst[" << k << "] = " << name(outputs[k]) << ";\n";
}

} // namespace fftgen
