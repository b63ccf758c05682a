// "ui:selector-group-minimal2": the compact channel-group selector. It draws nothing; it keeps three objects in
// step:
// - the group selector named by "group-selector", which holds and applies the group being edited;
// - the control array named by "value-selector", whose popup lists the active groups and whose one object shows
//   the group being edited;
// - the value lists named by "audio-group-list" (the active groups, item texts "<name>;<number from 1>") and
//   "audio-channel-list" (the channels of the current group), the latter joined into the "hint" template.
// A pick in the array's popup comes back as "popup-result" and is applied; the group shown in the array follows
// changes made elsewhere without applying them. Channel names are stored literally. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CParamGroupSelector;
class CValueList;

class CSelectorGroupMinimal : public CView
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    CSelectorGroupMinimal();
    ~CSelectorGroupMinimal() override;

    // Binds the lists and the group selector, shows the group being edited and builds the hint.
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;
    // After the view's own handling: the group from "object-value-string", applied unless "is-internal".
    [[nodiscard]] CError* onPopupResult(CAttributeMap& arguments) override;

    [[nodiscard]] virtual CError* onUpdate();
    [[nodiscard]] virtual CError* onUpdateHint();

    // Shows group in the control array; with apply it also becomes the group being edited.
    [[nodiscard]] CError* selectGroup(int32_t group, bool apply);

    int32_t getShownGroup() const noexcept { return m_shownGroup; }
    int32_t getShownPosition() const noexcept { return m_shownPosition; }

private:
    // The group being edited; false (logged by the reference) without a group selector.
    bool activeGroup(int32_t& group);

    CTarget<CValueList*> m_channelList;
    CTarget<CValueList*> m_groupList;
    CString m_hintTemplate;
    int32_t m_shownGroup = -1;
    int32_t m_shownPosition = -1;
    CTarget<CParamGroupSelector*> m_groupSelector;
};

} // namespace ulm
