// "ui:min-max": a value range for displays (meters, meter graphs, rulers): minimum, maximum, a log flag and the
// scale power the displays apply to a value's relative position. The range is fixed by the attributes "min" and
// "max", or follows UI parameter children: "ui-param-param-min-max" (the parameter's whole display range) wins
// over the pair "ui-param-min" / "ui-param-max" (their current display values). A UI parameter that is not usable
// collapses the range it drives to 0 ... 0.
//
// Events: "min-max-ready" after the children are initialised; "min-max-update" whenever min, max or the scale
// power change (values within a relative tolerance of the stored ones count as unchanged). Editor thread only.
#pragma once

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

class CMinMax : public CObject, public CUIParamUpdateHandler
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Reads "is-log".
    [[nodiscard]] CError* init() override;
    // Sends "min-max-ready".
    [[nodiscard]] CError* initChilds() override;

    [[nodiscard]] virtual CError* attrMin(CAttribute& value);
    [[nodiscard]] virtual CError* attrMax(CAttribute& value);
    [[nodiscard]] virtual CError* attrScalePower(CAttribute& value);

    // The range from the UI parameters; nothing when neither the range parameter nor both of the pair are there.
    [[nodiscard]] CError* updateFromUIParams();

    bool isLog() const noexcept { return m_isLog; }
    double getMin() const noexcept { return m_min; }
    double getMax() const noexcept { return m_max; }
    double getScalePower() const noexcept { return m_scalePower; }

protected:
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override { setUsable(uiParam, true); }
    void onUIParamDeactivated(CUIParam* uiParam) override { setUsable(uiParam, false); }
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t count) override;

private:
    // Stores value in field and sends "min-max-update" when it changed.
    CError* storeValue(double& field, double value);
    // Drops the UI parameters that are no longer children.
    void forgetDetached();
    // The usable flag of a known UI parameter, then the recomputation (its error logged).
    void setUsable(CUIParam* uiParam, bool usable);

    bool m_isLog = false;
    double m_min = 0.0;
    double m_max = 0.0;
    double m_scalePower = 0.0;
    CUIParam* m_minParam = nullptr;
    CUIParam* m_maxParam = nullptr;
    CUIParam* m_rangeParam = nullptr;
    bool m_minUsable = false;
    bool m_maxUsable = false;
    bool m_rangeUsable = false;
};

} // namespace ulm
