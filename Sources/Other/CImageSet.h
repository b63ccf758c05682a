// Images and image sets. An image is a list of layers (the first one stands for the image: its size, mean tone
// and, in a font, the glyph); an image set is a numbered list of images, where a number may be missing, with
// named ranges of image numbers.
//
// Image-set file (little-endian): u32 version 1, then one TARN container with id 0 holding the payload:
//     u32 range count, each range: string name, u32 first image, u32 last image (inclusive)
//     u32 image count, each image: u32 image number, i16 layer count, the layer records (CImageLayer::read)
// Layers read from a set point into the payload, which the set keeps as long as its images.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CDataSet.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CZipStream.h"
#include "Other/CImageLayer.h"

namespace ulm {

class CImage : public CCheckedObject
{
public:
    CImage() noexcept = default;
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // Drops the layers, then reads an i16 layer count (below 1: none) and the layers. A layer that fails is
    // dropped too: the image keeps only the layers read before it.
    [[nodiscard]] CError* read(CInputStream& in);
    [[nodiscard]] CError* write(COutputStream& out) const;
    // Deletes every layer with its scaled copies.
    void clear() noexcept { layers.clear(); }

    CPtrArray<CImageLayer> layers;
};

// A named range of image numbers; a range inserted without values holds 0 and 0xFFFFFFFF.
struct SImageRange
{
    uint32_t first = 0;
    uint32_t last = 0xFFFFFFFFu;
};

class CImageSet : public CDataSet
{
public:
    // Image numbers above the last code point are refused: no set needs more slots than a font.
    static constexpr uint32_t kMaxImageNumber = 0x10FFFF;

    CImageSet() noexcept = default;
    ~CImageSet() override { clear(); }
    CImageSet(const CImageSet&) = delete;
    CImageSet& operator=(const CImageSet&) = delete;

    uint32_t getDataId() const override { return makeDataId("imgs"); }
    // Empties the set and gives back the payload, then reads a set file. A version other than 1 leaves the set
    // empty without an error. An image that fails to read is dropped and ends the read; the images read before
    // it stay. Counts the remaining payload cannot hold and image numbers above kMaxImageNumber are errors.
    CError* read(CInputStream& in) override;
    CError* write(COutputStream& out) override;

    // Deletes the images from the highest slot down and empties the ranges; the payload stays.
    void clear() noexcept;
    // Stores image (owned; null allowed) in slot index, growing the slots with nulls and deleting an image
    // already there. A negative index deletes the image.
    void setImage(int32_t index, CImage* image);
    // The first image of the named range: 0 for an empty name, and 0 with the log line "Range not found <name>"
    // for a name the set lacks.
    int32_t findRange(const CString& name) const;
    // The range of that name, inserted holding 0 and 0xFFFFFFFF when absent.
    SImageRange& addRange(const CString& name) { return m_ranges[name]; }

    int32_t getImageCount() const noexcept { return m_images.count(); }
    // The image in slot index, or null (empty slot or outside the slots).
    CImage* getImage(int32_t index) const noexcept
    {
        return index >= 0 && index < m_images.count() ? m_images[index] : nullptr;
    }
    const CMap<CString, SImageRange>& getRanges() const noexcept { return m_ranges; }
    const CByteBuffer& getPayload() const noexcept { return m_payload; }

private:
    CError* readPayload();

    CPtrArray<CImage> m_images;
    CMap<CString, SImageRange> m_ranges;
    CByteBuffer m_payload;
};

} // namespace ulm
