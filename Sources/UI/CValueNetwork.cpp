#include "UI/CValueNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/CConsole.h"
#include "Core/Rounding.h"
#include "UI/CViewArea.h"

namespace ulm {

namespace {

// Calls fn(j) for every node operand 13 j of a formula; operands of 0 and 13 are stepped over.
template <class Fn>
void forEachRead(const int32_t* tokens, int32_t count, Fn&& fn)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (tokens[i] == kTokNode && i + 1 < count)
            fn(tokens[i + 1]);
        if (tokens[i] == kTokNode || tokens[i] == kTokConst)
            ++i;
    }
}

bool readsNode(const CFormula& formula, int32_t node)
{
    bool found = false;
    forEachRead(formula.data(), formula.count(), [&](int32_t j) { found = found || j == node; });
    return found;
}

// A value is new when it differs from the old one by more than the relative tolerance. Written so that NaN and
// infinities fail the test: a node never takes them.
bool isNewValue(double old, double value)
{
    return std::fabs(old - value) > (std::fabs(value) + std::fabs(old)) * kRelativeEpsilon;
}

struct SValueBlock
{
    // User-provided, so that a new block is not zeroed as a whole before its nodes are built.
    SValueBlock() {}
    SValueNode nodes[CValueNetwork::kBlockSize];
};
static_assert(sizeof(SValueBlock) <= CUlmMemPool::kMaxPooledSize, "a block comes from a pool size class");
static_assert(CValueNetwork::kPageSize % CValueNetwork::kBlockSize == 0);

} // namespace

CValueNetwork::~CValueNetwork()
{
    for (CAreaWatch* watch = m_watches; watch; watch = watch->m_outer)
        watch->m_networkGone = true;
    for (SValueNode* block : m_blocks)
        poolDelete(reinterpret_cast<SValueBlock*>(block));
    for (int32_t kind = kUpdateQueue; kind >= kLayoutQueue; --kind)
        releaseQueue(m_queues[kind]);
}

void CValueNetwork::setNodeCount(int32_t count)
{
    while (m_nodeCount < count)
    {
        // A page is added whole or not at all: node indices find their block by position.
        m_blocks.reserve(uint32_t(m_blocks.count() + kBlocksPerPage));
        const int32_t kept = m_blocks.count();
        try
        {
            for (int32_t i = 0; i < kBlocksPerPage; ++i)
                m_blocks.add(poolNew<SValueBlock>()->nodes);
        }
        catch (...)
        {
            while (m_blocks.count() > kept)
            {
                poolDelete(reinterpret_cast<SValueBlock*>(m_blocks.last()));
                m_blocks.removeLast();
            }
            throw;
        }
        ++m_pageCount;
        m_nodeCount += kPageSize;
    }
}

int32_t CValueNetwork::allocNode(CViewArea* owner, SValueNode** address)
{
    if (m_freeHead < 0)
    {
        const int32_t first = m_nodeCount;
        setNodeCount(m_nodeCount + 1);
        for (int32_t i = first; i < m_nodeCount; ++i)
            node(i)->nextFree = i + 1 < m_nodeCount ? i + 1 : -1;
        m_freeHead = first;
    }
    const int32_t index = m_freeHead;
    SValueNode& n = *node(index);
    m_freeHead = n.nextFree;
    n.formula = CFormula();
    n.dependents = CArray<int32_t, 3>();
    n.owner = owner;
    n.value = 0.0;
    n.nextFree = -1;
    if (address)
        *address = &n;
    return index;
}

void CValueNetwork::freeNode(int32_t index)
{
    SValueNode* n = node(index);
    if (!n)
        return;
    // A reader loses its whole formula, and with it every link it had: a link left behind would let a later
    // release drop a formula that no longer reads the released node.
    CArray<int32_t, 3> readers = std::move(n->dependents);
    for (int32_t d : readers)
    {
        SValueNode* reader = node(d);
        if (reader && d != index && readsNode(reader->formula, index))
            clearFormula(d);
    }
    unlinkFormula(index);
    n->formula = CFormula();
    n->dependents = CArray<int32_t, 3>();
    n->value = 0.0;
    n->owner = nullptr;
    n->nextFree = m_freeHead;
    m_freeHead = index;
}

// A reader is listed once, so its only occurrence is searched from the back, where recent readers are: nodes
// of the scale are read by most of the window.
static int32_t lastIndexOf(const CArray<int32_t, 3>& list, int32_t value)
{
    for (int32_t i = list.count() - 1; i >= 0; --i)
        if (list[i] == value)
            return i;
    return -1;
}

void CValueNetwork::unlinkFormula(int32_t index)
{
    SValueNode* n = node(index);
    forEachRead(n->formula.data(), n->formula.count(), [&](int32_t j) {
        if (SValueNode* read = node(j))
            read->dependents.removeAt(lastIndexOf(read->dependents, index));
    });
}

void CValueNetwork::linkDependents(int32_t index)
{
    SValueNode* n = node(index);
    if (!n)
        return;
    forEachRead(n->formula.data(), n->formula.count(), [&](int32_t j) {
        SValueNode* read = node(j);
        if (read && !read->dependents.contains(index))
            read->dependents.add(index);
    });
}

void CValueNetwork::setFormula(int32_t index, const int32_t* tokens, int32_t count)
{
    SValueNode* n = node(index);
    if (!n)
        return;
    if (!n->formula.isEmpty() && n->formula.count() == count &&
        std::equal(tokens, tokens + count, n->formula.data()))
        return;
    unlinkFormula(index);
    n->formula.clear();
    for (int32_t i = 0; i < count; ++i)
        n->formula.add(tokens[i]);
    // The old links are gone, so the node is in no list it reads: a list already ending with it was given it
    // by an earlier read of this formula.
    forEachRead(tokens, count, [&](int32_t j) {
        SValueNode* read = node(j);
        if (read && (read->dependents.isEmpty() || read->dependents.last() != index))
            read->dependents.add(index);
    });
    recompute(index, 0);
}

void CValueNetwork::clearFormula(int32_t index)
{
    if (!node(index))
        return;
    unlinkFormula(index);
    node(index)->formula.clear();
}

void CValueNetwork::setValue(int32_t index, double value)
{
    SValueNode* n = node(index);
    if (!n)
        return;
    unlinkFormula(index);
    n->formula.clear();
    if (!isNewValue(n->value, value))
        return;
    n->value = value;
    for (int32_t i = 0; i < n->dependents.count(); ++i)
        recompute(n->dependents[i], 0);
    if (n->owner)
        queueUpdate(n->owner);
}

void CValueNetwork::recompute(int32_t index, int32_t level)
{
    const SValueNode* n = node(index);
    if (!n || n->formula.isEmpty())
        return;
    double value;
    if (evaluate(n->formula.data(), n->formula.count(), value))
        propagate(index, level + 1, value);
}

void CValueNetwork::propagate(int32_t index, int32_t level, double value)
{
    SValueNode* n = node(index);
    if (!n)
        return;
    if (!isNewValue(n->value, value))
        return;
    if (level >= kMaxLevel)
    {
        char line[64];
        std::snprintf(line, sizeof line, "Too many recursions (level %i)", level);
        CConsole::printLog(line);
        return;
    }
    n->value = value;
    // Evaluation may link or unlink nodes: the list is read again after each reader.
    for (int32_t i = 0; i < n->dependents.count(); ++i)
        recompute(n->dependents[i], level);
    if (n->owner)
        queueUpdate(n->owner);
}

bool CValueNetwork::evaluate(const int32_t* tokens, int32_t count, double& result) const noexcept
{
    double stack[kStackSize];
    int32_t top = 0; // number of values on the stack
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t token = tokens[i];
        switch (token)
        {
        case kTokConst:
        case kTokNode:
        {
            if (i + 1 >= count || top >= kStackSize)
                return false;
            const int32_t operand = tokens[++i];
            if (token == kTokConst)
            {
                if (operand < 0 || operand >= m_constants.count())
                    return false;
                stack[top++] = m_constants[operand];
            }
            else
            {
                const SValueNode* read = node(operand);
                if (!read)
                    return false;
                stack[top++] = read->value;
            }
            break;
        }
        case kTokHalf:
        case kTokFloor:
        case kTokRound:
        {
            if (top < 1)
                return false;
            double& a = stack[top - 1];
            a = token == kTokHalf ? a * 0.5 : token == kTokFloor ? std::floor(a) : roundHalfAway(a);
            break;
        }
        case kTokDiv:
        case kTokMax:
        case kTokMin:
        case kTokSub:
        case kTokMul:
        case kTokAdd:
        {
            if (top < 2)
                return false;
            const double b = stack[--top];
            double& a = stack[top - 1];
            switch (token)
            {
            case kTokDiv: a = a / b; break;
            case kTokMax: a = a < b ? b : a; break;
            case kTokMin: a = b < a ? b : a; break;
            case kTokSub: a = a - b; break;
            case kTokMul: a = a * b; break;
            default: a = a + b; break;
            }
            break;
        }
        case kTokDivOr:
        case kTokClamp:
        {
            if (top < 3)
                return false;
            const double c = stack[--top];
            const double b = stack[--top];
            double& a = stack[top - 1];
            if (token == kTokDivOr)
                a = std::fabs(b) > 0.0001 * std::fabs(b) ? a / b : c;
            else
            {
                const double low = a < b ? b : a;
                a = c < low ? c : low;
            }
            break;
        }
        case kTokMaxN:
        {
            if (top < 1)
                return false;
            const double n = roundHalfAway(stack[top - 1]);
            if (n == 0.0)
            {
                stack[top - 1] = 0.0;
                break;
            }
            // A count that is negative, not a number or more than the values below it is refused.
            if (!(n > 0.0) || n > double(top - 1))
                return false;
            const int32_t values = int32_t(n);
            double largest = -1e20;
            for (int32_t k = top - 1 - values; k < top - 1; ++k)
                if (stack[k] > largest)
                    largest = stack[k];
            top -= values;
            stack[top - 1] = largest;
            break;
        }
        default:
            break;
        }
    }
    if (top != 1)
        return false;
    result = stack[0];
    return true;
}

int32_t CValueNetwork::addConstant(double value)
{
    for (int32_t i = 0; i < m_constants.count(); ++i)
        if (std::fabs(m_constants[i] - value) <= (std::fabs(m_constants[i]) + std::fabs(value)) * 0.0001)
            return i;
    m_constants.add(value);
    return m_constants.count() - 1;
}

// Each area marks the live queues it is in, so that adding once needs no search of the queue.
void CValueNetwork::addToQueue(EAreaQueue kind, CViewArea* area)
{
    const uint8_t bit = uint8_t(1u << kind);
    if (area->m_liveQueues & bit)
        return;
    CAreaQueue*& queue = m_queues[kind];
    if (!queue)
        queue = poolNew<CAreaQueue>();
    queue->add(area);
    area->m_liveQueues |= bit;
}

void CValueNetwork::removeFromQueues(CViewArea* area)
{
    for (int32_t kind = kLayoutQueue; kind < kQueueKinds; ++kind)
        if (area->m_liveQueues & (1u << kind))
            removeFromQueue(m_queues[kind], area);
    area->m_liveQueues = 0;
}

CValueNetwork::CAreaWatch::CAreaWatch(CValueNetwork& network, const CViewArea* area) noexcept
    : m_network(&network), m_area(area), m_outer(network.m_watches)
{
    network.m_watches = this;
}

CValueNetwork::CAreaWatch::~CAreaWatch()
{
    if (m_networkGone)
        return;
    for (CAreaWatch** link = &m_network->m_watches; *link; link = &(*link)->m_outer)
        if (*link == this)
        {
            *link = m_outer;
            break;
        }
}

void CValueNetwork::areaGone(const CViewArea* area) noexcept
{
    for (CAreaWatch* watch = m_watches; watch; watch = watch->m_outer)
        if (watch->m_area == area)
            watch->m_areaGone = true;
}

CAreaQueue* CValueNetwork::detachQueue(EAreaQueue kind) noexcept
{
    CAreaQueue* queue = m_queues[kind];
    m_queues[kind] = nullptr;
    if (queue)
        for (CViewArea* area : *queue)
            area->m_liveQueues &= uint8_t(~(1u << kind));
    return queue;
}

void CValueNetwork::releaseQueue(CAreaQueue* queue) noexcept
{
    poolDelete(queue);
}

bool CValueNetwork::removeFromQueue(CAreaQueue* queue, CViewArea* area) noexcept
{
    return queue && queue->removeAt(queue->indexOf(area));
}

} // namespace ulm
