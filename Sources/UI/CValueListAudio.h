// "ui:value-list": a value list whose items come from the audio side: channel groups and their names, the
// current group, internal, input and output channels, texts across a parameter's range, the value names of an
// enumerated parameter, the texts of a parameter's elements, and routing labels ("audio-routing-labels", built
// by buildRoutingLabels in CValueListAudioRouting.cpp).
//
// Counts come from the interface client "ui.interface-client"; names and values from UI parameters the list
// creates as its own children (their class from "ui-param-tag"), recognised by name when they attach:
//   ui-param-grouping          ui.grouping-bridge          channel group of each internal channel
//   ui-param-group-names       ui.group-names-bridge       display name of each group
//   ui-param-in-channel-names  ui.in-channel-names-bridge  display name of each input channel
//   ui-param-in-routing        ui.in-routing-bridge        internal channel (from 1, 0 none) each input feeds
//   ui-param-ms-pairs          ui.ms-pairs-bridge          mid/side pair (from 1, 0 none) of each channel
//   ui-param-sidechain         ui.sidechain-bridge         side-chain source channel of each channel
//   ui-param-channel-mute      ui.sidechain-mute-bridge    channel left out at 0.5 and above
//   ui-param-value             the list's own "bridge"     the parameter of modes 5, 8 and 9
//   ui-param-group-color       (declared in the description) colour index of each group
// The last three of the routing ones and the group colours are optional. Until every UI parameter the mode
// needs has attached and every attached one is usable the list is empty.
//
// Rebuilds follow the mode's client event, UI parameter changes and usability, "group-change" of the group
// selector, "routing-label-show-all-groups" and "value-count". Item texts may come from outside (names typed
// by the user) and are stored as given. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace ulm {

class CAudioInterfaceClient;
class CParamGroupSelector;
class CUIParam;

// A dynamic list of colour swatches: list 0 holds the colour names by colour index. The routing labels put a
// group's colour name in front of its name. No class tag creates one in this program.
class CDynListColorSwatch : public CDynListObject
{
};

class CValueListAudio : public CValueList, public CUIParamUpdateHandler
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    enum EMode : int32_t
    {
        kModeManual = 0,
        kModeGroups = 1,
        kModeCurrentGroup = 2,
        kModeChannels = 3,
        kModeInputs = 4,
        kModeMinMax = 5,
        kModeOutputs = 6,
        kModeRoutingLabels = 7,
        kModeEnumValues = 8,
        kModeParamValues = 9,
    };

    enum ERoutingLabelMode : int32_t
    {
        kLabelFull = 0,
        kLabelActiveChannels = 1,
        kLabelActiveChannelNames = 2,
        kLabelActiveInChannelLabels = 3,
        kLabelActiveGroups = 4,
        kLabelActiveGroupsWithChannels = 5,
        kLabelActiveGroupPerChannel = 6,
    };

    // UI parameter kinds, by the name of the UI parameter.
    enum EKind : int32_t
    {
        kKindGrouping = 0,
        kKindGroupNames = 1,
        kKindInChannelNames = 2,
        kKindInRouting = 3,
        kKindMsPairs = 6,
        kKindSidechain = 7,
        kKindChannelMute = 8,
        kKindValue = 9,
        kKindGroupColor = 10,
    };

    // Loops over counts from outside stop here.
    static constexpr int32_t kMaxItems = 65536;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CValueListAudio();
    ~CValueListAudio() override;

    // The mode and what it needs: the client and its event, the group selector, the number format, the routing
    // label mode and the UI parameter children.
    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* buildValues(CPtrArray<CString>& list) override;

    [[nodiscard]] virtual CError* attrRoutingLabelShowAllGroups(CAttribute& value);
    [[nodiscard]] virtual CError* attrValueCount(CAttribute& value);
    // "index": the group selector's new group.
    [[nodiscard]] virtual CError* onGroupChange(CAttributeMap& arguments);

    // Binds "group-selector", follows its "group-change" and takes its active group.
    [[nodiscard]] CError* bindGroupSelector();
    // Records the usability of uiParam and rebuilds when the list became ready or stopped being ready.
    [[nodiscard]] CError* updateReadiness(CUIParam* uiParam, bool usable);
    // Items of mode "audio-routing-labels".
    [[nodiscard]] CError* buildRoutingLabels(CPtrArray<CString>& list);

    // The mode and routing label mode of a text; -1 for an unknown one.
    static int32_t parseMode(const CString& text);
    static int32_t parseRoutingLabelMode(const CString& text);
    // True when format holds exactly one floating conversion (flags, width and precision of up to three digits
    // each, one of f e E g G) and otherwise only literal text and "%%".
    static bool isNumberFormat(const CString& format);
    // The text of value under format (one of isNumberFormat's), at most 127 characters.
    static CString formatNumber(const CString& format, double value);

    int32_t getMode() const noexcept { return m_mode; }
    int32_t getRoutingLabelMode() const noexcept { return m_routingLabelMode; }
    int32_t getCurrentGroup() const noexcept { return m_currentGroup; }
    int32_t getFormatCode() const noexcept { return m_formatCode; }
    bool isReady() const noexcept { return m_ready; }
    // The UI parameter attached under a kind, or null.
    CUIParam* findUIParam(int32_t kind) const;

protected:
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;

private:
    struct SUIParamRecord
    {
        bool usable = false;
        CUIParam* uiParam = nullptr; // a child, not owned
    };

    // The UI parameter of a kind when it is attached and usable, else null.
    CUIParam* usableUIParam(int32_t kind) const;
    bool allAttachedUsable() const;
    // The text of element of a kind's UI parameter (valueText format code), "?" when it is empty or missing.
    CString elementText(int32_t kind, int32_t element, int32_t formatCode = -1) const;
    // Value 0 of element of a kind's UI parameter rounded half away from zero (group -1: its current one).
    int32_t elementValue(int32_t kind, int32_t element, int32_t group = -1) const;
    int32_t elementCount(int32_t kind) const;
    // The UI parameter child of a kind, with "bridge" and, for the value, "group-selector".
    [[nodiscard]] CError* createUIParam(int32_t kind, const CString& bridge);
    [[nodiscard]] CError* bindClient(const char* event);
    void buildMinMax(CPtrArray<CString>& list);
    void buildEnumValues(CPtrArray<CString>& list);
    // Rebuilds once the list has initialised its children; before, the first rebuild is still to come.
    [[nodiscard]] CError* rebuildIfStarted();
    // Stores value in field and rebuilds when it differs.
    template <class T>
    [[nodiscard]] CError* rebuildOnChange(T& field, T value);

    CMap<int32_t, SUIParamRecord> m_uiParams;
    int32_t m_currentGroup = -1;
    CString m_format;
    int32_t m_formatCode = -1;
    CTarget<CParamGroupSelector*> m_groupSelector;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_ready = true;
    bool m_hideReserve = false;
    bool m_showAllGroups = false;
    int32_t m_mode = -1;
    CArray<int32_t> m_requiredKinds;
    int32_t m_routingLabelMode = -1;
    int32_t m_valueCount = 0;
    double m_minValue = 0.0;
    double m_maxValue = 0.0;
};

} // namespace ulm
