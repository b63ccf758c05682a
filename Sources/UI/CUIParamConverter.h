// "ui:ui-param-converter": writes the value of a parameter into an attribute of another object whenever the
// parameter changes, so that a description can drive any attribute from a parameter. Its UI parameter child
// reports each change; plain value 0 of the changed element, plus "incr", goes to the attribute "attr" of the
// object named by "target": as a number, or rounded (halves away from zero) with "is-integer", where
// "is-ignore-negative" leaves negative results unwritten. "target", "attr" and "incr" are read at every change.
// Only numbers are written. Editor thread only.
#pragma once

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

class CUIParamConverter : public CObject, public CUIParamUpdateHandler
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    static CObject* create();

    // Reads "is-ignore-negative" and "is-integer".
    [[nodiscard]] CError* init() override;
    // Writes the value of the UI parameter's element firstElement to the target's attribute.
    [[nodiscard]] virtual CError* handleUIParam(CUIParam* uiParam, uint32_t firstElement, uint32_t count);

    bool isIgnoreNegative() const noexcept { return m_ignoreNegative; }
    bool isInteger() const noexcept { return m_integer; }

protected:
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t count) override
    {
        return handleUIParam(uiParam, firstElement, count);
    }

private:
    bool m_ignoreNegative = false;
    bool m_integer = false;
};

} // namespace ulm
