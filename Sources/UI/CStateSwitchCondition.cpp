// The condition language of the state switch: parsing "if" texts into condition groups, the UI parameters the
// conditions read, and their evaluation.
#include <cmath>
#include <limits>

#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CStateSwitch.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CStateSwitch";

bool isBlank(uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Floor alone would send halves upwards, so negative input is mirrored: 2.5 gives floor(3.0) = 3,
// and -2.5 gives -floor(3.0) = -3.
double roundHalfAway(double x)
{
    return x < 0.0 ? -std::floor(0.5 - x) : std::floor(x + 0.5);
}

} // namespace

void CStateSwitch::splitAtBlanks(const CString& text, CPtrArray<CString>& pieces)
{
    pieces.clear();
    const int32_t n = text.length();
    int32_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes a piece
    // just as a blank does. For "2 3", i = 1 adds "2" and i = 3 (the length) adds "3".
    for (int32_t i = 0; i <= n; ++i)
    {
        if (i < n && !isBlank(text.at(i)))
            continue;
        if (i > start)
            pieces.add(text.mid(start, i - start));
        start = i + 1;
    }
}

CError* CStateSwitch::buildExpression(const CString& text, CPtrArray<SConditionGroup>& groups)
{
    // The language has no nesting: groups of conditions of values, each level one split.
    CPtrArray<CString> groupTexts;
    text.split('|', groupTexts, true, true);
    if (groupTexts.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be empty: "
                         "'%1'",
                         text);
    for (const CString* groupText : groupTexts)
    {
        // The group joins the caller's list before its conditions are parsed, so after an error
        // the list ends in a partly filled group. Callers must not evaluate the list then.
        SConditionGroup* group = groups.addNew();
        CPtrArray<CString> conditionTexts;
        groupText->split('&', conditionTexts, true, true);
        if (conditionTexts.isEmpty())
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'",
                             *groupText);
        for (const CString* conditionText : conditionTexts)
            if (CError* error = parseCondition(*conditionText, *group->conditions.addNew()))
                return error;
    }
    return nullptr;
}

CError* CStateSwitch::parseCondition(const CString& text, SCondition& condition)
{
    CPtrArray<CString> sides;
    text.split('=', sides, true, true);
    CString left, right;
    if (sides.count() == 2)
    {
        left = sides[0]->trim();
        right = sides[1]->trim();
    }
    else if (sides.count() == 1)
    {
        if (m_defaultBridge.isEmpty())
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not set.");
        // The default bridge goes through the same steps as a written name, so it may carry an
        // "[n]" offset of its own.
        left = m_defaultBridge;
        right = sides[0]->trim();
    }
    else
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");

    // The "!" has to go before the bracket is read. In "ui.mode-bridge[1] != 2 3" the left side is
    // "ui.mode-bridge[1] !", and cutting it at "[" first would lose the negation along with the
    // offset.
    if (!left.isEmpty() && left.at(left.length() - 1) == '!')
    {
        condition.negate = true;
        left = left.mid(0, left.length() - 1).trim();
    }
    const int32_t open = left.findChar('[');
    const int32_t close = open >= 0 ? left.findChar(']', open + 1) : -1;
    // Without a "[" both positions are -1, and without a closing "]" close is -1, so the test
    // fails in either case and the name stays uncut with offset 0.
    if (close > open)
    {
        condition.elementOffset = left.mid(open + 1, close - open - 1).trim().toInt(0);
        left = left.mid(0, open).trim();
    }
    // This sets the same flag as a "!" on the left, so a "!" in both places still negates once.
    if (!right.isEmpty() && right.at(0) == '!')
    {
        condition.negate = true;
        right = right.mid(1).trim();
    }
    condition.bridgeName = left;

    CPtrArray<CString> valueTexts;
    splitAtBlanks(right, valueTexts);
    if (valueTexts.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: '%1'", text);
    for (const CString* valueText : valueTexts)
    {
        // Reading character 0 relies on splitAtBlanks dropping empty pieces. The "!" in front of
        // the whole list is already gone, so "!2 3" passes while "2 !3" fails here.
        if (valueText->at(0) == '!')
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only allowed "
                             "before the list of values: '%1'",
                             right);
        bool ok = false;
        const int32_t value = valueText->toInt(0, &ok);
        if (!ok)
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value '%1'",
                             *valueText);
        condition.values.add(value);
    }

    // Filed under the bridge's full name, so that relative and absolute spellings read the same parameter.
    CString fullName;
    // This comes after the values are checked, so a condition with a bad value list creates no
    // child.
    if (CError* error = createUIParam(left, fullName))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    condition.bridgeName = fullName;
    return nullptr;
}

CError* CStateSwitch::createUIParam(const CString& name, CString& fullName)
{
    fullName = name;
    // The name is tried as written before any object lookup, because simpleValueName() is a key of
    // the map and not the name of a bridge.
    if (findUIParam(name))
        return nullptr;
    CParamBridge* bridge = nullptr;
    if (CError* error = findObjectChecked(bridge, name))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    fullName = bridge->getFullName();
    // A relative spelling misses the first lookup but may mean a bridge that already has its
    // parameter. Without this second lookup, by full name, each new spelling would create another
    // child and replace the map entry.
    if (findUIParam(fullName))
        return nullptr;

    CAttributeMap attributes;
    attributes.getOrAdd("bridge").setString(fullName);
    attributes.getOrAdd("element") = "{*/^ element}";
    if (const CAttribute* selector = getAttributes().find("group-selector"))
        attributes.getOrAdd("group-selector") = *selector;
    // The new UI parameter files itself while it initialises (attachUIParam).
    CUIParam* uiParam = nullptr;
    // fullName already holds the key that attachUIParam uses, the bridge's full name, so
    // conditionHolds can find the new child by the name stored in the condition.
    if (CError* error = createChild(uiParam, CString("ui:ui-param"), CString("ui-param-dynamic"), false,
                                    &attributes, nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

bool CStateSwitch::evaluateCondition(const CPtrArray<SConditionGroup>& groups)
{
    // Both loops stop as soon as the result is known. For "a = 1 & b = 2 | c = 3" with a = 1, b =
    // 0 and c = 3, the first group fails at b and the second one holds.
    for (const SConditionGroup* group : groups)
    {
        bool holds = true;
        for (const SCondition* condition : group->conditions)
            if (!conditionHolds(*condition))
            {
                holds = false;
                break;
            }
        if (holds)
            return true;
    }
    return false;
}

bool CStateSwitch::conditionHolds(const SCondition& condition)
{
    CUIParam* uiParam = findUIParam(condition.bridgeName);
    if (!uiParam)
    {
        logWithContext(CString("No UIParam for ") + condition.bridgeName, getFullName());
        // A missing parameter counts as fulfilled whether or not the condition is negated, so the
        // other conditions of the group decide.
        return true;
    }
    // An element beyond the integers reads as no element: 0.
    const int64_t element = int64_t(uiParam->getElement()) + condition.elementOffset;
    // The sum is formed in 64 bits because element 2147483647 with offset 1 would overflow an
    // int32_t. It serves only the range test; getValue receives the offset alone.
    double value = 0.0;
    if (element >= std::numeric_limits<int32_t>::min() && element <= std::numeric_limits<int32_t>::max())
        value = uiParam->getValue(condition.elementOffset, -1)[0];
    const double rounded = roundHalfAway(value);
    bool listed = false;
    // The comparison is made in double, which represents every int32_t exactly. A value too large
    // for an integer therefore matches nothing, where a cast to int32_t would be undefined.
    for (const int32_t v : condition.values)
        if (rounded == double(v))
        {
            listed = true;
            break;
        }
    // Negation flips the result for the whole list, not for single values. With "!= 2 3", a value
    // of 2.5 rounds to 3, is listed, and the condition fails; 1.4 rounds to 1, is not listed, and
    // it holds.
    return listed != condition.negate;
}

} // namespace ulm
