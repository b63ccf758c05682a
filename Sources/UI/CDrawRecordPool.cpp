/*
 * Lends cleared draw records from linked blocks and fills them for image layers, some of which
 * must first be resampled to a scale. A record moves from the free list to the used list in take,
 * and recycleFrame returns the whole used list at once. queueLayerRender fills a record directly
 * or parks it under its layer in the group of its scale, adding to that group's work estimate.
 * prepare turns the estimate into a number of helpers, and they and the calling thread empty the
 * group through prepareNext.
 */
#include "UI/CDrawRecordPool.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CImageLayer.h"

namespace ulm {

CDrawRecordPool::~CDrawRecordPool()
{
    for (SScaleGroup* group : m_groups)
        delete group;
    for (SNode* block : m_blocks)
        delete[] block;
}

bool CDrawRecordPool::grow() noexcept
{
    SNode* block = new (std::nothrow) SNode[kBlockRecords];
    if (!block)
        return false;
    try
    {
        // The block is registered before it is linked, so when the array cannot grow, the block is
        // freed while nothing points into it.
        m_blocks.add(block);
    }
    catch (const std::bad_alloc&)
    {
        delete[] block;
        return false;
    }
    for (int32_t i = 0; i < kBlockRecords - 1; ++i)
        block[i].next = &block[i + 1];
    block[kBlockRecords - 1].next = m_free;
    m_free = block;
    m_freeCount += kBlockRecords;
    return true;
}

SLayerDrawRecord* CDrawRecordPool::take() noexcept
{
    if (!m_free && !grow())
        return nullptr;
    SNode* node = m_free;
    m_free = node->next;
    --m_freeCount;
    // A recycled node still holds its last values and a link into the free list; both are reset
    // before it joins the used list.
    node->record = SLayerDrawRecord{};
    node->next = nullptr;
    if (m_usedLast)
        m_usedLast->next = node;
    else
        m_usedFirst = node;
    m_usedLast = node;
    ++m_usedCount;
    return &node->record;
}

void CDrawRecordPool::recycleFrame() noexcept
{
    if (!m_usedFirst)
        return;
    // One link puts the whole used list in front of the free list, whatever its length. The record
    // contents stay untouched until take clears them.
    m_usedLast->next = m_free;
    m_free = m_usedFirst;
    m_freeCount += m_usedCount;
    m_usedFirst = m_usedLast = nullptr;
    m_usedCount = 0;
}

// ---- Layer preparation

void CDrawRecordPool::fill(const SWaiting& waiting, const CImageLayer* drawn) noexcept
{
    if (!drawn)
    {
        waiting.record->a15 = 0;
        return;
    }
    CRaster::prepareImage(*waiting.record, *drawn, *waiting.color, waiting.keepOpacity, waiting.opacity);
}

CDrawRecordPool::SScaleGroup& CDrawRecordPool::groupOf(double scale)
{
    for (SScaleGroup* group : m_groups)
        if (group->scale == scale)
            return *group;
    auto* group = new SScaleGroup;
    group->scale = scale;
    try
    {
        m_groups.add(group);
    }
    catch (...)
    {
        delete group;
        throw;
    }
    return *group;
}

// With k = 0.5, width 100 and origin 3, the origin scales to 1.5 and floors to 1, which is 2
// source pixels. The extent is (100 + 3 - 2) * 0.5 = 50.5 pixels, rounded up to 51.
int64_t CDrawRecordPool::scaledPixels(const CImageLayer& layer, double scale) noexcept
{
    const double k = scale * layer.inverseScale;
    if (!(k > 0.0) || !std::isfinite(k))
        return 0;
    // The copy reaches from the first whole pixel at or left of the scaled origin to past the scaled far edge,
    // on a 1/128 pixel grid.
    const auto extent = [k](int32_t n, int32_t o) {
        const double far = (double(n) + double(o) - std::floor(k * double(o)) / k) * 128.0 * k;
        // Copies past the largest side are refused anyway; the bound keeps the product in range.
        const double pixels = std::ceil(std::trunc(far) * (1.0 / 128.0));
        return int64_t(std::clamp(pixels, 0.0, double(CImageLayer::kMaxScaledSide) + 1.0));
    };
    return extent(layer.width, layer.originX) * extent(layer.height, layer.originY);
}

void CDrawRecordPool::queueLayerRender(SLayerDrawRecord& record, CImageLayer& layer, const CColor& color,
                                       bool keepOpacity, double opacity, double scale)
{
    record.colorSlot = layer.colorSlot;
    record.scale = scale;
    const SWaiting waiting{&record, &color, keepOpacity, opacity};
    // A coded layer is drawn at its own scale, never resampled.
    if (layer.encoded)
    {
        fill(waiting, &layer);
        return;
    }
    // The negated test also rejects NaN, which equals no stored scale and would make groupOf add a
    // new group on each call.
    if (!(scale > 0.0) || !std::isfinite(scale))
    {
        record.a15 = 0;
        return;
    }
    SScaleGroup& group = groupOf(scale);
    if (CImageLayer* const* drawn = group.done.findValue(&layer))
    {
        fill(waiting, *drawn);
        return;
    }
    bool inserted = false;
    // pendingCount counts distinct layers, since records for the same layer share one resampling;
    // the costs below grow with each queued record.
    auto* node = group.pending.findOrInsert(&layer, &inserted);
    if (inserted)
        ++group.pendingCount;
    node->value.add(waiting);
    record.a15 = 0;
    const int64_t own = int64_t(layer.width) * layer.height;
    if (scale == layer.scale)
        group.costPixels += own;
    else
    {
        const int64_t pixels = scaledPixels(layer, scale);
        group.costPixels += pixels;
        group.costResample += std::max(own, pixels) * layer.format;
    }
}

// For costResample 160000 and costPixels 40000 the work is 2240000 + 1400000 = 3640000, which
// gives 4.55, rounded to 5. With 3 layers pending the result is at most 2, because the calling
// thread works on the queue too.
int32_t CDrawRecordPool::prepareTasks(const SScaleGroup& group, uint32_t maxHelpers) noexcept
{
    const double work = 14.0 * double(group.costResample) + 35.0 * double(group.costPixels);
    const int64_t byWork = roundToInt<int64_t>(work * 1.25e-6);
    const int64_t tasks = std::min<int64_t>({int64_t(group.pendingCount) - 1, byWork, int64_t(maxHelpers)});
    return int32_t(std::max<int64_t>(tasks, 0));
}

CError* CDrawRecordPool::CPrepareThread::run()
{
    while (m_pool.prepareNext(m_group))
    {
    }
    return nullptr;
}

bool CDrawRecordPool::prepareNext(SScaleGroup& group)
{
    const CImageLayer* layer = nullptr;
    CArray<SWaiting, 8> waiting;
    bool more = false;
    {
        platform::SpinLockGuard guard(m_prepareLock);
        auto* node = group.pending.first();
        if (!node)
            return false;
        layer = node->key;
        // Taking the list and erasing the entry under one lock leaves this thread as the sole
        // holder of these records, so they can be filled without the lock.
        waiting = std::move(node->value);
        group.pending.erase(layer);
        more = group.pendingCount >= 2;
        --group.pendingCount;
    }
    // The layer's own cache makes and keeps the copy; it has a lock of its own.
    CImageLayer* drawn = const_cast<CImageLayer*>(layer)->getScaled(group.scale);
    // A failed copy is not entered in done, so a later frame that asks for the layer queues it
    // again.
    if (drawn)
    {
        platform::SpinLockGuard guard(m_prepareLock);
        group.done[layer] = drawn;
    }
    for (const SWaiting& w : waiting)
        fill(w, drawn);
    return more;
}

void CDrawRecordPool::prepare(uint32_t maxHelpers)
{
    for (SScaleGroup* group : m_groups)
    {
        if (group->pendingCount <= 0)
            continue;
        const int32_t tasks = prepareTasks(*group, maxHelpers);
        group->costPixels = group->costResample = 0;
        if (tasks < 1)
        {
            while (prepareNext(*group))
            {
            }
            continue;
        }
        CWorkerThreadPool pool;
        for (int32_t i = 0; i < tasks; ++i)
            if (CError* error = pool.addJob(new CPrepareThread(*this, *group)))
            {
                CError::log(error);
                CError::release(error);
            }
        pool.startJobs();
        while (prepareNext(*group))
        {
        }
        // The loop above can end while a helper is still busy with a layer it took, so the jobs
        // are awaited before recycleFrame hands their records back.
        if (CError* error = pool.waitJobs(true))
        {
            CError::log(error);
            CError::release(error);
        }
        pool.release();
    }
    recycleFrame();
}

} // namespace ulm
