// Ordered maps and sets on the red-black tree (Core/CRBTree.h). Every node is one pool block holding the tree
// links, the key and, for a map, the value; node addresses stay valid while the node is in the tree.
//
// Keys are ordered by CKeyOrder<K>::compare (negative, 0, positive): signed order for integers (u32 keys compare
// as i32), address order for pointers, numeric order for floating point (NaN after every number, equal to
// itself), a key type's own compare(other) member where it has one (strings), else operator<. A key type may
// specialise CKeyOrder, or a map may take its own order as the last template argument.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CArray.h"
#include "Core/CRBTree.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

template <class K>
struct CKeyOrder
{
    static int compare(const K& a, const K& b) noexcept
    {
        if constexpr (std::is_same_v<K, uint32_t>)
            return CKeyOrder<int32_t>::compare(int32_t(a), int32_t(b));
        else if constexpr (std::is_floating_point_v<K>)
        {
            const bool aNan = std::isnan(a), bNan = std::isnan(b);
            if (aNan || bNan)
                return int(aNan) - int(bNan);
            return a < b ? -1 : (b < a ? 1 : 0);
        }
        else if constexpr (std::is_pointer_v<K>)
        {
            const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        else if constexpr (requires {
                               {
                                   a.compare(b)
                                   } -> std::convertible_to<int>;
                           })
        {
            const int c = a.compare(b);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        else
            return a < b ? -1 : (b < a ? 1 : 0);
    }
};

template <class K, class V>
struct CMapNode : CRBNode
{
    explicit CMapNode(const K& k) : key(k), value() {}

    K key;
    V value; // destroyed before the key
};

template <class K>
struct CSetNode : CRBNode
{
    explicit CSetNode(const K& k) : key(k) {}

    K key;
};

namespace detail {

// What maps and sets share: lookup, find-or-insert, removal, traversal and teardown over nodes of type Node.
template <class Node, class K, class Order>
class CKeyedTree
{
public:
    class Iterator
    {
    public:
        explicit Iterator(Node* node = nullptr) noexcept : m_node(node) {}
        Node& operator*() const noexcept { return *m_node; }
        Node* operator->() const noexcept { return m_node; }
        Iterator& operator++() noexcept
        {
            m_node = CKeyedTree::next(m_node);
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept = default;

    private:
        Node* m_node;
    };

    CKeyedTree() noexcept = default;
    CKeyedTree(const CKeyedTree& other) { copyFrom(other); }
    CKeyedTree(CKeyedTree&& other) noexcept : m_tree(std::move(other.m_tree)) {}
    ~CKeyedTree() { clear(); }

    CKeyedTree& operator=(const CKeyedTree& other)
    {
        if (this != &other)
        {
            clear();
            copyFrom(other);
        }
        return *this;
    }

    CKeyedTree& operator=(CKeyedTree&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            m_tree.swap(other.m_tree);
        }
        return *this;
    }

    uint32_t count() const noexcept { return m_tree.count(); }
    bool isEmpty() const noexcept { return m_tree.count() == 0; }
    const CRBTree& tree() const noexcept { return m_tree; }

    // The node of key, or null. One comparison a level and one at the end: no early exit, so the descent
    // does not branch on equality.
    Node* find(const K& key) const
    {
        CRBNode* node = m_tree.root();
        CRBNode* candidate = nullptr; // the smallest key not below key, so far
        while (node)
        {
            if (Order::compare(asNode(node)->key, key) >= 0)
            {
                candidate = node;
                node = node->left;
            }
            else
                node = node->right;
        }
        return candidate && Order::compare(asNode(candidate)->key, key) == 0 ? asNode(candidate) : nullptr;
    }

    bool contains(const K& key) const { return find(key) != nullptr; }

    // The node with the greatest key not above key, or null when every key is above it.
    Node* findFloor(const K& key) const
    {
        CRBNode* node = m_tree.root();
        CRBNode* best = nullptr;
        while (node)
        {
            if (Order::compare(asNode(node)->key, key) <= 0)
            {
                best = node;
                node = node->right;
            }
            else
                node = node->left;
        }
        return asNode(best);
    }

    // The node of key; a missing key is inserted with a copy of key (and, in a map, a value-initialised value:
    // zero, null or empty). inserted, when given, tells which happened.
    Node* findOrInsert(const K& key, bool* inserted = nullptr)
    {
        CRBNode* parent = nullptr;
        bool asLeft = false;
        for (CRBNode* node = m_tree.root(); node;)
        {
            const int c = Order::compare(asNode(node)->key, key);
            if (c == 0)
            {
                if (inserted)
                    *inserted = false;
                return asNode(node);
            }
            parent = node;
            asLeft = c > 0;
            node = asLeft ? node->left : node->right;
        }
        Node* node = poolNew<Node>(key);
        m_tree.linkNode(node, parent, asLeft);
        if (inserted)
            *inserted = true;
        return node;
    }

    // Links a node unlinked from a container of this type under its key, without allocating; false, with the
    // node left unlinked, when the key is present.
    bool linkUnlinked(Node* node) noexcept
    {
        CRBNode* parent = nullptr;
        bool asLeft = false;
        for (CRBNode* at = m_tree.root(); at;)
        {
            const int c = Order::compare(asNode(at)->key, node->key);
            if (c == 0)
                return false;
            parent = at;
            asLeft = c > 0;
            at = asLeft ? at->left : at->right;
        }
        m_tree.linkNode(node, parent, asLeft);
        return true;
    }

    // Removes a node of this container without destroying it: the caller links it elsewhere or deletes it.
    void unlink(Node* node) noexcept { m_tree.removeNode(node); }

    // Removes key's node; false when the key is absent.
    bool erase(const K& key)
    {
        Node* node = find(key);
        if (!node)
            return false;
        erase(node);
        return true;
    }

    // Removes a node of this container and destroys it (value, then key).
    void erase(Node* node) noexcept
    {
        m_tree.removeNode(node);
        poolDelete(node);
    }

    // Destroys every node after its children (left, right, node).
    void clear() noexcept
    {
        destroySubtree(m_tree.root());
        m_tree.reset();
    }

    Node* first() const noexcept { return asNode(m_tree.first()); }
    Node* last() const noexcept { return asNode(m_tree.last()); }
    static Node* next(Node* node) noexcept { return asNode(CRBTree::next(node)); }
    static Node* prev(Node* node) noexcept { return asNode(CRBTree::prev(node)); }

    // Ascending key order.
    Iterator begin() const noexcept { return Iterator(first()); }
    Iterator end() const noexcept { return Iterator(); }

protected:
    static Node* asNode(CRBNode* node) noexcept { return static_cast<Node*>(node); }

    template <class Visit>
    static void destroySubtree(CRBNode* node, Visit&& visit) noexcept
    {
        if (!node)
            return;
        destroySubtree(node->left, visit);
        destroySubtree(node->right, visit);
        visit(*asNode(node));
        poolDelete(asNode(node));
    }

    static void destroySubtree(CRBNode* node) noexcept
    {
        destroySubtree(node, [](Node&) {});
    }

    CRBTree m_tree;

private:
    // Copies other's shape and colours node by node; on failure the partial copy is torn down.
    void copyFrom(const CKeyedTree& other)
    {
        try
        {
            copySubtree(other.m_tree.root(), nullptr, false);
        }
        catch (...)
        {
            clear();
            throw;
        }
    }

    void copySubtree(CRBNode* source, CRBNode* parent, bool asLeft)
    {
        if (!source)
            return;
        Node* copy = poolNew<Node>(std::as_const(*asNode(source)));
        m_tree.linkCopy(copy, parent, asLeft, source->red);
        copySubtree(source->left, copy, true);
        copySubtree(source->right, copy, false);
    }
};

} // namespace detail

template <class K, class V, class Order = CKeyOrder<K>>
class CMap : public detail::CKeyedTree<CMapNode<K, V>, K, Order>
{
    using Base = detail::CKeyedTree<CMapNode<K, V>, K, Order>;

public:
    using Node = CMapNode<K, V>;
    using Base::Base;

    // The value of key, inserted value-initialised when absent.
    V& operator[](const K& key) { return this->findOrInsert(key)->value; }

    // The value of key, or null.
    V* findValue(const K& key) const
    {
        Node* node = this->find(key);
        return node ? &node->value : nullptr;
    }

    // Teardown that first hands every value to onValue (left, right, node order), e.g. to delete owned objects.
    template <class OnValue>
    void clear(OnValue&& onValue) noexcept
    {
        Base::destroySubtree(this->m_tree.root(), [&](Node& node) { onValue(node.value); });
        this->m_tree.reset();
    }
    using Base::clear;
};

template <class K, class Order = CKeyOrder<K>>
class CSet : public detail::CKeyedTree<CSetNode<K>, K, Order>
{
    using Base = detail::CKeyedTree<CSetNode<K>, K, Order>;

public:
    using Node = CSetNode<K>;
    using Base::Base;
};

template <class V>
using CIntMap = CMap<int32_t, V>;

} // namespace ulm
