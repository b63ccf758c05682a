#include "UI/CDrawRecordPool.h"

#include <new>

#include "Other/CImageLayer.h"

namespace ulm {

CDrawRecordPool::~CDrawRecordPool()
{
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
    m_usedLast->next = m_free;
    m_free = m_usedFirst;
    m_freeCount += m_usedCount;
    m_usedFirst = m_usedLast = nullptr;
    m_usedCount = 0;
}

void CDrawRecordPool::queueLayerRender(SLayerDrawRecord& record, CImageLayer& layer, const CColor& color,
                                       bool keepOpacity, double opacity, double scale) noexcept
{
    record.colorSlot = layer.colorSlot;
    record.scale = scale;
    // A coded layer has a fixed scale and is drawn as it is; the others are resampled once per scale and then
    // kept by the layer. The preparation does it here, before any sector is painted.
    const CImageLayer* drawn = layer.encoded ? &layer : layer.getScaled(scale);
    if (!drawn)
    {
        record.a15 = 0;
        return;
    }
    CRaster::prepareImage(record, *drawn, color, keepOpacity, opacity);
}

} // namespace ulm
