#include "Audio/CAudioParamInfo.h"

#include <cmath>

namespace ulm {

bool CAudioParamInfo::textToSwitchValue(const CString& text, double& value) const
{
    const int32_t n = switchValues.count() < switchNames.count() ? switchValues.count() : switchNames.count();
    for (int32_t i = 0; i < n; ++i)
        if (switchNames[i] && *switchNames[i] == text)
        {
            value = switchValues[i];
            return true;
        }
    return false;
}

bool CAudioParamInfo::switchValueToText(CString& text, double value) const
{
    const int32_t n = switchValues.count() < switchNames.count() ? switchValues.count() : switchNames.count();
    for (int32_t i = 0; i < n; ++i)
    {
        const double s = switchValues[i];
        const double distance = std::fabs(value - s);
        // The relative test multiplies the signed value: for a negative one only the absolute test can hold.
        if ((distance < s * 0.005 || distance < 0.005) && switchNames[i])
        {
            text = *switchNames[i];
            return true;
        }
    }
    return false;
}

} // namespace ulm
