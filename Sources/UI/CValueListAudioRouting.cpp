// The routing labels of an audio value list: internal channels and channel groups named after the inputs routed
// to them, as mid/side pairs, with their side-chain sources, as channel numbers, one group per channel, or as
// the list of groups in use.
#include <algorithm>
#include <map>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueListAudio.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CValueListAudio";

// Channel numbers count from 1.
CString channelNumber(int32_t channel)
{
    return CString::fromInt(int64_t(channel) + 1);
}

// The routing as the UI parameters give it; channel indexes come from parameter values and may be anything, so
// everything is keyed by channel rather than sized by it.
struct SRouting
{
    // Sized by the mute parameter's element count; a channel beyond it counts as not muted.
    // isMuted expects a channel of zero or more.
    std::vector<bool> muted;
    CPtrArray<CString> inputNames;
    std::map<int32_t, std::vector<int32_t>> routed; // internal channel -> inputs, in routing order
    std::map<int32_t, std::pair<int32_t, int32_t>> pairOf; // paired channel -> (first, second)
    std::map<int32_t, int32_t> pairCode;                    // p for a first channel, p + 1000 for a second
    std::map<int32_t, int32_t> sidechain;                   // channel -> source channel

    bool isMuted(int32_t channel) const { return channel < int32_t(muted.size()) && muted[size_t(channel)]; }
    // Returns null for a channel without inputs, so one pointer test tells whether it is routed.
    // The pointer refers into routed, which must not change while it is in use.
    const std::vector<int32_t>* inputsOf(int32_t channel) const
    {
        const auto found = routed.find(channel);
        return found == routed.end() || found->second.empty() ? nullptr : &found->second;
    }
    // The names of a channel's inputs joined by "+".
    CString names(int32_t channel) const
    {
        CString text;
        if (const std::vector<int32_t>* inputs = inputsOf(channel))
            for (size_t k = 0; k < inputs->size(); ++k)
            {
                if (k)
                    text += "+";
                const int32_t input = (*inputs)[k];
                text += input < inputNames.count() ? *inputNames[input] : CString("?");
            }
        return text;
    }
};

} // namespace

CError* CValueListAudio::buildRoutingLabels(CPtrArray<CString>& list)
{
    // The routing is collected once per build, in dependency order: pairs and side-chains are kept
    // only for channels that already have inputs in routed.
    SRouting routing;
    if (usableUIParam(kKindChannelMute))
    {
        const int32_t n = elementCount(kKindChannelMute);
        routing.muted.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            routing.muted[size_t(i)] = findUIParam(kKindChannelMute)->getValue(i, -1)[0] >= 0.5;
    }
    CAudioInterfaceClient* client = m_client.resolve();
    const int32_t inputs = client ? int32_t(std::min<uint32_t>(client->getInputChannelCount(), kMaxItems)) : 0;
    for (int32_t i = 0; i < inputs; ++i)
        routing.inputNames.add(elementText(kKindInChannelNames, i));
    // Limited to inputs that have a name entry. Without a client there are no names, hence no
    // routes and no labels.
    const int32_t routes = std::min(elementCount(kKindInRouting), routing.inputNames.count());
    for (int32_t i = 0; i < routes; ++i)
        if (const int32_t v = elementValue(kKindInRouting, i); v > 0)
            routing.routed[v - 1].push_back(i);
    if (usableUIParam(kKindMsPairs))
    {
        std::map<int32_t, std::vector<int32_t>> pairs;
        for (int32_t i = 0; i < elementCount(kKindMsPairs); ++i)
            if (const int32_t v = elementValue(kKindMsPairs, i); v > 0 && routing.inputsOf(i))
                pairs[v - 1].push_back(i);
        for (const auto& [pair, channels] : pairs)
        {
            // A pair needs exactly two routed channels. If one of them has no input, the other is
            // labelled as an ordinary channel.
            if (channels.size() != 2)
                continue;
            // Both channels refer to the same two, the lower one first. Channels 2 and 3 with pair
            // value 1 get the codes 1 and 1001, which later select "m(" and "s(".
            routing.pairOf[channels[0]] = routing.pairOf[channels[1]] = {channels[0], channels[1]};
            routing.pairCode[channels[0]] = pair + 1;
            routing.pairCode[channels[1]] = pair + 1 + 1000;
        }
    }
    if (usableUIParam(kKindSidechain))
        for (int32_t i = 0; i < elementCount(kKindSidechain); ++i)
            if (const int32_t v = elementValue(kKindSidechain, i); v >= 0 && v != i && routing.inputsOf(i))
                routing.sidechain[i] = v;
    const int32_t channels = elementCount(kKindGrouping);

    if (m_routingLabelMode == kLabelActiveGroupPerChannel)
    {
        // Gives exactly one item per channel, with -1 for those not shown, so that an item's
        // position remains the channel index. With groups 0, 0, 1, 1, current group 0 and channel
        // 1 muted, the items are 0, -1, -1, -1 if all are routed.
        for (int32_t i = 0; i < channels; ++i)
        {
            int32_t shown = -1;
            if (!routing.isMuted(i))
            {
                const int32_t g = elementValue(kKindGrouping, i);
                if ((g == m_currentGroup || m_showAllGroups) && routing.inputsOf(i))
                    shown = g;
            }
            list.add(CString::fromInt(shown));
        }
        return nullptr;
    }

    const bool groupModes =
        m_routingLabelMode == kLabelActiveGroups || m_routingLabelMode == kLabelActiveGroupsWithChannels;
    // Ordered by group, which sets the order of the group items below.
    std::map<int32_t, int32_t> groups; // group -> labelled channels
    for (int32_t i = 0; i < channels; ++i)
    {
        // Comes before the group is recorded, so a group whose channels are all muted is not
        // listed.
        if (routing.isMuted(i))
            continue;
        const int32_t g = elementValue(kKindGrouping, i);
        if (groupModes)
            groups.emplace(g, 0);
        else if (g != m_currentGroup && !m_showAllGroups)
            continue;

        CString label;
        bool joined = false;
        const std::vector<int32_t>* inputs = routing.inputsOf(i);
        // A pair takes precedence over the channel's own inputs. Both halves show the same names:
        // inputs A and B give "m(A & B)" and "s(A & B)".
        if (const auto pair = routing.pairOf.find(i); pair != routing.pairOf.end())
            label = CString(routing.pairCode[i] < 1000 ? "m(" : "s(") + routing.names(pair->second.first) + " & " +
                    routing.names(pair->second.second) + ")";
        else if (inputs)
        {
            label = routing.names(i);
            joined = inputs->size() > 1;
        }

        // These two modes show only the first input, ignoring pairs and further inputs. The second
        // adds the channel number: "Kick;3" for channel 2.
        if (inputs && (m_routingLabelMode == kLabelActiveChannelNames ||
                       m_routingLabelMode == kLabelActiveInChannelLabels))
        {
            const int32_t first = inputs->front();
            if (first < routing.inputNames.count())
                list.add(m_routingLabelMode == kLabelActiveChannelNames
                             ? *routing.inputNames[first]
                             : *routing.inputNames[first] + ";" + channelNumber(i));
            continue;
        }
        // An empty label means an unrouted channel, since an input without a name already reads
        // "?".
        if (label.isEmpty())
            continue;
        if (m_routingLabelMode == kLabelActiveGroupsWithChannels)
            ++groups[g];
        else if (m_routingLabelMode == kLabelActiveChannels)
            list.add(channelNumber(i));
        else if (m_routingLabelMode == kLabelFull)
        {
            // Joined inputs are bracketed so that the side-chain suffix applies to the whole:
            // "(L+R):sc(Kick)". A source without inputs has no names to show and adds no suffix.
            CString item = joined ? CString("(") + label + ")" : label;
            if (const auto source = routing.sidechain.find(i);
                source != routing.sidechain.end() && routing.inputsOf(source->second))
                item = item + ":sc(" + routing.names(source->second) + ")";
            list.add(item + "[SUP]" + channelNumber(i) + "[/SUP]");
        }
    }
    if (!groupModes)
        return nullptr;

    // Binding only while the selector does not resolve avoids adding its event handler again on
    // later rebuilds. Without this attribute the group modes do not bind it.
    if (getAttrBool("routing-label-disable-current") && !m_groupSelector.resolve())
        if (CError* error = bindGroupSelector())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    CPtrArray<CString> colourNames;
    const bool withColours = usableUIParam(kKindGroupColor) != nullptr;
    if (withColours)
    {
        CDynListColorSwatch* swatch = nullptr;
        // The swatch is looked up as required: once group colours are in use, a missing swatch
        // fails the build.
        if (CError* error = findObjectByAttr(swatch, CString("group-color-swatch"), true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        swatch->dropItemMap(0);
        swatch->buildList(0, colourNames);
    }
    for (const auto& [g, labelled] : groups)
    {
        // "active-groups" also keeps groups whose channels are unrouted; this mode drops them.
        if (m_routingLabelMode == kLabelActiveGroupsWithChannels && labelled == 0)
            continue;
        CString text = elementText(kKindGroupNames, g);
        if (withColours)
        {
            // A colour index beyond the swatch's names gives no colour.
            const int32_t colour = elementValue(kKindGroupColor, 0, g);
            if (colour >= 0 && colour < colourNames.count())
                text = *colourNames[colour] + " " + text;
        }
        // Group numbers are shown from 1: group 2 named "Drums" with the colour "Red" becomes "Red
        // Drums;3".
        text = text + ";" + CString::fromInt(int64_t(g) + 1);
        // The marker is added last so that it precedes the colour name too. The test for zero or
        // more keeps a group value of -1 from matching when no group is current.
        if (m_currentGroup >= 0 && g == m_currentGroup)
            text = CString(kNotAvailableMarker) + text;
        list.add(text);
    }
    return nullptr;
}

} // namespace ulm
