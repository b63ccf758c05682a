// Second layer of every view: view states and the commands bound to them. The state record is created when
// a view first needs one; until then the state events succeed without effect.
#pragma once

#include "UI/CViewBasePlacement.h"

namespace ulm {

struct SViewStateData;

class CViewBaseState : public CViewBasePlacement
{
public:
    static void setupClass(CClassRecord& record);

    // Seconds of the current frame.
    virtual double getCurrentTime() { return 0.0; }
    [[nodiscard]] virtual CError* onSetState(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onTimer();
    [[nodiscard]] virtual CError* onUnsetState(CAttributeMap& arguments);

    SViewStateData* stateData = nullptr;
};

} // namespace ulm
