// The red-black tree under every ordered map and set. It links and unlinks nodes and keeps the tree balanced;
// keys, values and node memory belong to the typed containers above it (Core/CMap.h).
//
// Nodes never move or change contents while they are in the tree: rebalancing and removal relink them, so a
// caller may keep a node pointer across insertions and removals of other nodes.
#pragma once

#include <cstdint>

namespace ulm {

struct CRBNode
{
    CRBNode* left = nullptr;   // smaller keys
    CRBNode* right = nullptr;  // larger keys
    CRBNode* parent = nullptr; // null at the root
    uint32_t red = 0;          // 1 red, 0 black
};

class CRBTree
{
public:
    CRBTree() noexcept = default;
    CRBTree(const CRBTree&) = delete;
    CRBTree& operator=(const CRBTree&) = delete;
    CRBTree(CRBTree&& other) noexcept : m_root(other.m_root), m_count(other.m_count) { other.reset(); }

    CRBNode* root() const noexcept { return m_root; }
    uint32_t count() const noexcept { return m_count; }

    // Links a new node as the left or right child of parent (null: as the root of an empty tree), counts it and
    // restores the red-black rules.
    void linkNode(CRBNode* node, CRBNode* parent, bool asLeft) noexcept;

    // Links a node copied from a valid tree in its source's place and colour, without rebalancing.
    void linkCopy(CRBNode* node, CRBNode* parent, bool asLeft, uint32_t red) noexcept;

    // Unlinks z and uncounts it; returns z's former parent. The caller destroys and releases z.
    CRBNode* removeNode(CRBNode* z) noexcept;

    // Fix-ups after linking x below p, and before unlinking a black node x.
    void rebalanceAfterInsert(CRBNode* x, CRBNode* p) noexcept;
    void rebalanceAfterRemove(CRBNode* x) noexcept;

    CRBNode* first() const noexcept { return m_root ? leftmost(m_root) : nullptr; }
    CRBNode* last() const noexcept { return m_root ? rightmost(m_root) : nullptr; }
    static CRBNode* leftmost(CRBNode* node) noexcept;
    static CRBNode* rightmost(CRBNode* node) noexcept;
    // In-order successor and predecessor; null past either end.
    static CRBNode* next(CRBNode* node) noexcept;
    static CRBNode* prev(CRBNode* node) noexcept;

    // Forgets every node; only after the caller has torn them down.
    void reset() noexcept
    {
        m_root = nullptr;
        m_count = 0;
    }

    void swap(CRBTree& other) noexcept;

private:
    void rotateLeft(CRBNode* node) noexcept;
    void rotateRight(CRBNode* node) noexcept;
    // Points the slot that held oldChild (in parent, or the root pointer) at newChild.
    void replaceChild(CRBNode* parent, CRBNode* oldChild, CRBNode* newChild) noexcept;
    // Exchanges the places and colours of z and y, the leftmost node of z's right subtree.
    void swapWithSuccessor(CRBNode* z, CRBNode* y) noexcept;

    CRBNode* m_root = nullptr;
    uint32_t m_count = 0;
};

} // namespace ulm
