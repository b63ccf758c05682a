// Processing and state of the component: not built yet, so a host cannot start it.
#include "CAudioWrapperVST3.h"

namespace ulm::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult PLUGIN_API CAudioWrapperVST3::setupProcessing(ProcessSetup&)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setProcessing(TBool)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::canProcessSampleSize(int32)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::process(ProcessData&)
{
    return kNotImplemented;
}

uint32 PLUGIN_API CAudioWrapperVST3::getLatencySamples()
{
    return 0;
}

uint32 PLUGIN_API CAudioWrapperVST3::getTailSamples()
{
    return 0;
}

tresult PLUGIN_API CAudioWrapperVST3::getState(IBStream*)
{
    return kNotImplemented;
}

tresult PLUGIN_API CAudioWrapperVST3::setState(IBStream*)
{
    return kNotImplemented;
}

} // namespace ulm::vst3
