// A window of areas described in plain data, built into view areas, and the same rectangles recomputed by a
// plain recursion without the value network (the layout benchmark's yardstick). The recursion knows only the
// forms used here: number, percentage and balanced sizes, docked top/bottom/left/full children, inline rows,
// overlays and window overlays, hidden children, a scrolling area at ratio 1; no borders, every alignment
// centred.
#pragma once

#include <algorithm>
#include <vector>

#include "Core/Rounding.h"
#include "UI/CViewArea.h"

namespace uitest {

struct SPlainSize
{
    uint32_t mode = ulm::kSizeNumber; // number, percentage (ratio) or balanced
    double v = 0.0;
};

struct SPlainNode
{
    int32_t placement = ulm::kPlaceInline;
    SPlainSize width, height;
    bool newRow = false;
    bool shown = true;
    bool scrollable = false;
    std::vector<SPlainNode> kids;
};

inline SPlainNode plainNode(int32_t placement, SPlainSize w, SPlainSize h)
{
    SPlainNode n;
    n.placement = placement;
    n.width = w;
    n.height = h;
    return n;
}

inline SPlainSize sizeNumber(double v) { return {ulm::kSizeNumber, v}; }
inline SPlainSize ratio(double r) { return {ulm::kSizeRatio, r}; }
inline SPlainSize balanced() { return {ulm::kSizeBalanced, 0.0}; }

// A root of 720 x 420: a top bar of 20 inline children (two hidden), a bottom bar of 100 in four rows, a left
// column of 4 panels with 8 inline children each (one panel holds a window overlay), and a scrolling centre of
// 10 rows x 12 inline children of number, percentage and balanced widths with two overlays: 284 areas.
inline SPlainNode layoutBenchTree()
{
    SPlainNode root = plainNode(ulm::kPlaceFull, sizeNumber(720), sizeNumber(420));
    SPlainNode top = plainNode(ulm::kPlaceTop, ratio(1), sizeNumber(30));
    for (int i = 0; i < 20; ++i)
    {
        top.kids.push_back(plainNode(ulm::kPlaceInline, sizeNumber(30), sizeNumber(20)));
        top.kids.back().shown = i != 3 && i != 7;
    }
    SPlainNode bottom = plainNode(ulm::kPlaceBottom, ratio(1), sizeNumber(24));
    for (int i = 0; i < 100; ++i)
    {
        bottom.kids.push_back(plainNode(ulm::kPlaceInline, sizeNumber(5), sizeNumber(10)));
        bottom.kids.back().newRow = i % 25 == 0;
    }
    SPlainNode left = plainNode(ulm::kPlaceLeft, sizeNumber(150), ratio(1));
    for (int p = 0; p < 4; ++p)
    {
        SPlainNode panel = plainNode(ulm::kPlaceTop, ratio(1), sizeNumber(90));
        for (int i = 0; i < 8; ++i)
        {
            panel.kids.push_back(plainNode(ulm::kPlaceInline, sizeNumber(30), sizeNumber(20)));
            panel.kids.back().newRow = i == 4;
        }
        if (p == 2)
            panel.kids.push_back(plainNode(ulm::kPlaceWindowOverlay, sizeNumber(100), sizeNumber(40)));
        left.kids.push_back(panel);
    }
    SPlainNode centre = plainNode(ulm::kPlaceFull, ratio(1), ratio(1));
    centre.scrollable = true;
    for (int r = 0; r < 10; ++r)
        for (int i = 0; i < 12; ++i)
        {
            const SPlainSize w = r % 3 == 0 ? sizeNumber(40) : r % 3 == 1 ? ratio(0.08) : balanced();
            centre.kids.push_back(plainNode(ulm::kPlaceInline, w, sizeNumber(20 + r)));
            centre.kids.back().newRow = i == 0;
        }
    centre.kids.push_back(plainNode(ulm::kPlaceOverlay, sizeNumber(50), sizeNumber(50)));
    centre.kids.push_back(plainNode(ulm::kPlaceOverlay, sizeNumber(60), sizeNumber(30)));
    root.kids = {top, bottom, left, centre};
    return root;
}

// The areas of a description, children before their next sibling (pre-order); released deepest first.
class PlainAreas
{
public:
    explicit PlainAreas(const SPlainNode& root) { build(root, nullptr); }
    ~PlainAreas()
    {
        for (auto it = areas.rbegin(); it != areas.rend(); ++it)
            delete *it;
    }
    PlainAreas(const PlainAreas&) = delete;
    PlainAreas& operator=(const PlainAreas&) = delete;

    ulm::CViewArea& root() const { return *areas.front(); }
    std::vector<ulm::CViewArea*> areas;

private:
    static void applySize(ulm::CViewArea& a, int axis, const SPlainSize& s)
    {
        if (s.mode == ulm::kSizeRatio)
            axis == 0 ? a.setWidthRatio(s.v) : a.setHeightRatio(s.v);
        else if (s.mode == ulm::kSizeBalanced)
            axis == 0 ? a.setWidthBalanced() : a.setHeightBalanced();
        else
            axis == 0 ? a.setWidth(s.v) : a.setHeight(s.v);
    }

    void build(const SPlainNode& n, ulm::CViewArea* parent)
    {
        auto* a = new ulm::CViewArea(&m_handler, parent, n.scrollable);
        areas.push_back(a);
        if (parent)
        {
            a->setPlacement(n.placement);
            a->setNewInlineRow(n.newRow);
            a->setShown(n.shown);
        }
        applySize(*a, 0, n.width);
        applySize(*a, 1, n.height);
        for (const SPlainNode& k : n.kids)
            build(k, a);
    }

    ulm::CViewAreaUpdateHandler m_handler;
};

struct SPlainRect
{
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const SPlainRect&) const = default;
};

// The total rectangles of every area in pre-order, hidden areas and their subtrees (0, 0, 0, 0).
class PlainLayout
{
public:
    explicit PlainLayout(double scale) : m_scale(scale) {}

    void run(const SPlainNode& root, std::vector<SPlainRect>& out)
    {
        out.clear();
        m_out = &out;
        const double w = R(root.width.v * m_scale), h = R(root.height.v * m_scale);
        m_rootBox = {0, 0, w, h};
        place(root, m_rootBox, true);
    }

private:
    static double R(double v) { return ulm::roundHalfAway(v); }

    double size(const SPlainSize& s, double offered, int32_t flow) const
    {
        if (s.mode == ulm::kSizeRatio)
            return R(s.v == 1.0 ? offered : offered * s.v);
        if (s.mode == ulm::kSizeBalanced)
            return R(flow != 0 ? offered / flow : offered);
        return R(s.v * m_scale);
    }

    // Places n's box and then its children inside it.
    void place(const SPlainNode& n, SPlainRect box, bool visible)
    {
        m_out->push_back(visible ? box : SPlainRect{});
        std::vector<SPlainRect> boxes(n.kids.size());
        int32_t flow = 0;
        for (const SPlainNode& k : n.kids)
            flow += k.shown && k.placement >= ulm::kPlaceInline && k.placement <= ulm::kPlaceRight;

        double ox = box.x, oy = box.y, fw = box.w, fh = box.h;
        double snapW = fw, snapH = fh;
        int orientation = 0;
        uint32_t modes[2] = {};
        for (size_t i = 0; i < n.kids.size(); ++i)
        {
            const SPlainNode& k = n.kids[i];
            if (!k.shown || k.placement < ulm::kPlaceFull || k.placement > ulm::kPlaceRight)
                continue;
            const int o = k.placement == ulm::kPlaceFull ? 0 : k.placement <= ulm::kPlaceBottom ? 1 : 2;
            if (o == 0 || o != orientation || k.width.mode != modes[0] || k.height.mode != modes[1])
            {
                snapW = fw;
                snapH = fh;
                if (o != 0)
                {
                    orientation = o;
                    modes[0] = k.width.mode;
                    modes[1] = k.height.mode;
                }
            }
            const double w = size(k.width, snapW, flow), h = size(k.height, snapH, flow);
            const double sx = ox, sy = oy, sw = fw, sh = fh;
            SPlainRect& b = boxes[i];
            b.w = w;
            b.h = h;
            b.x = k.placement == ulm::kPlaceLeft    ? sx
                  : k.placement == ulm::kPlaceRight ? R(sx + sw - R(w))
                                                     : R(sx + (sw - w) * 0.5);
            b.y = k.placement == ulm::kPlaceTop      ? sy
                  : k.placement == ulm::kPlaceBottom ? R(sy + sh - R(h))
                                                      : R(sy + (sh - h) * 0.5);
            if (k.placement == ulm::kPlaceLeft)
                ox = sx + w;
            if (k.placement == ulm::kPlaceTop)
                oy = sy + h;
            if (k.placement == ulm::kPlaceLeft || k.placement == ulm::kPlaceRight)
                fw = sw - w;
            if (k.placement == ulm::kPlaceTop || k.placement == ulm::kPlaceBottom)
                fh = sh - h;
        }

        // Inline rows, centred as a block and each row along its length.
        std::vector<std::vector<size_t>> rows;
        bool wanted = true;
        for (size_t i = 0; i < n.kids.size(); ++i)
        {
            const SPlainNode& k = n.kids[i];
            if (k.placement != ulm::kPlaceInline)
                continue;
            wanted = wanted || k.newRow;
            if (!k.shown)
                continue;
            if (wanted || rows.empty())
                rows.emplace_back();
            wanted = false;
            rows.back().push_back(i);
        }
        std::vector<double> thickness, length;
        double sum = 0;
        for (const auto& row : rows)
        {
            double t = -1e20, l = 0;
            for (size_t i : row)
            {
                boxes[i].w = size(n.kids[i].width, fw, flow);
                boxes[i].h = size(n.kids[i].height, fh, flow);
                t = std::max(t, boxes[i].h);
                l += boxes[i].w;
            }
            thickness.push_back(t);
            length.push_back(l);
            sum += t;
        }
        if (!rows.empty())
            oy += R((fh - sum) * 0.5);
        for (size_t r = 0; r < rows.size(); ++r)
        {
            double running = ox + (fw - length[r]) * 0.5;
            for (size_t i : rows[r])
            {
                boxes[i].x = R(running);
                boxes[i].y = R(oy + (thickness[r] - boxes[i].h) * 0.5);
                running = boxes[i].x + boxes[i].w;
            }
            oy += thickness[r];
            fh -= thickness[r];
        }

        // Overlays on the whole box, window overlays on the root's.
        for (size_t i = 0; i < n.kids.size(); ++i)
        {
            const SPlainNode& k = n.kids[i];
            if (!k.shown || (k.placement != ulm::kPlaceOverlay && k.placement != ulm::kPlaceWindowOverlay))
                continue;
            const SPlainRect& frame = k.placement == ulm::kPlaceOverlay ? box : m_rootBox;
            boxes[i] = {frame.x, frame.y, size(k.width, frame.w, flow), size(k.height, frame.h, flow)};
        }

        for (size_t i = 0; i < n.kids.size(); ++i)
            place(n.kids[i], boxes[i], visible && n.kids[i].shown);
    }

    double m_scale;
    SPlainRect m_rootBox;
    std::vector<SPlainRect>* m_out = nullptr;
};

// The total rectangles the layout run left in the areas, in the same order.
inline void networkRects(const PlainAreas& areas, std::vector<SPlainRect>& out)
{
    out.clear();
    for (const ulm::CViewArea* a : areas.areas)
    {
        const double* t = a->totalRect();
        out.push_back({t[0], t[1], t[2], t[3]});
    }
}

} // namespace uitest
