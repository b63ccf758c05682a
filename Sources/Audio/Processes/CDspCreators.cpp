#include "Audio/Processes/CDspCreators.h"

#include "Audio/Processes/CModAbs.h"

namespace ulm
{

namespace
{

// Each list in ascending byte order of its tags, ended like a table.
const CCreatorRow kRows1[] = {
    {"audio:modAbs", &CModAbsDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kDspArea = {"dsp",
                               {kRows1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

const CCreatorArea& getDspCreatorArea() noexcept
{
    return kDspArea;
}

CError* addDspCreators()
{
    return CClassRegistry::addArea(kDspArea);
}

} // namespace ulm
