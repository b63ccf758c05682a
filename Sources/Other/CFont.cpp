/*
 * Loads and saves a font as a version number, an image set and four line metrics, leaving the
 * images to the base class. Reading follows the order in which writing puts them out, and the
 * metrics wait in a local array until all have passed their range check.
 */
#include "Other/CFont.h"

#include <cstdio>

#include "Core/CError.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CFont";

} // namespace

CError* CFont::read(CInputStream& in)
{
    uint32_t version = 0;
    if (CError* error = in.readU32(version))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (version != 1)
        return nullptr;
    if (CError* error = CImageSet::read(in))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    double metrics[4];
    for (double& m : metrics)
        if (CError* error = in.readDouble(m))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
    static const char* const kNames[4] = {"ascent", "descent", "third metric", "height"};
    for (int i = 0; i < 4; ++i)
        if (!(metrics[i] >= 0.0 && metrics[i] <= kMaxMetric))
        {
            char text[32];
            std::snprintf(text, sizeof text, "%g", metrics[i]);
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CFont_read_BadMetric Font metric %1 (%2) is outside 0 to %3.", CString(kNames[i]),
                             CString(text), CString::fromInt(int64_t(kMaxMetric)));
        }
    // Glyphs are drawn alone at any sub-pixel place: their smaller copies keep the filter's margins.
    for (int32_t i = 0; i < getImageCount(); ++i)
        if (CImage* image = getImage(i))
            for (CImageLayer* layer : image->layers)
                layer->keepSubPixelPlace = true;
    ascent = metrics[0];
    descent = metrics[1];
    thirdMetric = metrics[2];
    height = metrics[3];
    return nullptr;
}

// After the first failure nothing more is written, and the error held at that point is the one
// passed on.
CError* CFont::write(COutputStream& out)
{
    CError* error = out.writeU32(1);
    if (!error)
        error = CImageSet::write(out);
    for (double m : {ascent, descent, thirdMetric, height})
        if (!error)
            error = out.writeDouble(m);
    return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
}

} // namespace ulm
