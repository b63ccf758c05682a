/*
 * Allocates and frees the memory behind pixel surfaces and their coverage buffers. Both kinds free
 * the old block before they check a new size, and store the new sizes only once the allocation has
 * succeeded, so a failed call leaves an empty object. A bitmap owns its coverage buffer, but the
 * two are sized separately.
 */
#include "UI/CLinearBitmap.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CString.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CLinearBitmap";

} // namespace

CError* CCoverageBuffer::init(int32_t width, int32_t height)
{
    freeBuffer();
    // Only 0 x 0 stays empty: 0 x 10 still gets its margins, 42 rows of 40 bytes.
    if (width == 0 && height == 0)
        return nullptr;
    // Worked out in 64 bits so that the range check sees the true product; 100 x 50 gives 82 rows
    // of 140 bytes, 11480 in all.
    const int64_t size = (int64_t(height) + kExtraRows) * (int64_t(width) + kExtraColumns);
    if (width < 0 || height < 0 || size > INT32_MAX)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CCoverageBuffer_init_BadSize Coverage buffer size %1 x %2 is out of range.",
                         CString::fromInt(width), CString::fromInt(height));
    m_buffer = static_cast<uint8_t*>(CUlmMemAllocator::allocate(size_t(size)));
    if (!m_buffer)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CCoverageBuffer_init_NoMemory Out of memory for a coverage buffer of %1 x %2.",
                         CString::fromInt(width), CString::fromInt(height));
    m_width = width;
    m_height = height;
    m_pitch = width + kExtraColumns;
    m_size = uint32_t(size);
    return nullptr;
}

void CCoverageBuffer::freeBuffer() noexcept
{
    if (m_buffer)
        CUlmMemAllocator::deallocate(m_buffer);
    m_buffer = nullptr;
    m_width = m_height = m_pitch = 0;
    m_size = 0;
}

CLinearBitmap::~CLinearBitmap()
{
    freePixels();
    delete m_coverage;
}

void CLinearBitmap::setCoverageBuffer(CCoverageBuffer* buffer) noexcept
{
    // Handing in the buffer already held must not delete it, as the pointer is kept afterwards.
    if (buffer != m_coverage)
        delete m_coverage;
    m_coverage = buffer;
}

void CLinearBitmap::freePixels() noexcept
{
    if (m_pixels)
        CUlmMemAllocator::deallocate(m_pixels);
    m_pixels = nullptr;
    m_width = m_height = m_stride = 0;
}

CError* CLinearBitmap::setSize(int32_t width, int32_t height, bool clear)
{
    if (width == m_width && height == m_height)
        return nullptr;
    // The sizes are 0 from here until the new block is ready, so after a failure the same request
    // is tried again instead of taking the early return above.
    freePixels();
    // A negative side is an error even when the other is 0.
    const int64_t bytes = 4 * int64_t(width) * int64_t(height);
    if (width < 0 || height < 0 || bytes > INT32_MAX)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CLinearBitmap_setSize_BadSize Bitmap size %1 x %2 is out of range.",
                         CString::fromInt(width), CString::fromInt(height));
    if (bytes == 0)
        return nullptr;
    m_pixels = static_cast<uint8_t*>(CUlmMemAllocator::allocate(size_t(bytes)));
    if (!m_pixels)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CLinearBitmap_setSize_NoMemory Out of memory for a bitmap of %1 x %2.",
                         CString::fromInt(width), CString::fromInt(height));
    if (clear)
        std::memset(m_pixels, 0, size_t(bytes));
    m_width = width;
    m_height = height;
    m_stride = 4 * width;
    return nullptr;
}

} // namespace ulm
