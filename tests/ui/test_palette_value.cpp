// The palette's parameter value (apply, encode, the gesture around a change, the echo, damaged values) and its
// cache (a reopened unchanged palette computes nothing, damaged and foreign caches), on the binding fixture:
// the palette's UI parameter carries the value of the raw test parameter "blob" through its bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CZipStream.h"
#include "Other/CColor.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUIParam.h"
#include "binding_test_support.h"
#include "core/object_test_support.h"
#include "core/test_support.h"
#include "ui_test_support.h"

using ulm::CByteBuffer;
using ulm::CDynamicColor;
using ulm::CDynamicPalette;
using ulm::CError;
using ulm::CString;
using ulm::CUIParam;
using uitest::errorText;
using xmltest::Node;

using Lines = std::vector<std::string>;

namespace {

using objtest::str;
using uitest::colourNode;

// Little-endian value bytes.
struct Bytes
{
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& f64(double v) { return raw(&v, 8); }
    Bytes& text(const std::string& s) { return u32(uint32_t(s.size())).raw(s.data(), s.size()); }
    Bytes& raw(const void* p, size_t n)
    {
        data.append(static_cast<const char*>(p), n);
        return *this;
    }
    Bytes& entry(const std::string& name, double b, double c, double o, uint32_t tone, uint32_t tone2 = 0xFFFFFFFFu,
                 uint32_t tone3 = 0xFFFFFFFFu)
    {
        return text(name).f64(b).f64(c).f64(o).u32(tone).u32(tone2).u32(tone3);
    }
    CByteBuffer buffer() const { return CByteBuffer(data.data(), uint32_t(data.size())); }
    std::string data;
};

struct SEntry
{
    std::string name;
    double b, c, o;
    uint32_t tone;
};

// The entries of a version 1 value; fails the test on anything malformed.
std::vector<SEntry> decode(const CByteBuffer& value)
{
    std::vector<SEntry> out;
    ulm::CMemoryReader in(value.data(), value.size());
    uint32_t version = 0, t2 = 0, t3 = 0;
    EXPECT_EQ(in.readU32(version), nullptr);
    EXPECT_EQ(version, 1u);
    for (;;)
    {
        CString name;
        CError* e = in.readString(name);
        EXPECT_EQ(e, nullptr);
        if (e || name.isEmpty())
            break;
        SEntry entry{str(name), 0, 0, 0, 0};
        EXPECT_EQ(in.readDouble(entry.b), nullptr);
        EXPECT_EQ(in.readDouble(entry.c), nullptr);
        EXPECT_EQ(in.readDouble(entry.o), nullptr);
        EXPECT_EQ(in.readU32(entry.tone), nullptr);
        EXPECT_EQ(in.readU32(t2), nullptr);
        EXPECT_EQ(in.readU32(t3), nullptr);
        out.push_back(entry);
    }
    EXPECT_EQ(in.bytesLeft(), 0);
    return out;
}

Node::Attrs tonedColourAttrs(const char* features, const char* tone = "405060", const char* brightness = "0")
{
    return {{"tone", tone},          {"brightness", brightness}, {"contrast", "0.5"},
            {"opacity", "1"},        {"gradient-size", "4"},     {"is-hoverable", "true"},
            {"editable-features", features}};
}

Node changeLog(const char* event)
{
    return Node{"test:param-change-log", event, {{"sender", "ui.palette"}, {"event", event}}};
}

// Action (tone), Panel (bc), Flat (e only), Copy (copy-default-from Panel), Lost (copy from an unknown name),
// PanelAlias (an alias of Panel); the palette's parameter unless withoutParam.
std::vector<Node> paletteDescription(bool withParam = true)
{
    Node::Attrs copy = tonedColourAttrs("bc", "112233", "3");
    copy.emplace_back("copy-default-from", "Panel");
    Node::Attrs lost = tonedColourAttrs("bt", "445566", "4");
    lost.emplace_back("copy-default-from", "Nowhere");
    std::vector<Node> kids = {
        colourNode("Action", tonedColourAttrs("t", "c0c0c0")),
        colourNode("Panel", tonedColourAttrs("bc", "454545", "2"),
                   {colourNode("PanelAlias", {{"is-copy-parent-color", "true"}})}),
        colourNode("Flat", tonedColourAttrs("e", "101010", "60")),
        colourNode("Copy", copy),
        colourNode("Lost", lost),
    };
    if (withParam)
        kids.insert(kids.begin(), Node{"ui:ui-param", "ui-param-palette", {{"bridge", "ui.blob-bridge"}}});
    kids.insert(kids.begin(), Node{"ui:value-list-manual", "color-list"});
    return {Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}}, kids},
            changeLog("dynamic-palette-updated"), changeLog("palette-updated-from-param")};
}

class PaletteValue : public bindtest::BindingFixture
{
public:
    // The palette and its listeners under "ui", after the interface objects; the load's error.
    // The counts start once the editor is open, with the parameter's information and first value arrived.
    CError* load(std::vector<Node> kids)
    {
        CError* e = loadTree(Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, std::move(kids)}}});
        for (const char* name : {"ui.dynamic-palette-updated", "ui.palette-updated-from-param"})
            if (auto* heard = find<bindtest::CParamChangeLog>(name)) heard->events.clear();
        updates = e ? nullptr : listen("blob");
        return e;
    }
    // The updates of the palette's parameter since the last call: the echo of an edit and the audio side's
    // answers.
    int newUpdates()
    {
        const int n = updates ? int(updates->events.size()) : 0;
        if (updates) updates->events.clear();
        return n;
    }
    CDynamicPalette* pal() const { return find<CDynamicPalette>("ui.palette"); }
    CUIParam* param() const { return find<CUIParam>("ui.palette.ui-param-palette"); }
    CDynamicColor* colour(const char* name) const { return find<CDynamicColor>(std::string("ui.palette.") + name); }
    int updated() const { return heard("ui.dynamic-palette-updated"); }
    int fromParam() const { return heard("ui.palette-updated-from-param"); }
    int heard(const std::string& listener) const
    {
        return int(find<bindtest::CParamChangeLog>(listener)->events.size());
    }
    std::string attr(const char* name, const char* attribute) const
    {
        return str(colour(name)->getAttrString(attribute));
    }
    // A value arriving from the parameter side.
    void receive(const Bytes& value) { setAudioRaw("blob", value.buffer()); }
    // The value the editor holds.
    CByteBuffer value() const { return bridge("blob")->getRawData(0, 0, 0); }

    void set(const char* name, const char* attribute, const char* text)
    {
        CError* e = colour(name)->setAttr(CString(attribute), CString(text), true);
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    // Step 0 of a colour's ramp, its first red entry.
    int red(const char* name) const
    {
        const ulm::CColor* c = pal()->findColor(CString(name), 0.0);
        return c->ramp() ? c->ramp()[0] : -1;
    }
    bindtest::CParamChangeLog* updates = nullptr;

    // The names of the commands logged since the last call.
    Lines commandNames()
    {
        Lines names;
        for (const std::string& line : takeCommands())
            names.push_back(line.substr(0, line.find(' ')));
        return names;
    }
};

TEST_F(PaletteValue, EmptyValueResetsEveryEditableColour)
{
    CError* e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    // No value yet: nothing is computed, no colour is ready.
    EXPECT_FALSE(colour("Panel")->isReady());
    EXPECT_EQ(pal()->getDataMap().findValue(CString("Panel"))[0]->getStep(0)->changeCount(), 0u);

    receive(Bytes().u32(1).u32(0));
    EXPECT_TRUE(colour("Panel")->isReady());
    EXPECT_EQ(updated(), 1);
    EXPECT_EQ(fromParam(), 1);

    // Each edit is announced, and so is every update of the parameter it causes.
    newUpdates();
    set("Panel", "brightness", "7");
    set("Copy", "brightness", "9");
    set("Lost", "tone", "abcdef");
    set("Action", "tone", "010203");
    rig.pump(); // the audio side's answers to the four edits
    const int echoes = newUpdates();
    EXPECT_GE(echoes, 4);
    EXPECT_EQ(updated(), 1 + 4 + echoes);
    EXPECT_EQ(fromParam(), 1 + echoes);

    receive(Bytes().u32(1).u32(0));
    EXPECT_EQ(colour("Panel")->getAttrDouble("brightness"), 2.0);
    EXPECT_EQ(attr("Action", "tone"), "c0c0c0");
    // Copy takes Panel's values as they are when its turn comes (names in ascending order: before Panel's
    // reset), Lost its own defaults.
    EXPECT_EQ(colour("Copy")->getAttrDouble("brightness"), 7.0);
    EXPECT_EQ(attr("Lost", "tone"), "445566");
    EXPECT_EQ(colour("Lost")->getAttrDouble("brightness"), 4.0);
    // Another version resets as well.
    set("Panel", "brightness", "7");
    receive(Bytes().u32(2).entry("Panel", 11, 0.5, 1, 0));
    EXPECT_EQ(colour("Panel")->getAttrDouble("brightness"), 2.0);
}

TEST_F(PaletteValue, EntriesSetOnlyEditableValues)
{
    CError* e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    receive(Bytes()
                .u32(1)
                .entry("Action", 5, 0.9, 0.2, 0x00D0D0D0u, 0x00112233u, 0x00445566u)
                .entry("Flat", -5, 0.1, 0.1, 0x00FFFFFFu)
                .entry("Lost", 1, 0.1, 0.1, 0xFFFFFFFFu)
                .entry("Unknown", 1, 1, 1, 0)
                .u32(0));
    EXPECT_EQ(updated(), 1);
    EXPECT_EQ(attr("Action", "tone"), "d0d0d0");
    EXPECT_EQ(attr("Action", "tone2"), ""); // read, not applied
    EXPECT_EQ(colour("Action")->getAttrDouble("brightness"), 0.0);
    EXPECT_EQ(attr("Lost", "tone"), "");
    EXPECT_EQ(colour("Lost")->getAttrDouble("brightness"), 1.0);
    // The switch alone: marked, nothing set.
    EXPECT_TRUE(colour("Flat")->isSetFromParam());
    EXPECT_EQ(colour("Flat")->getAttrDouble("brightness"), 60.0);
    EXPECT_TRUE(colour("Action")->isReady());
    EXPECT_NE(pal()->findColor(CString("Action"), 0.0)->changeCount(), 0u);
}

TEST_F(PaletteValue, AliasEntriesSetTheirParent)
{
    CError* e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    receive(Bytes().u32(1).entry("PanelAlias", 12, 0.25, 1, 0).u32(0));
    EXPECT_EQ(colour("Panel")->getAttrDouble("brightness"), 12.0);
    EXPECT_EQ(colour("Panel")->getAttrDouble("contrast"), 0.25);
}

TEST_F(PaletteValue, EncodedEditIsOneGestureAndRoundTrips)
{
    CError* e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    receive(Bytes().u32(1).u32(0));
    takeCommands();

    // One undo step around the value, announced with every update of the parameter it causes.
    newUpdates();
    const int fromBefore = fromParam();
    const int updatedBefore = updated();
    set("Panel", "contrast", "0.75");
    EXPECT_EQ(commandNames(), (Lines{"create-undo-data", "change-param", "submit-undo-data"}));
    EXPECT_EQ(param()->getEditDepth(), 0);
    rig.pump();
    const int echoes = newUpdates();
    EXPECT_GE(echoes, 1);
    EXPECT_EQ(fromParam(), fromBefore + echoes);
    EXPECT_EQ(updated(), updatedBefore + 1 + echoes);
    // The same value applied again recomputes nothing.
    const uint32_t changes = pal()->findColor(CString("Panel"), 0.0)->changeCount();
    receive(Bytes().raw(value().data(), value().size()));
    EXPECT_EQ(fromParam(), fromBefore + echoes + 1);
    EXPECT_EQ(pal()->findColor(CString("Panel"), 0.0)->changeCount(), changes);
    const std::vector<SEntry> entries = decode(value());
    std::vector<std::string> names;
    for (const SEntry& entry : entries)
        names.push_back(entry.name);
    // Sorted, aliases included, the switch-only colour never.
    EXPECT_EQ(names, (std::vector<std::string>{"Action", "Copy", "Lost", "Panel", "PanelAlias"}));
    EXPECT_EQ(entries[3].c, 0.75);
    EXPECT_EQ(entries[3].tone, 0x00454545u);
    EXPECT_EQ(entries[4].c, 0.75);

    // Applied onto a fresh palette the value gives the same attributes.
    const Bytes stored = Bytes().raw(value().data(), value().size());
    e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    receive(stored);
    EXPECT_EQ(colour("Panel")->getAttrDouble("contrast"), 0.75);
    EXPECT_EQ(attr("Panel", "tone"), "454545");

    // Before the palette is fully built, the raw data only.
    takeCommands();
    pal()->setState(CDynamicPalette::kStateChildsInit);
    e = pal()->encodeParamValue();
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(commandNames(), (Lines{"change-param"}));
}

TEST_F(PaletteValue, DamagedValuesApplyNothing)
{
    CError* e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    receive(Bytes().u32(1).u32(0));
    set("Panel", "brightness", "7");
    const Bytes good = Bytes().u32(1).entry("Panel", 1, 0.5, 1, 0).entry("Action", 0, 0.5, 1, 0x00ABCDEF).u32(0);
    const double nan = std::nan("");
    for (const Bytes& bad : {Bytes().raw(good.data.data(), good.data.size() - 1),
                             Bytes().raw(good.data.data(), 60), Bytes().u32(1).u32(0xFFFFFFF0u),
                             Bytes().u32(1).entry("Panel", nan, 0.5, 1, 0).u32(0), Bytes().raw("\x01", 1)})
    {
        log.lines.clear();
        const int before = updated();
        receive(bad);
        EXPECT_EQ(colour("Panel")->getAttrDouble("brightness"), 7.0);
        EXPECT_EQ(attr("Action", "tone"), "c0c0c0");
        EXPECT_FALSE(pal()->isApplying());
        EXPECT_TRUE(colour("Panel")->isReady());
        EXPECT_EQ(updated(), before + 1);
        EXPECT_FALSE(log.lines.empty());
    }
    // Still working: an edit is encoded and told.
    const int before = updated();
    newUpdates();
    set("Panel", "brightness", "8");
    EXPECT_EQ(updated(), before + 1 + newUpdates());
    EXPECT_EQ(decode(value()).size(), 5u);
}

TEST_F(PaletteValue, WithoutParameterEveryColourIsComputedAtOnce)
{
    CError* e = load(paletteDescription(false));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_TRUE(colour("Panel")->isReady());
    EXPECT_NE(pal()->findColor(CString("Panel"), 0.0)->changeCount(), 0u);
    EXPECT_EQ(updated(), 0); // sent before the listener existed
    EXPECT_EQ(pal()->getNeutralTint().opacity(), 1.0);
    EXPECT_EQ(pal()->getNeutralTint().ramp(), nullptr);
}

// ---- The cache

class PaletteCache : public PaletteValue
{
public:
    PaletteCache()
    {
        ulm::CSystem::setPreferencesRoots(CString((m_temp.path() + "/prefs/").c_str()),
                                          CString((m_temp.path() + "/shared").c_str()));
        ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                                   CString("Product"));
        ulm::CAppData::getLocal()->setBundleFolder(CString((m_temp.path() + "/plugins/").c_str()));
    }
    ~PaletteCache() override
    {
        if (editor)
            editor->destroy();
        editor = nullptr;
        ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
        ulm::CSystem::setPreferencesRoots(CString(), CString());
    }

    void put(const Bytes& contents)
    {
        CError* e = ulm::CAppData::getLocal()->writeItem(CString("ui-palette-cache"), contents.buffer(), nullptr,
                                                         ulm::makeDataId("adat"));
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    std::string stored() const
    {
        CByteBuffer bytes;
        ulm::CAppData::getLocal()->readItem(CString("ui-palette-cache"), bytes, ulm::makeDataId("adat"), false);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Opens the editor and applies the empty value.
    void open()
    {
        CError* e = load(paletteDescription());
        ASSERT_EQ(e, nullptr) << errorText(e);
        receive(Bytes().u32(1).u32(0));
    }
    // Closes the editor; the next one starts from a plug-in whose palette value is empty again.
    void close()
    {
        editor->destroy();
        editor = nullptr;
        rig.param("bind.blob")->setRawValue(0, 0, CByteBuffer());
        rig.pump();
    }

private:
    ulm_test::TempFolder m_temp;
};

TEST_F(PaletteCache, UnchangedPaletteReopensWithoutComputing)
{
    open();
    EXPECT_TRUE(pal()->isCacheDirty());
    close();
    const std::string first = stored();
    ASSERT_GE(first.size(), 8u);
    uint32_t header[2];
    std::memcpy(header, first.data(), 8);
    EXPECT_EQ(header[0], 2u);
    EXPECT_EQ(header[1], 5u); // the records of Action, Copy, Flat, Lost, Panel

    open();
    EXPECT_FALSE(pal()->isCacheDirty());
    for (const char* name : {"Action", "Panel", "Copy"})
    {
        const ulm::CColor* c = pal()->findColor(CString(name), 0.0);
        ASSERT_NE(c->ramp(), nullptr);
        EXPECT_EQ(c->changeCount(), 0u) << name; // read, not computed
    }
    // Nothing changed: the close writes nothing.
    put(Bytes().u32(9));
    close();
    EXPECT_EQ(stored(), Bytes().u32(9).data);
}

TEST_F(PaletteCache, EmptyForeignAndDamagedCaches)
{
    open();
    close();
    const std::string good = stored();

    put(Bytes().u32(2).u32(0));
    CError* e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_FALSE(pal()->isCacheDirty());
    EXPECT_EQ(pal()->getDataMap().count(), 5u); // only the colours' own
    close();

    put(Bytes().u32(3).raw(good.data() + 4, good.size() - 4));
    e = load(paletteDescription());
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(pal()->getDataMap().findValue(CString("Panel"))[0]->getStep(0)->ramp(), nullptr);
    close();

    for (const Bytes& damaged : {Bytes().raw(good.data(), good.size() - 3), Bytes().u32(2).u32(0x7FFFFFFF),
                                 Bytes().u32(2)})
    {
        put(damaged);
        log.lines.clear();
        open();
        EXPECT_FALSE(log.lines.empty());
        EXPECT_TRUE(colour("Panel")->isReady());
        EXPECT_NE(red("Panel"), 64);
        close();
        // The next close wrote a good cache.
        EXPECT_EQ(stored().size(), good.size());
    }
}

TEST_F(PaletteValue, NestedGesturesMakeOneStep)
{
    std::vector<Node> kids = paletteDescription();
    kids.push_back(Node{"test:param-change-log", "value-listener",
                        {{"sender", "ui.palette.ui-param-palette"}, {"event", "value-changed"}}});
    CError* e = load(kids);
    ASSERT_EQ(e, nullptr) << errorText(e);
    CUIParam* p = param();
    ASSERT_TRUE(p->isActive());
    takeCommands();

    p->beginEdit(1, -1, nullptr, false);
    p->beginEdit(1, -1, nullptr, false);
    p->setRawData(0, 0, Bytes().u32(1).u32(0).buffer());
    p->endEdit(false);
    EXPECT_EQ(p->getEditDepth(), 1);
    EXPECT_EQ(commandNames(), (Lines{"create-undo-data", "change-param"}));
    // The outer end skips the submit: the step stays open.
    p->endEdit(true);
    p->endEdit(false); // unbalanced: ignored
    EXPECT_TRUE(takeCommands().empty());
    EXPECT_EQ(p->getEditDepth(), 0);
    // The echo came at once; a bridged value sends no "value-changed".
    EXPECT_TRUE(colour("Panel")->isReady());
    EXPECT_EQ(heard("ui.value-listener"), 0);
    CByteBuffer bytes;
    EXPECT_FALSE(p->getRawData(1, 0, bytes));
    ASSERT_TRUE(p->getRawData(0, 0, bytes));
    EXPECT_EQ(bytes.size(), 8u);
}

} // namespace
