// The layer draw records of one window. Views take records while the window prepares a frame; the records are
// filled during that preparation, read while the sectors are painted and all handed back at the start of the
// next preparation. Records come in blocks of 2048 that live as long as the pool, so a window that has warmed
// up takes none from the system heap. Only the preparation touches the pool (main thread, no lock); painting
// only reads the records.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CUlmMemAllocator.h"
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

    // Fills record for layer drawn at a pixel scale (see CRaster::prepareImage for the colour and opacity).
    // A coded layer is drawn as it is; other layers are drawn from their copy at that scale, made now unless
    // the layer's cache holds it. A layer that cannot be had at that scale leaves a record that draws nothing.
    static void queueLayerRender(SLayerDrawRecord& record, CImageLayer& layer, const CColor& color,
                                 bool keepOpacity, double opacity, double scale) noexcept;

    int32_t blockCount() const noexcept { return m_blocks.count(); }
    int32_t usedCount() const noexcept { return m_usedCount; }
    int32_t freeCount() const noexcept { return m_freeCount; }

private:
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
};

} // namespace ulm
