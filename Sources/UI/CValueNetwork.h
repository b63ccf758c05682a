// The layout value network of one window: every layout variable of every view area is a node holding a plain
// value or a formula in reverse Polish notation over constants and other nodes. A changed value recomputes the
// nodes that read it at once, depth first, and queues the areas that own changed nodes for the layout run.
// Besides the nodes the network keeps the interned constants and the window's four request queues.
//
// Threads: the editor thread only (the layout run and the views of its window); no lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CViewArea;

// A queue of areas; each holds an area at most once.
using CAreaQueue = CArray<CViewArea*, 8>;
using CFormula = CArray<int32_t, 12>;

struct SValueNode
{
    double value = 0.0;
    // Queued for an update when the value changes.
    CViewArea* owner = nullptr;
    // Empty for a plain value.
    CFormula formula;
    int32_t nextFree = -1;
    // The nodes whose formulas read this one, each once, in the order they were linked.
    CArray<int32_t, 3> dependents;
};

// Formula tokens. Tokens 0 and 13 take the next token as their operand; unknown tokens are skipped.
enum EFormulaToken : int32_t
{
    kTokConst = 0,       // push constant k
    kTokDiv = 1,         // a / b
    kTokDivOr = 2,       // a / b, or c when b is 0 or not finite
    kTokHalf = 3,        // a * 0.5
    kTokFloor = 4,       // floor(a)
    kTokMax = 5,         // max(a, b)
    kTokMaxN = 6,        // e1 .. en, n: the largest of -1e20 and e1 .. en (0 when n is 0)
    kTokMin = 7,         // min(a, b)
    kTokClamp = 8,       // x, lo, hi: min(max(x, lo), hi)
    kTokSub = 9,         // a - b
    kTokMul = 10,        // a * b
    kTokAdd = 11,        // a + b
    kTokRound = 12,      // round half away from zero
    kTokNode = 13,       // push the value of node i
};

enum EAreaQueue : int32_t
{
    kLayoutQueue = 0,
    kContentQueue,
    kRepaintQueue,
    kUpdateQueue,
    kQueueKinds
};

class CValueNetwork
{
public:
    static constexpr int32_t kPageSize = 2048;
    // A page is stored as blocks small enough for the pool's size classes: a window's pages are then pool
    // memory that the next window reuses, not fresh system pages every time one opens. Nodes never move.
    static constexpr int32_t kBlockShift = sizeof(SValueNode) * 32 <= CUlmMemPool::kMaxPooledSize ? 5 : 4;
    static constexpr int32_t kBlockSize = 1 << kBlockShift;
    static constexpr int32_t kBlocksPerPage = kPageSize / kBlockSize;
    static constexpr int32_t kStackSize = 256;
    // A propagation this deep is dropped: a chain may be 200 nodes long.
    static constexpr int32_t kMaxLevel = 201;

    CValueNetwork() = default;
    ~CValueNetwork();
    CValueNetwork(const CValueNetwork&) = delete;
    CValueNetwork& operator=(const CValueNetwork&) = delete;

    // A fresh node (value 0, no formula, no dependents) owned by owner; its address goes to *address.
    int32_t allocNode(CViewArea* owner, SValueNode** address);
    // Unlinks the node and puts it on the free list; the formulas of the nodes that read it are dropped
    // (their values stay).
    void freeNode(int32_t node);
    // Links and evaluates a new formula; the same tokens as now do nothing.
    void setFormula(int32_t node, const int32_t* tokens, int32_t count);
    void setFormula(int32_t node, const CFormula& tokens) { setFormula(node, tokens.data(), tokens.count()); }
    // Drops the formula and stores the value, recomputing the readers when it is new.
    void setValue(int32_t node, double value);
    // Drops the formula and its links; the value stays and nothing is recomputed.
    void clearFormula(int32_t node);
    void recompute(int32_t node, int32_t level);
    void propagate(int32_t node, int32_t level, double value);
    void linkDependents(int32_t node);
    // The index of a constant within 0.0001 (relative) of value, appended when there is none.
    int32_t addConstant(double value);
    void setNodeCount(int32_t count);

    void requestLayout(CViewArea* area) { addToQueue(kLayoutQueue, area); }
    void requestContentUpdate(CViewArea* area) { addToQueue(kContentQueue, area); }
    void requestRepaint(CViewArea* area) { addToQueue(kRepaintQueue, area); }
    void queueUpdate(CViewArea* area) { addToQueue(kUpdateQueue, area); }
    void removeFromQueues(CViewArea* area);

    // Kept by the layout run around what may run a view's handler, whose listeners may destroy views and with
    // them their areas, up to the whole window and its network: the destruction marks the watch, and the run
    // reads it before it touches the area or the network again. Watches live on the run's stack and nest.
    class CAreaWatch
    {
    public:
        CAreaWatch(CValueNetwork& network, const CViewArea* area) noexcept;
        ~CAreaWatch();
        CAreaWatch(const CAreaWatch&) = delete;
        CAreaWatch& operator=(const CAreaWatch&) = delete;

        // The area went (so did everything below it), or the whole network went.
        bool areaGone() const noexcept { return m_areaGone || m_networkGone; }
        bool networkGone() const noexcept { return m_networkGone; }

    private:
        friend class CValueNetwork;
        CValueNetwork* m_network;
        const CViewArea* m_area;
        CAreaWatch* m_outer;
        bool m_areaGone = false;
        bool m_networkGone = false;
    };
    // The area's destructor: marks the watches kept on it.
    void areaGone(const CViewArea* area) noexcept;

    // The live queue, null while absent. The layout run and the renderer take a queue whole: detach leaves it
    // absent and hands it over; the taker releases it with releaseQueue.
    CAreaQueue* queue(EAreaQueue kind) const noexcept { return m_queues[kind]; }
    CAreaQueue* detachQueue(EAreaQueue kind) noexcept;
    static void releaseQueue(CAreaQueue* queue) noexcept;
    // Removes the first occurrence of area; false when it was not there.
    static bool removeFromQueue(CAreaQueue* queue, CViewArea* area) noexcept;

    SValueNode* node(int32_t index) const noexcept
    {
        return isValidIndex(index) ? &m_blocks[index >> kBlockShift][index & (kBlockSize - 1)] : nullptr;
    }
    bool isValidIndex(int32_t index) const noexcept { return index >= 0 && index < m_nodeCount; }
    int32_t nodeCount() const noexcept { return m_nodeCount; }
    int32_t pageCount() const noexcept { return m_pageCount; }
    int32_t freeHead() const noexcept { return m_freeHead; }
    int32_t constantCount() const noexcept { return m_constants.count(); }
    double constant(int32_t index) const noexcept { return m_constants[index]; }

    // The value of a formula, or false when it cannot be evaluated: an operand outside the pool or the store,
    // a stack overflow or underflow, a bad count for token 6, a formula ending inside an operand, or not
    // exactly one value left. Needs no memory.
    bool evaluate(const int32_t* tokens, int32_t count, double& result) const noexcept;

private:
    void addToQueue(EAreaQueue kind, CViewArea* area);
    // Removes node from the dependents of every node its formula reads.
    void unlinkFormula(int32_t node);

    CArray<double, 8> m_constants;
    int32_t m_freeHead = -1;
    CAreaQueue* m_queues[kQueueKinds] = {};
    int32_t m_nodeCount = 0;
    int32_t m_pageCount = 0;
    // kBlocksPerPage blocks a page.
    CArray<SValueNode*, 8> m_blocks;
    CAreaWatch* m_watches = nullptr; // innermost first
};

} // namespace ulm
