// The layer draw records of the windows of one tree and the preparation of the layers they draw. Views take
// records while a frame is prepared and queue the layer each one draws at the window's scale; a layer already
// known at that scale (or one that is drawn at a fixed scale) fills its record at once, the others wait. Before
// the sectors are painted, prepare resamples every waiting layer once, on the calling thread and on worker
// tasks, fills the waiting records and hands every record of the frame back: they stay readable while the
// sectors are painted and are reused by the next frame. Records come in blocks of 2048 that live as long as the
// pool, so a window that has warmed up takes none from the system heap.
//
// Taking and queueing run on the main thread alone; during prepare the queues are shared under a spin lock,
// which is never held while a layer is resampled or a record filled.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/SpinLock.h"
#include "UI/CRaster.h"

namespace ulm {

class CColor;
class CImageLayer;

class CDrawRecordPool : public CPoolObject
{
public:
    static constexpr int32_t kBlockRecords = 2048;

    CDrawRecordPool() noexcept = default;
    CDrawRecordPool(const CDrawRecordPool&) = delete;
    CDrawRecordPool& operator=(const CDrawRecordPool&) = delete;
    ~CDrawRecordPool();

    // A cleared record, listed as used in this frame; the pool grows by a block when no record is free. Null
    // only when memory for a new block is refused.
    SLayerDrawRecord* take() noexcept;
    // Hands every record of the frame back; the records taken before are no longer valid.
    void recycleFrame() noexcept;

    // A record waiting for its layer at a scale, with what fills it (the colour is not owned).
    struct SWaiting
    {
        SLayerDrawRecord* record = nullptr;
        const CColor* color = nullptr;
        bool keepOpacity = false;
        double opacity = 0.0;
    };

    // The layers asked for at one scale (compared exactly).
    struct SScaleGroup
    {
        double scale = 0.0;
        // Layer -> its copy at the scale, owned by the layer; kept while the pool lives.
        CMap<const CImageLayer*, CImageLayer*> done;
        // Layer -> the records waiting for it.
        CMap<const CImageLayer*, CArray<SWaiting, 8>> pending;
        int32_t pendingCount = 0;
        // Work estimate since the last prepare: destination pixels, and resampled pixels times the format.
        int64_t costPixels = 0;
        int64_t costResample = 0;
    };

    // One worker task of a group: resamples queued layers of its group until none is left.
    class CPrepareThread final : public CWorkerThread
    {
    public:
        CPrepareThread(CDrawRecordPool& pool, SScaleGroup& group) noexcept : m_pool(pool), m_group(group) {}
        [[nodiscard]] CError* run() override;

    private:
        CDrawRecordPool& m_pool;
        SScaleGroup& m_group;
    };

    // Fills record for layer drawn at a pixel scale (see CRaster::prepareImage for the colour and opacity), at
    // once for a coded layer (drawn as it is) and for a layer known at that scale, else in the next prepare.
    // The colour must live until then. A layer that cannot be had at that scale leaves a record that draws
    // nothing.
    void queueLayerRender(SLayerDrawRecord& record, CImageLayer& layer, const CColor& color, bool keepOpacity,
                          double opacity, double scale);
    // Resamples what the frame queued, each group with up to maxHelpers worker tasks besides this thread,
    // fills the waiting records, then hands every record of the frame back.
    void prepare(uint32_t maxHelpers);
    // Takes one queued layer of the group, resamples it and fills its records; true when others were queued.
    bool prepareNext(SScaleGroup& group);

    // Worker tasks of a group's prepare: 14 per resampled pixel-format unit and 35 per destination pixel,
    // 1.25e-6 tasks a unit rounded, at most the queued layers minus one and maxHelpers.
    static int32_t prepareTasks(const SScaleGroup& group, uint32_t maxHelpers) noexcept;
    // Destination pixels of layer at scale: the size of its copy, computed as the resampler places it.
    static int64_t scaledPixels(const CImageLayer& layer, double scale) noexcept;

    int32_t groupCount() const noexcept { return m_groups.count(); }
    const SScaleGroup& group(int32_t i) const noexcept { return *m_groups[i]; }

    int32_t blockCount() const noexcept { return m_blocks.count(); }
    int32_t usedCount() const noexcept { return m_usedCount; }
    int32_t freeCount() const noexcept { return m_freeCount; }

private:
    SScaleGroup& groupOf(double scale);
    static void fill(const SWaiting& waiting, const CImageLayer* drawn) noexcept;

    // The link stays beside the record, so records keep the layout the rasteriser reads.
    struct SNode
    {
        SLayerDrawRecord record;
        SNode* next = nullptr;
    };

    bool grow() noexcept;

    CArray<SNode*, 8> m_blocks;
    SNode* m_free = nullptr;
    // This frame's records, in the order they were taken.
    SNode* m_usedFirst = nullptr;
    SNode* m_usedLast = nullptr;
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;

    // Guards the groups' pending and done maps while a prepare runs.
    platform::SpinLock m_prepareLock;
    // In order of creation; never shrinks.
    CArray<SScaleGroup*, 4> m_groups; // owned
};

} // namespace ulm
