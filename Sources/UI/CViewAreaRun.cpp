// The layout run: drains the window's queues, turns changed layout variables into the total and clip
// rectangles of each area, reports them to the views and leaves the changed areas for the repaint.
#include "UI/CViewArea.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewArea";
constexpr double kEmpty = 1e-5;

bool hasExtent(const double* r) { return r[2] >= kEmpty && r[3] >= kEmpty; }

// r := r within b; a rectangle that misses b keeps its origin and gets no extent.
void intersect(double* r, const double* b)
{
    const double nx = std::fmax(r[0], b[0]);
    const double nw = std::fmin(r[0] + r[2], b[0] + b[2]) - nx;
    if (nw <= 0.0)
    {
        r[2] = r[3] = 0.0;
        return;
    }
    const double ny = std::fmax(r[1], b[1]);
    const double nh = std::fmin(r[1] + r[3], b[1] + b[3]) - ny;
    if (nh <= 0.0)
    {
        r[2] = r[3] = 0.0;
        return;
    }
    r[0] = nx;
    r[1] = ny;
    r[2] = nw;
    r[3] = nh;
}

bool isHeld(const CAreaQueue* q) { return q && !q->isEmpty(); }

} // namespace

void CViewArea::takeIntoBatch(CViewArea* a, CAreaQueue* CViewArea::*mark, CAreaQueue* batch)
{
    // A run nested in a handler serves an area that an outer run's batch still holds: that batch gives it up, so
    // that every area sits in the one batch its mark names (the outer run would otherwise spin on it, or keep it
    // after its destruction).
    CValueNetwork::removeFromQueue(a->*mark, a);
    a->*mark = batch;
}

CError* CViewArea::runLayout()
{
    if (CError* error = processUpdates())
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

void CViewArea::requeue(CValueNetwork& net, CAreaQueue* detached, EAreaQueue kind, CAreaQueue* CViewArea::*mark)
{
    for (CViewArea* a : *detached)
    {
        a->*mark = nullptr;
        if (kind == kUpdateQueue)
            net.queueUpdate(a);
        else
            net.requestContentUpdate(a);
    }
    CValueNetwork::releaseQueue(detached);
}

CError* CViewArea::processUpdates()
{
    // Nothing of this area is touched after the run starts: a view's listeners may destroy it meanwhile.
    CValueNetwork& net = *m_network;
    for (int32_t cycle = 0;; ++cycle)
    {
        if (cycle == kMaxLayoutCycles)
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CViewArea_processUpdates_TooManyCycles Layout did not settle after %1 cycles.",
                             CString::fromInt(kMaxLayoutCycles));

        if (isHeld(net.queue(kLayoutQueue)))
        {
            CAreaQueue* detached = net.detachQueue(kLayoutQueue);
            for (CViewArea* a : *detached)
                takeIntoBatch(a, &CViewArea::m_pendingLayout, detached);
            // An area destroyed meanwhile has taken itself out through its mark: the count is read each time.
            while (!detached->isEmpty())
            {
                CViewArea* a = detached->last();
                detached->removeLast();
                a->m_pendingLayout = nullptr;
                a->layout();
            }
            CValueNetwork::releaseQueue(detached);
        }

        if (isHeld(net.queue(kUpdateQueue)))
        {
            CAreaQueue* detached = net.detachQueue(kUpdateQueue);
            for (CViewArea* a : *detached)
                takeIntoBatch(a, &CViewArea::m_pendingUpdate, detached);
            while (!detached->isEmpty())
            {
                CViewArea* a = (*detached)[0];
                const CValueNetwork::CAreaWatch watch(net, a);
                CError* error = applyResults(a);
                if (watch.networkGone())
                {
                    // The window went: nothing is left to lay out. Its areas have left the batch.
                    CValueNetwork::releaseQueue(detached);
                    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
                }
                if (error)
                {
                    requeue(net, detached, kUpdateQueue, &CViewArea::m_pendingUpdate);
                    return ULM_ERROR_PASS(error, kUnit, emptyString());
                }
                // Whatever its mark says, the batch moves on; an area that went has left it already.
                if (!watch.areaGone() && !detached->isEmpty() && (*detached)[0] == a)
                {
                    detached->removeAt(0);
                    if (a->m_pendingUpdate == detached)
                        a->m_pendingUpdate = nullptr;
                }
            }
            CValueNetwork::releaseQueue(detached);
            if (isHeld(net.queue(kUpdateQueue)))
                continue;
        }

        if (!isHeld(net.queue(kContentQueue)))
            return nullptr;
        CAreaQueue* detached = net.detachQueue(kContentQueue);
        for (CViewArea* a : *detached)
            takeIntoBatch(a, &CViewArea::m_pendingContent, detached);
        while (!detached->isEmpty())
        {
            CViewArea* a = detached->last();
            detached->removeLast();
            a->m_pendingContent = nullptr;
            // The view tells its listeners while it measures: they may destroy it, or the whole window.
            const CValueNetwork::CAreaWatch watch(net, a);
            CError* error = a->m_handler ? a->m_handler->runContentSize() : nullptr;
            if (watch.networkGone())
            {
                CValueNetwork::releaseQueue(detached);
                return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
            }
            if (error)
            {
                requeue(net, detached, kContentQueue, &CViewArea::m_pendingContent);
                return ULM_ERROR_PASS(error, kUnit, emptyString());
            }
        }
        CValueNetwork::releaseQueue(detached);
    }
}

CError* CViewArea::applyResults(CViewArea* a)
{
    const CValueNetwork::CAreaWatch watch(*a->m_network, a);
    if (a->m_pendingUpdate)
        a->leaveUpdateBatch();
    if (!a->m_visible)
    {
        static const double kZero[4] = {};
        for (double& v : a->m_total)
            v = 0.0;
        if (CError* error = a->m_handler ? a->m_handler->runAreaUpdate(kZero, kZero) : nullptr)
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        return nullptr;
    }

    double clip[4], total[4];
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        for (int32_t i = 0; i < 4; ++i)
            clip[i] = total[i] = a->value(i);
        if (a->m_scrollable)
        {
            clip[2] = a->value(kVarWidth) - a->value(kVarScrollerWidth);
            clip[3] = a->value(kVarHeight) - a->value(kVarScrollerHeight);
            const double cw = clip[2] / a->value(kVarRatioX);
            const double ch = clip[3] / a->value(kVarRatioY);
            total[0] = a->value(kVarX) - a->value(kVarOffsetX) * cw;
            total[1] = a->value(kVarY) - a->value(kVarOffsetY) * ch;
            total[2] = cw;
            total[3] = ch;
        }
        // Spread: bottom, left, right, top, in device pixels at the current scale.
        double d[4];
        for (int32_t side = 0; side < 4; ++side)
            d[side] = roundHalfAway(a->m_spread[side] * a->scale());
        for (double* r : {clip, total})
            if (hasExtent(r))
            {
                r[0] -= d[1];
                r[1] -= d[3];
                r[2] += d[1] + d[2];
                r[3] += d[3] + d[0];
            }

        bool applied = false;
        CError* error = nullptr;
        if (a->m_clipLevel == -1)
            error = a->clipToScrollAreas(clip, applied, watch);
        else if (a->m_clipLevel == -2)
        {
            if (hasExtent(clip))
                intersect(clip, a->m_root->m_clip);
        }
        else
            error = a->clipToAncestors(clip, a->m_clipLevel, applied, watch);
        if (error)
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        if (watch.areaGone())
            return nullptr;
        if (!applied)
            break;
    }

    bool changed = a->m_resultsStale;
    for (int32_t i = 0; i < 4 && !changed; ++i)
        changed = !nearlyEqual(clip[i], a->m_clip[i]) || !nearlyEqual(total[i], a->m_total[i]);
    if (!changed)
        return nullptr;
    for (int32_t i = 0; i < 4; ++i)
    {
        a->m_clip[i] = clip[i];
        a->m_total[i] = total[i];
    }
    a->m_resultsStale = false;
    if (CError* error = a->m_handler ? a->m_handler->runAreaUpdate(a->m_total, a->m_clip) : nullptr)
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (!watch.areaGone())
        a->m_network->requestRepaint(a);
    return nullptr;
}

void CViewArea::imposeParentBox(double* rect, const CViewArea& p) const
{
    if (!hasExtent(rect))
        return;
    if (m_scrollerPart && p.m_scrollable)
    {
        // A scroll bar lies in its area's strip, outside the content's clip.
        double widened[4] = {p.m_clip[0], p.m_clip[1], p.m_clip[2] + p.value(kVarScrollerWidth),
                             p.m_clip[3] + p.value(kVarScrollerHeight)};
        intersect(rect, widened);
        return;
    }
    double inside[4] = {p.m_total[0], p.m_total[1], p.m_total[2], p.m_total[3]};
    if (m_placement != kPlaceOverlay)
    {
        const double left = p.value(kVarInnerLeft), top = p.value(kVarInnerTop);
        inside[0] += left;
        inside[1] += top;
        inside[2] -= left + p.value(kVarInnerRight);
        inside[3] -= top + p.value(kVarInnerBottom);
    }
    intersect(rect, inside);
    if (hasExtent(rect))
        intersect(rect, p.m_clip);
}

CError* CViewArea::beginClimb(double* rect, bool& applied, CViewArea*& parent,
                              const CValueNetwork::CAreaWatch& target)
{
    parent = nullptr;
    if (m_placement == kPlaceWindowOverlay)
    {
        if (hasExtent(rect))
            intersect(rect, m_root->m_clip);
        return nullptr;
    }
    if (!m_parent)
        return nullptr;
    // Ancestors are applied before their descendants, even when the run has not reached them yet.
    if (isHeld(m_parent->m_pendingUpdate))
    {
        CError* error = applyResults(m_parent);
        // This area lies on the climb from target: when target went, so may this one.
        if (target.areaGone())
            return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
        if (error)
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        applied = true;
    }
    parent = m_parent;
    return nullptr;
}

CError* CViewArea::clipToAncestors(double* rect, int32_t level, bool& applied,
                                   const CValueNetwork::CAreaWatch& target)
{
    CViewArea* p;
    if (CError* error = beginClimb(rect, applied, p, target))
        return error;
    if (!p)
        return nullptr;
    if (!p->m_visible)
    {
        if (level <= 0)
            rect[0] = rect[1] = rect[2] = rect[3] = 0.0;
        return nullptr;
    }
    if (level <= 0)
        imposeParentBox(rect, *p);
    if (CError* error = p->clipToAncestors(rect, level - 1, applied, target))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* CViewArea::clipToScrollAreas(double* rect, bool& applied, const CValueNetwork::CAreaWatch& target)
{
    CViewArea* p;
    if (CError* error = beginClimb(rect, applied, p, target))
        return error;
    if (!p || !p->m_visible)
        return nullptr;
    if (p->m_scrollable)
        imposeParentBox(rect, *p);
    if (CError* error = p->clipToScrollAreas(rect, applied, target))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

} // namespace ulm
