#include "UI/CUICreators.h"

#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

const CCreatorRow kRows3[] = {
    {"ui:dynamic-color", &CDynamicColor::create, &CDynamicColor::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kRows4[] = {
    {"ui:dynamic-palette", &CDynamicPalette::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kRows5[] = {
    {"ui:value-list-manual", &CValueList::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorRow kRows8[] = {
    {"ui:color-swatch", &CColorSwatch::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kUIArea = {"ui", {nullptr, nullptr, kRows3, kRows4, kRows5, nullptr, nullptr, kRows8}};

} // namespace

const CCreatorArea& getUICreatorArea() noexcept
{
    return kUIArea;
}

CError* addUICreators()
{
    return CClassRegistry::addArea(kUIArea);
}

} // namespace ulm
