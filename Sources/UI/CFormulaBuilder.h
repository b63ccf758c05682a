// Writing formulas of the layout value network token by token, in the order they are evaluated.
//
// Threads: the editor thread, with the network it writes into; no lock.
#pragma once

#include <cstdint>

#include "UI/CValueNetwork.h"

namespace ulm {

class CFormulaBuilder
{
public:
    CFormulaBuilder(CValueNetwork& network, CFormula& out) : m_network(network), m_out(out) {}

    CFormulaBuilder& node(int32_t index)
    {
        m_out.add(kTokNode);
        m_out.add(index);
        return *this;
    }
    CFormulaBuilder& constant(double v)
    {
        m_out.add(kTokConst);
        m_out.add(m_network.addConstant(v));
        return *this;
    }
    CFormulaBuilder& op(int32_t token)
    {
        m_out.add(token);
        return *this;
    }
    CFormulaBuilder& append(const CFormula& other)
    {
        for (int32_t token : other)
            m_out.add(token);
        return *this;
    }
    CFormula& formula() { return m_out; }
    CValueNetwork& network() { return m_network; }

private:
    CValueNetwork& m_network;
    CFormula& m_out;
};

// The largest of many terms. Token 6 takes its operands from the evaluation stack, so long lists are folded
// into nested maxima of at most kGroup terms each; the value is the same.
class CMaxFolder
{
public:
    static constexpr int32_t kGroup = 200;

    explicit CMaxFolder(CFormulaBuilder& builder) : m_builder(builder) {}

    // Call after the tokens of one term were appended.
    void termAdded()
    {
        if (++m_pending == kGroup)
            reduce();
    }
    // Closes the maximum: one value is left on the stack (0 without terms).
    void finish()
    {
        if (m_pending > 1 || !m_reduced)
            reduce();
    }

private:
    void reduce()
    {
        m_builder.constant(double(m_pending)).op(kTokMaxN);
        m_pending = 1;
        m_reduced = true;
    }

    CFormulaBuilder& m_builder;
    int32_t m_pending = 0;
    bool m_reduced = false;
};

} // namespace ulm
