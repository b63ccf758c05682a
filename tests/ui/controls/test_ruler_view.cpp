// The ruler view: its text grammars, the attributes it reads and binds, layout requests, hover, the channel
// hint, stepping from a UI parameter and the mark coordinates it hands to other views.
#include <gtest/gtest.h>

#include "UI/CHIDInfo.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "ruler_test_support.h"

using namespace ulm;
using namespace rulertest;
using uitest::Node;

namespace {

// Turns a stepping list into one comparable text: records joined by spaces, their three values by
// slashes, relative values as percentages. An empty list gives an empty text. %g drops trailing
// zeros and keeps six significant digits, so a fraction of 0.1 reads "10%".
std::string describe(const CRuler::CSteppingList& records)
{
    std::string out;
    for (const CRulerStepping& r : records)
    {
        // The separator goes in front of a record, and only when text is already there, so neither
        // end of the result has a stray space.
        out += out.empty() ? "" : " ";
        for (int32_t k = 0; k < 3; ++k)
        {
            char text[32];
            // The choice is made for each value, not for the record, because one record may mix
            // both kinds, as in "2/2/10%".
            if (r.isRelative[k])
                std::snprintf(text, sizeof text, "%s%g%%", k ? "/" : "", r.fractions[k] * 100.0);
            else
                std::snprintf(text, sizeof text, "%s%g", k ? "/" : "", r.values[k]);
            out += text;
        }
    }
    return out;
}

// Spaces part the groups and slashes part the values; empty pieces are dropped, so "/1/2/3/" still
// has three. Two pieces repeat the first: "2/10%" becomes 2/2/10%. One piece or four fail. Text
// that is no number reads as 0, and a comma works as the decimal point.
TEST(RulerStepping, GrammarTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        // The expected list in the form describe gives. A single bad group empties the whole list:
        // "1/2/3 5" leaves nothing, not even its good first record.
        const char* records;
    } cases[] = {
        {"0.5/1/3 1/3/6 3/6/12", true, "0.5/1/3 1/3/6 3/6/12"},
        {"  0.5/1/3   1/3/6 3/6/12  ", true, "0.5/1/3 1/3/6 3/6/12"},
        {"0.5/1/3 1/3/6", true, "0.5/1/3 1/3/6"},
        {"", true, ""},
        {"   ", true, ""},
        {"1/2/3/4", false, ""},
        {"5", false, ""},
        {"1/2/3 5", false, ""},
        {"1/2", true, "1/1/2"},
        {"1//3", true, "1/1/3"},
        {"/1/2/3/", true, "1/2/3"},
        {"2/10%", true, "2/2/10%"},
        {"10%/20%/50%", true, "10%/20%/50%"},
        {"a/b/c", true, "0/0/0"},
        {"1,5/2e1/-3", true, "1.5/20/-3"},
        // Tabs separate nothing: the group reads 1/2/3\t4/5/6, four pieces.
        {"1/2/3\t4/5/6", false, ""},
    };
    for (const Case& c : cases)
    {
        CRuler::CSteppingList records;
        records.addNew(); // emptied first, whatever the result
        EXPECT_EQ(CRuler::parseStepping(CString(c.text), records), c.ok) << c.text;
        EXPECT_EQ(describe(records), c.records) << c.text;
    }
    CRuler::CSteppingList records;
    ASSERT_TRUE(CRuler::parseStepping(CString("10%/20%/50%"), records));
    // describe rounds to six digits, which would hide a small difference, so the stored double
    // itself is compared here, without tolerance.
    EXPECT_EQ(records[0].fractions[1], 20 * 0.01);
}

// Exactly four numbers are required, parted by any number of spaces. Halves round away from zero,
// so 4.5 becomes 5 and -2.5 becomes -3, and "x" reads as 0 rather than failing.
TEST(RulerHairlineLengths, FourNumbersRounded)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<int32_t> lengths;
    } cases[] = {
        {"4 5 6 8", true, {4, 5, 6, 8}},       {"4.5 5 6 8", true, {5, 5, 6, 8}}, {" 4  5 6 8 ", true, {4, 5, 6, 8}},
        {"x 5 -2.5 8", true, {0, 5, -3, 8}},   {"4 5 6", false, {}},             {"4 5 6 8 9", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases)
    {
        CArray<int32_t, 4> lengths;
        EXPECT_EQ(CRuler::parseHairlineLengths(CString(c.text), lengths), c.ok) << c.text;
        // After a failed parse only the return value is checked; what the array then holds is left
        // open.
        if (c.ok)
        {
            EXPECT_EQ(std::vector<int32_t>(lengths.begin(), lengths.end()), c.lengths) << c.text;
        }
    }
}

// A label format must hold exactly one floating conversion, because a label prints one number.
// Flags, width, precision and surrounding text are allowed.
TEST(RulerLabelFormat, OneFloatingConversion)
{
    // "%%" is a literal percent sign and does not count as a conversion, so "%% %-5g %%" still has
    // just one.
    for (const char* good : {"%.0f", "%f", "%+08.3e", "%G dB", "%% %-5g %%", "%#.2E", "x%g"})
        EXPECT_TRUE(CRuler::isValidLabelFormat(CString(good))) << good;
    // These fail for different reasons: another conversion type, two conversions or none, an
    // unfinished "%", a length modifier, a "*" that would need a second argument, and a width or
    // precision of four digits.
    for (const char* bad : {"%s", "%d", "%.0f %f", "", "plain", "%", "%.1", "%lf", "%*f", "%n", "%9999f", "%.1000f",
                            "%.0f%"})
        EXPECT_FALSE(CRuler::isValidLabelFormat(CString(bad))) << bad;
    // The printer keeps the low byte of wide characters: U+0125 prints as "%".
    CString wide("%f ");
    // 0x125 cut to its low byte is 0x25, the percent sign. With the "s" added next, the printed
    // format would be "%f %s", so the check has to look at the narrowed characters, not at the
    // wide ones.
    wide.appendCodePoint(0x125);
    wide.append("s");
    EXPECT_FALSE(CRuler::isValidLabelFormat(wide));
}

using RulerView = RulerViewFixture;

TEST_F(RulerView, InitReadsTheDescription)
{
    // The hairline lengths checked below are not in this list. Init fails without them, so they
    // come from the fixture's own ruler attributes, to which these are added.
    RecordingRuler* ruler = loadRuler({{"label-shift", "12"},
                                       {"is-maxed", "false"},
                                       {"line-count", "5"},
                                       {"is-labels-linear", "true"},
                                       {"maxed-readout-hover-threshold", "x"},
                                       {"maxed-readout-offset-inside", "2"},
                                       {"maxed-readout-offset-min", "-3"},
                                       {"maxed-readout-offset-max", "4.5"},
                                       {"maxed-readout-width-incr", "6"},
                                       {"is-label-readout", "true"},
                                       {"is-use-in-channel-labels", "true"},
                                       {"label-readout-tag", "ui:view"}});
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_EQ(std::vector<int32_t>(ruler->hairlineLengths().begin(), ruler->hairlineLengths().end()),
              (std::vector<int32_t>{4, 5, 6, 8}));
    EXPECT_TRUE(ruler->isShowHairlines());
    EXPECT_TRUE(ruler->isShowLabels());
    EXPECT_TRUE(ruler->isHairlineInward());
    EXPECT_FALSE(ruler->isMaxed());
    EXPECT_TRUE(ruler->isVertical());
    EXPECT_EQ(ruler->labelTextAlign(), 1);
    EXPECT_EQ(ruler->labelShift(), 12.0);
    EXPECT_EQ(ruler->rulerSize(), 30.0);
    EXPECT_EQ(ruler->scale().labelSize, 13.0);
    // The minimum step distance is derived from the label size when the ruler is set up: 13 * 1.6
    // = 20.8.
    EXPECT_EQ(ruler->scale().minStepDistance, 13.0 * 1.6);
    EXPECT_EQ(ruler->scale().lineCount, 5);
    EXPECT_TRUE(ruler->scale().isLabelsLinear);
    EXPECT_EQ(ulm_test::text8(ruler->scale().labelFormat), "%.0f");
    EXPECT_EQ(describe(ruler->scale().steppings), "0.5/1/3 1/3/6 3/6/12");
    // The attribute is resolved to the font object itself, hence the comparison of pointers and
    // not of names.
    EXPECT_EQ(ruler->font(), CObject::getSharedRoot()->findObject(CString("font.test")));
    // The threshold was given as "x"; a text that is no number reads as 0 and does not fail the
    // load.
    EXPECT_EQ(ruler->maxedReadoutHoverThreshold(), 0.0);
    EXPECT_EQ(ruler->maxedReadoutOffsetInside(), 2.0);
    EXPECT_EQ(ruler->maxedReadoutOffsetMin(), -3.0);
    EXPECT_EQ(ruler->maxedReadoutOffsetMax(), 4.5);
    EXPECT_EQ(ruler->maxedReadoutWidthIncr(), 6.0);
    EXPECT_TRUE(ruler->isLabelReadout());
    EXPECT_TRUE(ruler->isUseInChannelLabels());
    EXPECT_EQ(ulm_test::text8(ruler->labelReadoutTag()), "ui:view");
    EXPECT_EQ(ruler->rulerScaleParamIndex(), 0);
    EXPECT_EQ(ruler->rulerSteppingParamIndex(), 1);
    // Plain "ui:ruler" is the same class.
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "meter"}, [] {
                                       Node n = rulerNode({});
                                       n.tag = "ui:ruler";
                                       return n;
                                   }()})),
              nullptr)
        << lastError;
    // The lookup asks for CRuler and not RecordingRuler, since the node's tag was replaced with
    // the plain one.
    EXPECT_NE(view<CRuler>("ui.root.ruler"), nullptr);
}

// The ruler is created at run time, after a listener has been set on its future path, so that the
// event raised during creation can be counted.
TEST_F(RulerView, AnnouncesItselfWhenItsChildrenAreReady)
{
    ASSERT_NE(loadRuler({}, {}, {textView("listener")}), nullptr) << lastError;
    auto* listener = view<texttest::RecordingTextView>("ui.root.listener");
    ASSERT_NE(listener, nullptr);
    // This must come before createChild: the path names an object that does not exist yet, and a
    // listener added later would miss the event.
    listener->listenObject(CString("ui.root.late-ruler"), CString("ruler-ready"), CString("heard"));
    CAttributeMap attrs;
    // Needed even though the test is not about hairlines, because init fails without four lengths.
    attrs.getOrAdd("hairline-lengths") = "4 5 6 8";
    attrs.getOrAdd("placement") = "left";
    CRuler* late = nullptr;
    CError* e = rootView()->createChild(late, CString("ui:ruler"), CString("late-ruler"), false, nullptr, &attrs);
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    // Exactly one: the event must be neither lost nor sent twice during creation.
    EXPECT_EQ(listener->heard, 1);
}

// Only the lower-case words "left" and "right" select a side, as -1 and 1. Everything else in the
// table, "Left" and the empty text included, gives 0.
TEST_F(RulerView, LabelTextAlignIsComparedExactly)
{
    for (const auto& [text, align] : std::vector<std::pair<const char*, int32_t>>{
             {"left", -1}, {"right", 1}, {"Left", 0}, {"center", 0}, {"", 0}})
    {
        RecordingRuler* ruler = loadRuler({{"label-text-align", text}});
        ASSERT_NE(ruler, nullptr) << lastError;
        EXPECT_EQ(ruler->labelTextAlign(), align) << text;
    }
}

// Unlike a bad label size or threshold text, a wrong count of lengths stops the whole load: no
// ruler comes back and the error text carries both the message and the class path.
TEST_F(RulerView, HairlineLengthsOtherThanFourFailInit)
{
    for (const char* text : {"4 5 6", "4 5 6 8 9"})
    {
        EXPECT_EQ(loadRuler({{"hairline-lengths", text}}), nullptr) << text;
        EXPECT_NE(lastError.find("Invalid 'hairline-lengths' value."), std::string::npos) << lastError;
        EXPECT_NE(lastError.find("UI/Controls/CRuler"), std::string::npos) << lastError;
    }
    // Absent entirely.
    std::vector<Node> views = {Node{"ui:view", "meter"},
                               Node{"ui:ruler", "ruler", {{"placement", "left"}, {"is-show-hairlines", "true"}}}};
    // The window is put together by hand here because loadRuler would supply the lengths itself.
    EXPECT_EQ(load(renderedWindow(views)), nullptr);
    EXPECT_NE(lastError.find("Invalid 'hairline-lengths' value."), std::string::npos) << lastError;
}

// A refused font or label format leaves the previous value in use. A refused stepping differs: its
// list is emptied, because the parser clears it before reading.
TEST_F(RulerView, BoundAttributeErrorsKeepTheOldValue)
{
    RecordingRuler* ruler = loadRuler();
    ASSERT_NE(ruler, nullptr) << lastError;
    const CFontObject* font = ruler->font();
    ASSERT_NE(font, nullptr);

    EXPECT_EQ(setLine(ruler, "font-name", ""), "Attribute 'font-name' is empty");
    EXPECT_EQ(setLine(ruler, "font-name", "shared::font.missing"), "Font 'shared::font.missing' not found.");
    // "^meter" does resolve, to the view beside the ruler, but that is no font, and the message is
    // the same as for a missing object.
    EXPECT_EQ(setLine(ruler, "font-name", "^meter"), "Font '^meter' not found.");
    EXPECT_EQ(ruler->font(), font);

    EXPECT_EQ(setLine(ruler, "label-format", "%s"), "Invalid number format: %s");
    EXPECT_EQ(ulm_test::text8(ruler->scale().labelFormat), "%.0f");
    // A refused value changes nothing that is drawn, so it must not queue a layout either.
    EXPECT_FALSE(isQueued(ruler));

    EXPECT_EQ(setLine(ruler, "ruler-stepping", "1/2/3/4"), "Invalid ruler-stepping format.");
    EXPECT_TRUE(ruler->scale().steppings.isEmpty());
    EXPECT_FALSE(isQueued(ruler)) << "a failing stepping requests no layout";
    EXPECT_EQ(setLine(ruler, "ruler-stepping", "5"), "Invalid ruler-stepping format.");

    // The handler's error names the class and the ruler.
    CError* e = ruler->setAttr(CString("label-format"), CString("%d"), true);
    ASSERT_NE(e, nullptr);
    // The text is copied out before the error is released, since the search below still needs it.
    const std::string chain = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(chain.find("UI/Controls/CRuler"), std::string::npos) << chain;
}

// Requests only mark the ruler as queued, however many arrive and whatever their source; the next
// layout then runs one pass for all of them. RecordingRuler counts its passes.
TEST_F(RulerView, RequestsMergeIntoOneLayoutPass)
{
    RecordingRuler* ruler = loadRuler();
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_FALSE(isQueued(ruler));
    // Passes are compared with this count and not with a fixed number, so those already run while
    // loading do not matter.
    const int before = ruler->passes;

    ruler->requestLayout();
    EXPECT_TRUE(isQueued(ruler));
    EXPECT_EQ(ruler->passes, before) << "a request only queues";
    EXPECT_EQ(setLine(ruler, "label-shift", "20"), "");
    EXPECT_EQ(setLine(ruler, "label-format", "%.1f"), "");
    // No object has this name. The reference is accepted without an error, and still counts as a
    // change.
    EXPECT_EQ(setLine(ruler, "min-max", "^nothing"), "");
    CAttributeMap none;
    for (const char* event : {"update-ruler", "titles-update", "readout-editbox-shown"})
        EXPECT_EQ(ruler->runEvent(CString(event), none), nullptr) << event;
    // Of the three events above, "readout-editbox-shown" also switches the editing state on; its
    // "hidden" partner below switches it off and requests another layout.
    EXPECT_TRUE(ruler->isReadoutEditing());
    layout();
    EXPECT_EQ(ruler->passes, before + 1);
    EXPECT_FALSE(isQueued(ruler));
    EXPECT_EQ(ruler->runEvent(CString("readout-editbox-hidden"), none), nullptr);
    EXPECT_FALSE(ruler->isReadoutEditing());
    EXPECT_TRUE(isQueued(ruler));
    // Empties the queue, so that the checks that follow see only requests made after this point.
    layout();

    // Values that do not change request nothing.
    EXPECT_EQ(setLine(ruler, "label-shift", "20"), "");
    EXPECT_EQ(setLine(ruler, "label-format", "%.1f"), "");
    EXPECT_EQ(setLine(ruler, "font-name", "shared::font.test"), "");
    EXPECT_FALSE(isQueued(ruler));

    // "label-size" after init: the size follows, the minimum step distance stays.
    EXPECT_EQ(setLine(ruler, "label-size", "20"), "");
    EXPECT_TRUE(isQueued(ruler));
    EXPECT_EQ(ruler->scale().labelSize, 20.0);
    // Still 20.8 and not 20 * 1.6 = 32: the distance is derived from the label size at init only.
    EXPECT_EQ(ruler->scale().minStepDistance, 13.0 * 1.6);
    EXPECT_EQ(setLine(ruler, "ruler-stepping", "1/2"), "");
    EXPECT_EQ(describe(ruler->scale().steppings), "1/1/2");
}

// The ruler listens to the objects its attributes name. loadRuler takes the ruler's attributes
// first, then its child nodes, then the nodes placed beside it, which are reached as "^name" or
// "ui.root.name".
TEST_F(RulerView, NeighboursEventsRequestALayout)
{
    RecordingRuler* ruler = loadRuler({{"readout-max-title", "^title"}, {"titles", "^labels"}}, {},
                                      {Node{"ui:view", "title", {{"placement", "overlay"}}},
                                       Node{"ui:value-list-manual", "labels"}});
    ASSERT_NE(ruler, nullptr) << lastError;
    ASSERT_FALSE(isQueued(ruler));

    // The ruled view's geometry: the pass that moves it lays the ruler out too.
    const int before = ruler->passes;
    EXPECT_EQ(setLine(view("ui.root.meter"), "width", "120"), "");
    layout();
    // One pass and not two: the ruler is laid out within the same layout call that resizes the
    // meter, without waiting for a second one.
    EXPECT_EQ(ruler->passes, before + 1);

    // A title read-out's edit box.
    EXPECT_EQ(view("ui.root.title")->sendEvent(CString("editbox-shown")), nullptr);
    // The title sends its plain "editbox-shown", and the ruler takes it as its own editing state,
    // just as it does with "readout-editbox-shown".
    EXPECT_TRUE(ruler->isReadoutEditing());
    EXPECT_TRUE(isQueued(ruler));
    layout();
    EXPECT_EQ(view("ui.root.title")->sendEvent(CString("editbox-hidden")), nullptr);
    EXPECT_FALSE(ruler->isReadoutEditing());
    layout();

    // The titles' value list, unless the ruler ignores it.
    CPtrArray<CString> texts;
    texts.appendNew("a");
    EXPECT_EQ(view<CValueList>("ui.root.labels")->setValues(texts), nullptr);
    EXPECT_TRUE(isQueued(ruler));
    ruler = loadRuler({{"titles", "^labels"}, {"is-ignore-titles-update", "true"}}, {},
                      {Node{"ui:value-list-manual", "labels"}});
    // The reload replaces the window's objects, so the list is looked up again below instead of
    // being kept from before.
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_EQ(view<CValueList>("ui.root.labels")->setValues(texts), nullptr);
    EXPECT_FALSE(isQueued(ruler));
}

// Both attributes name objects that do not exist when the ruler loads. That is no error: the ruler
// picks them up once they are created under those paths.
TEST_F(RulerView, RuledViewAndRangeHolderEventsRequestALayout)
{
    RecordingRuler* ruler =
        loadRuler({{"min-max", "ui.range"}, {"ruled-view", "^late"}});
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_FALSE(isQueued(ruler));

    // A ruled view created after the ruler: its "view-ready" reaches the ruler.
    CView* late = nullptr;
    CAttributeMap attrs;
    attrs.getOrAdd("placement") = "overlay";
    CError* e = rootView()->createChild(late, CString("ui:view"), CString("late"), false, nullptr, &attrs);
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    EXPECT_TRUE(isQueued(ruler));
    layout();
    EXPECT_FALSE(isQueued(ruler));

    // The range holder's updates.
    CMinMax* range = nullptr;
    // Created under "ui" and not under the root view, so that its path is the "ui.range" given in
    // "min-max".
    e = view<CObject>("ui")->createChild(range, CString("ui:min-max"), CString("range"), false, nullptr, nullptr);
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    // Clears whatever the creation may have queued; the request checked below can then come only
    // from the change of "max".
    layout();
    EXPECT_EQ(setLine(range, "max", "12"), "");
    EXPECT_TRUE(isQueued(ruler));
}

// Without "is-maxed" the mouse events set the hover state directly, and each change of it requests
// a layout.
TEST_F(RulerView, HoverBesideTheRuledView)
{
    RecordingRuler* ruler = loadRuler();
    ASSERT_NE(ruler, nullptr) << lastError;
    CAttributeMap none;
    EXPECT_EQ(ruler->runEvent(CString("mouse-enter"), none), nullptr);
    EXPECT_TRUE(ruler->isHovered());
    EXPECT_TRUE(isQueued(ruler));
    layout();
    EXPECT_EQ(ruler->runEvent(CString("mouse-exit"), none), nullptr);
    EXPECT_FALSE(ruler->isHovered());
    EXPECT_TRUE(isQueued(ruler));
}

// A ruler in maxed mode, whose hover state comes from timer ticks that test the pointer against
// its two read-outs, not from mouse events. The timer is a child of the ruler and is ticked by
// hand, so no test depends on real time.
struct MaxedRuler : RulerViewFixture
{
    void SetUp() override
    {
        ruler = loadRuler({{"is-maxed", "true"},
                           {"hover-update-timer", ".hover-timer"},
                           {"maxed-readout-hover-threshold", "4"},
                           {"readout-min", "^readout-min"},
                           {"readout-max", "^readout-max"}},
                          {Node{"ui:update-timer", "hover-timer", {{"fps", "40"}}}},
                          {Node{"ui:view", "readout-min", {{"placement", "overlay"}}},
                           Node{"ui:view", "readout-max", {{"placement", "overlay"}}}});
        ASSERT_NE(ruler, nullptr) << lastError;
        timer = dynamic_cast<CUpdateTimer*>(ruler->findObject(CString(".hover-timer")));
        ASSERT_NE(timer, nullptr);
        // The read-outs' visible rectangles: min at (10, 150) and max at (10, 20), 30 x 12 each.
        place("ui.root.readout-min", 10, 150);
        place("ui.root.readout-max", 10, 20);
        uitest::RecordingRenderer* r = renderer();
        // With a realized renderer placed at 0, 0, the pointer positions in the tests can be
        // written in the same coordinates as the read-outs' rectangles.
        r->isRealized = true;
        EXPECT_EQ(setLine(r, "actual-x", "0"), "");
        EXPECT_EQ(setLine(r, "actual-y", "0"), "");
    }

    void place(const char* path, double x, double y)
    {
        // Position, then width and height. The same rectangle is passed for both arguments, so the
        // read-out counts as fully visible.
        const double rect[4] = {x, y, 30, 12};
        CError* e = view(path)->handleViewAreaUpdate(rect, rect);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    // The pointer at window pixel (x, y), then a tick of the hover timer; whether the ruler is hovered.
    bool tickAt(double x, double y)
    {
        // The pointer state is written directly, without sending a mouse event; the tick reads it
        // from here.
        CHIDInfo* hid = ruler->getHIDInfo();
        hid->x = x;
        hid->y = y;
        CError* e = timer->tick();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        return ruler->isHovered();
    }

    RecordingRuler* ruler = nullptr;
    CUpdateTimer* timer = nullptr;
};

// The event that makes an ordinary ruler hovered has no effect in maxed mode and requests no
// layout.
TEST_F(MaxedRuler, EnterAndExitAreIgnored)
{
    CAttributeMap none;
    EXPECT_EQ(ruler->runEvent(CString("mouse-enter"), none), nullptr);
    EXPECT_FALSE(ruler->isHovered());
    EXPECT_FALSE(isQueued(ruler));
}

// A threshold of 4 grows each rectangle on all sides: the lower one to 6 ... 44 by 146 ... 166,
// the upper one to 6 ... 44 by 16 ... 36. Left and top edges belong to the area, right and bottom
// ones do not: x = 6 hovers, x = 44 does not.
TEST_F(MaxedRuler, TicksTestThePointerAgainstTheGrownReadouts)
{
    struct Case
    {
        double x, y;
        bool hovered;
    } cases[] = {
        {20, 155, true},   {6, 146, true},     {5.9, 150, false}, {44, 155, false}, {43.9, 161.9, true},
        {20, 165.9, true}, {20, 166, false},   {20, 25, true},    {20, 16, true},   {20, 15.9, false},
        {100, 100, false}, {6, 31.9, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tickAt(c.x, c.y), c.hovered) << c.x << ", " << c.y;

    // A change of the state requests a layout; the same state again does not.
    EXPECT_FALSE(tickAt(100, 100));
    // The last table case left the ruler hovered, so the tick just above changed the state and
    // queued a layout, which is cleared here before the unchanged state is tested.
    layout();
    EXPECT_FALSE(tickAt(100, 100));
    EXPECT_FALSE(isQueued(ruler));
    EXPECT_TRUE(tickAt(20, 155));
    EXPECT_TRUE(isQueued(ruler));

    // The threshold grows with the window's scale: 8 pixels at scale 2.
    setScale(2.0);
    // The left edge is now 10 - 8 = 2, so 2.5 lies inside and 1.9 outside; at scale 1 the edge was
    // 6 and both would miss.
    EXPECT_TRUE(tickAt(2.5, 150));
    EXPECT_FALSE(tickAt(1.9, 150));
}

// While either button is down a tick keeps the hover state, so a drag that leaves the read-out
// does not end it.
TEST_F(MaxedRuler, HoverHoldsWhileAButtonIsDown)
{
    // Starts from the hovered state, as the ticks below can only show that it is kept.
    EXPECT_TRUE(tickAt(20, 155));
    CHIDInfo* hid = ruler->getHIDInfo();
    for (bool* button : {&hid->isButtonL, &hid->isButtonR})
    {
        *button = true;
        EXPECT_TRUE(tickAt(100, 100));
        *button = false;
    }
    // With both buttons up the same position is tested again, and the hover ends.
    EXPECT_FALSE(tickAt(100, 100));
}

// Rulers that write channel names into their own "hint" attribute. With withList off, the label
// attribute names a path where no object exists, although the list itself is still created.
struct RulerHint : RulerViewFixture
{
    // A channel ruler exporting the labels of "ui.labels" into its hint.
    RecordingRuler* channelRuler(const char* hint, bool withList = true)
    {
        RecordingRuler* ruler = loadRuler(
            {{"placement", "bottom"},
             {"is-export-channels-to-hint", "true"},
             {"audio-routing-labels", withList ? "ui.root.labels" : "ui.root.nothing"},
             {"hint", hint}},
            {}, {Node{"ui:value-list-manual", "labels"}});
        return ruler;
    }
    static std::string hintOf(CObject* ruler) { return ulm_test::text8(ruler->getAttrString("hint")); }
    // Fills the list after the ruler has loaded, so the hint read afterwards shows that the ruler
    // follows the list's changes.
    void setLabels(std::vector<const char*> texts)
    {
        CPtrArray<CString> list;
        for (const char* text : texts)
            list.appendNew(text);
        CError* e = view<CValueList>("ui.root.labels")->setValues(list);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }
};

TEST_F(RulerHint, TemplateGetsTheChannelNames)
{
    // Names are joined with ", " and replace each "%s"; an empty list gives "N/A". Inserted names
    // are not searched again, so a channel called "%s" stays as it is. "%%" is no escape here: in
    // "%%s" the first sign stays and the rest is replaced, giving "%C".
    struct Case
    {
        const char* hint;
        std::vector<const char*> labels;
        const char* expected;
    } cases[] = {
        {"Channels on the level meter: %s", {"L", "R"}, "Channels on the level meter: L, R"},
        {"Channels on the level meter: %s", {}, "Channels on the level meter: N/A"},
        {"No placeholder", {"L", "R"}, "No placeholder"},
        {"%s and %s", {"L"}, "L and L"},
        {"<%s>", {"%s", "{x}"}, "<%s, {x}>"},
        {"%%s", {"C"}, "%C"},
    };
    for (const Case& c : cases)
    {
        RecordingRuler* ruler = channelRuler(c.hint);
        ASSERT_NE(ruler, nullptr) << lastError;
        // The template is kept apart from the hint, because writing the hint overwrites the
        // attribute and its "%s" would be gone at the next update.
        EXPECT_EQ(ulm_test::text8(ruler->hintTemplate()), c.hint);
        setLabels(c.labels);
        EXPECT_EQ(hintOf(ruler), c.expected) << c.hint;
    }
}

TEST_F(RulerHint, WithoutAListTheNamesReadNA)
{
    RecordingRuler* ruler = channelRuler("Channels: %s", false);
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_EQ(hintOf(ruler), "Channels: N/A");
    // Only an exporting ruler writes its hint.
    ruler = loadRuler({{"hint", "Channels: %s"}});
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_EQ(hintOf(ruler), "Channels: %s");
}

// A stepping parameter among the ruler's children takes precedence over the "ruler-stepping"
// attribute, which serves as the fallback.
TEST_F(RulerView, SteppingFromAUIParameter)
{
    RecordingRuler* ruler =
        loadRuler({}, {Node{"ui:ui-param", "ui-param-ruler-stepping",
                            {{"is-simple-attr", "true"}, {"shared-attribute-value", "1/2/3 2/4/8"}}},
                       Node{"ui:ui-param", "ui-param-ruler-scale", {{"is-simple-attr", "true"}}}});
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_EQ(describe(ruler->scale().steppings), "1/2/3 2/4/8");
    CObject* stepping = ruler->findObject(CString(".ui-param-ruler-stepping"));
    ASSERT_NE(stepping, nullptr);

    // Setting the parameter runs the ruler's handler at once, so the new records are there before
    // any layout.
    EXPECT_EQ(setLine(stepping, "shared-attribute-value", "5/10/20"), "");
    EXPECT_EQ(describe(ruler->scale().steppings), "5/10/20");
    EXPECT_TRUE(isQueued(ruler));
    layout();

    // A text that gives no record falls back to the attribute's.
    for (const char* text : {"1/2/3/4", "   "})
    {
        // The two texts fail differently: "1/2/3/4" does not parse, while blanks parse to an empty
        // list. Both lead to the fallback, and neither is reported as an error.
        EXPECT_EQ(setLine(stepping, "shared-attribute-value", text), "") << text;
        EXPECT_EQ(describe(ruler->scale().steppings), "0.5/1/3 1/3/6 3/6/12") << text;
        EXPECT_TRUE(isQueued(ruler));
        layout();
    }

    // ... and fails with it when that does not parse either.
    EXPECT_EQ(setLine(ruler, "ruler-stepping", "7"), "Invalid ruler-stepping format.");
    // Four pieces give no record, so the ruler turns to its attribute, which holds "7" since the
    // line above. That fails as well, and the error comes back through the setter of the
    // parameter.
    EXPECT_EQ(setLine(stepping, "shared-attribute-value", "x/y/z/w"), "Invalid ruler-stepping format.");
    EXPECT_TRUE(ruler->scale().steppings.isEmpty());
    // The queue was emptied at the end of the loop, and neither failure has requested a layout
    // since.
    EXPECT_FALSE(isQueued(ruler));

    // The scale parameter's changes request a layout.
    EXPECT_EQ(setLine(ruler->findObject(CString(".ui-param-ruler-scale")), "shared-attribute-value", "0.5"), "");
    EXPECT_TRUE(isQueued(ruler));
}

// Marks are handed out by rising level, and within a level in the order they were added, not
// sorted by position: 30.5 from level 1, 20 from level 2, then 40 and 10 from level 3. Level 0 is
// empty and adds nothing.
TEST_F(RulerView, MarkCoordinatesLevelByLevel)
{
    RecordingRuler* ruler = loadRuler();
    ASSERT_NE(ruler, nullptr) << lastError;
    // Removes any marks left by the layout at load, so that only the ones added here are
    // collected.
    ruler->markCoordinates().clear();
    ruler->markCoordinates()[3].add(40.0);
    ruler->markCoordinates()[3].add(10.0);
    ruler->markCoordinates()[1].add(30.5);
    ruler->markCoordinates()[2].add(20.0);
    CRuler::CCoordinateList out;
    // A leftover entry, to show that collecting replaces the list's contents instead of appending
    // to them.
    out.add(99.0);
    ruler->collectMarkCoordinates(out);
    EXPECT_EQ(std::vector<double>(out.begin(), out.end()), (std::vector<double>{30.5, 20.0, 40.0, 10.0}));
    ruler->markCoordinates().clear();
    ruler->collectMarkCoordinates(out);
    // The list is emptied even when there are no marks to put into it.
    EXPECT_TRUE(out.isEmpty());
}

} // namespace
