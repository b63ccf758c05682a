// The collector's batch scope as a scoped token: parameter notices posted while it is open are delivered when
// the last scope closes, outside the locks its owner took inside it.
#pragma once

#include "Audio/CAudioParamCollector.h"

namespace ulm {

class CAudioParamBatchScope
{
public:
    explicit CAudioParamBatchScope(CAudioParamCollector* collector) : m_collector(collector)
    {
        if (m_collector) m_collector->openNotifyScope(1);
    }
    ~CAudioParamBatchScope()
    {
        if (m_collector) m_collector->endNotifyScope(1);
    }
    CAudioParamBatchScope(const CAudioParamBatchScope&) = delete;
    CAudioParamBatchScope& operator=(const CAudioParamBatchScope&) = delete;

private:
    CAudioParamCollector* m_collector;
};

} // namespace ulm
