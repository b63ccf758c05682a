#include "Other/CFont.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CStream.h"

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
    for (double m : metrics)
        if (!std::isfinite(m))
            return ULM_ERROR(nullptr, kUnit, emptyString(),
                             "@ulmstr_CFont_read_BadMetric Font metric is not a finite number.");
    ascent = metrics[0];
    descent = metrics[1];
    thirdMetric = metrics[2];
    height = metrics[3];
    return nullptr;
}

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
