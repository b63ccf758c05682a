/*
 * Balances a binary search tree by node colour without reading a key: the caller picks the parent
 * and side, and relinking keeps the order. linkNode and removeNode attach or detach one node and
 * call the matching fix-up, which recolours and rotates upwards from there; replaceChild keeps
 * m_root right when the top node changes. Between finished changes the root is black, a red node
 * has no red child, and all paths from a node down to a null link pass the same number of black
 * nodes.
 */
#include "Core/CRBTree.h"

#include <cassert>
#include <utility>

namespace ulm {

namespace {

bool isRed(const CRBNode* node) noexcept
{
    return node && node->red;
}

} // namespace

CRBNode* CRBTree::leftmost(CRBNode* node) noexcept
{
    while (node->left)
        node = node->left;
    return node;
}

CRBNode* CRBTree::rightmost(CRBNode* node) noexcept
{
    while (node->right)
        node = node->right;
    return node;
}

CRBNode* CRBTree::next(CRBNode* node) noexcept
{
    if (node->right)
        return leftmost(node->right);
    CRBNode* parent = node->parent;
    while (parent && node == parent->right)
    {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

CRBNode* CRBTree::prev(CRBNode* node) noexcept
{
    if (node->left)
        return rightmost(node->left);
    CRBNode* parent = node->parent;
    while (parent && node == parent->left)
    {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

void CRBTree::swap(CRBTree& other) noexcept
{
    std::swap(m_root, other.m_root);
    std::swap(m_count, other.m_count);
}

void CRBTree::replaceChild(CRBNode* parent, CRBNode* oldChild, CRBNode* newChild) noexcept
{
    if (!parent)
        m_root = newChild;
    else if (parent->left == oldChild)
        parent->left = newChild;
    else
        parent->right = newChild;
}

void CRBTree::rotateLeft(CRBNode* node) noexcept
{
    // node->right must exist. The pivot's left subtree lies between node and pivot in order, so it
    // becomes node's right side and the order of keys does not change.
    CRBNode* pivot = node->right;
    node->right = pivot->left;
    if (pivot->left)
        pivot->left->parent = node;
    pivot->parent = node->parent;
    replaceChild(node->parent, node, pivot);
    pivot->left = node;
    node->parent = pivot;
}

void CRBTree::rotateRight(CRBNode* node) noexcept
{
    CRBNode* pivot = node->left;
    node->left = pivot->right;
    if (pivot->right)
        pivot->right->parent = node;
    pivot->parent = node->parent;
    replaceChild(node->parent, node, pivot);
    pivot->right = node;
    node->parent = pivot;
}

void CRBTree::linkNode(CRBNode* node, CRBNode* parent, bool asLeft) noexcept
{
    node->left = nullptr;
    node->right = nullptr;
    node->parent = parent;
    ++m_count;
    if (!parent)
    {
        node->red = 0;
        m_root = node;
        return;
    }
    node->red = 1;
    (asLeft ? parent->left : parent->right) = node;
    rebalanceAfterInsert(node, parent);
}

void CRBTree::linkCopy(CRBNode* node, CRBNode* parent, bool asLeft, uint32_t red) noexcept
{
    node->left = nullptr;
    node->right = nullptr;
    node->parent = parent;
    node->red = red;
    ++m_count;
    if (!parent)
        m_root = node;
    else
        (asLeft ? parent->left : parent->right) = node;
}

void CRBTree::rebalanceAfterInsert(CRBNode* x, CRBNode* p) noexcept
{
    while (isRed(p))
    {
        CRBNode* g = p->parent; // a red node is never the root
        CRBNode* uncle = g->left == p ? g->right : g->left;
        if (isRed(uncle))
        {
            // With a red uncle, the red moves up from p and uncle to g, and the check goes on from
            // there. If g is the root it stays black, which adds one black node to all paths
            // alike.
            p->red = 0;
            uncle->red = 0;
            if (g != m_root)
                g->red = 1;
            x = g;
            p = g->parent;
            continue;
        }
        // An inner x is first turned outward: with g = 30, p = 10 and x = 20, this rotation puts
        // 20 above 10, and the rotation of g then leaves 20 on top of 10 and 30.
        if (x == p->right && p == g->left)
        {
            rotateLeft(p);
            x = p;
        }
        else if (x == p->left && p == g->right)
        {
            rotateRight(p);
            x = p;
        }
        CRBNode* xp = x->parent;
        CRBNode* xg = xp->parent;
        xp->red = 0;
        xg->red = 1;
        if (x == xp->left)
            rotateRight(xg);
        else
            rotateLeft(xg);
        return;
    }
}

void CRBTree::swapWithSuccessor(CRBNode* z, CRBNode* y) noexcept
{
    CRBNode* zParent = z->parent;
    CRBNode* zLeft = z->left;
    CRBNode* zRight = z->right;
    CRBNode* yParent = y->parent;
    CRBNode* yRight = y->right; // y, a leftmost node, has no left child

    replaceChild(zParent, z, y);
    y->parent = zParent;
    y->left = zLeft;
    zLeft->parent = y;
    // When y is z's direct right child, the other branch would link y to itself, so z goes
    // straight below y.
    if (y == zRight)
    {
        y->right = z;
        z->parent = y;
    }
    else
    {
        y->right = zRight;
        zRight->parent = y;
        yParent->left = z;
        z->parent = yParent;
    }
    z->left = nullptr;
    z->right = yRight;
    if (yRight)
        yRight->parent = z;
    std::swap(z->red, y->red);
}

CRBNode* CRBTree::removeNode(CRBNode* z) noexcept
{
    // The swap leaves z with at most one child. Contents stay in their nodes, so a caller's
    // pointer to the successor remains good.
    if (z->left && z->right)
        swapWithSuccessor(z, leftmost(z->right));
    CRBNode* child = z->right ? z->right : z->left;
    // The fix-up treats z as the place that is about to lose a black node, so it runs while z is still linked.
    if (!z->red)
        rebalanceAfterRemove(z);
    CRBNode* parent = z->parent;
    // A black z may have one red child. The fix-up leaves z's parent black, so that child can hang
    // there without recolouring; as the new root it must turn black.
    replaceChild(parent, z, child);
    if (child)
    {
        child->parent = parent;
        if (!parent)
            child->red = 0;
    }
    --m_count;
    z->left = z->right = z->parent = nullptr;
    return parent;
}

void CRBTree::rebalanceAfterRemove(CRBNode* x) noexcept
{
    for (;;)
    {
        CRBNode* p = x->parent;
        if (!p)
            return;
        const bool xLeft = p->left == x;
        CRBNode* s = xLeft ? p->right : p->left;
        assert(s && "a black node below the root always has a sibling");
        if (!s)
            return;
        // A red sibling is rotated above p so that x gets a black one, whose children decide what
        // follows.
        if (s->red)
        {
            p->red = 1;
            s->red = 0;
            if (xLeft)
                rotateLeft(p);
            else
                rotateRight(p);
            s = xLeft ? p->right : p->left;
        }
        const bool nearRed = isRed(xLeft ? s->left : s->right);
        const bool farRed = isRed(xLeft ? s->right : s->left);
        if (!nearRed && !farRed)
        {
            // Both sides of p are now one black node short. A red p turned black makes up for it;
            // a black p passes the loss on to its own parent.
            s->red = 1;
            if (!p->red)
            {
                x = p;
                continue;
            }
            p->red = 0;
            return;
        }
        if (!farRed)
        {
            s->red = 1;
            if (xLeft)
            {
                s->left->red = 0;
                rotateRight(s);
                s = p->right;
            }
            else
            {
                s->right->red = 0;
                rotateLeft(s);
                s = p->left;
            }
        }
        // In this last step s takes p's place and colour while p and the far child turn black, so
        // x's side gains the black node it is about to lose.
        s->red = p->red;
        p->red = 0;
        (xLeft ? s->right : s->left)->red = 0;
        if (xLeft)
            rotateLeft(p);
        else
            rotateRight(p);
        return;
    }
}

} // namespace ulm
