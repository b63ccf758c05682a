// The scroller bar suites' fixture: a scrollable view "list" (200 x 120 at (20, 20), scroller strips of 22)
// holding scroller pictures "scroller-v" and "scroller-h" as the interface description gives them (22 thick
// while "shown", eased over 0.06 s), each with its bar "bar", the bar's "scroll-timer" at 40 per second and, on
// request, the UI parameters of offset and ratio.
// The synthetic set "is.scroller" draws each bar piece in one tone: body 12 x 2 (tone 200), caps 12 x 6 (end 160,
// start 120), edge handles 12 x 12 through colour slot 1 (end 60, start 90), turned for "HBar".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Core/CResourceDirectory.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewState.h"
#include "UI/Controls/CScrollerBar.h"
#include "controls_fixture.h"

extern const ulm::CResourceDirEntry ulm_productResources[];

namespace controltest {

using ulm::CError;
using ulm::CScrollerBar;

struct BarOptions
{
    bool vertical = true;
    bool resizeable = false;
    bool realRange = false;
    bool snapshots = false;
    bool uiParams = false;
    bool popup = false;
    bool arrows = false;
    const char* step = "0.1";
};

class ScrollerBarFixture : public ControlsFixture
{
public:
    static constexpr double kListX = 20, kListY = 20, kListW = 200, kListH = 120, kStrip = 22;

    ScrollerBarFixture()
    {
        auto piece = [](int32_t along, int32_t tone, int32_t slot, bool vertical) {
            settest::Layer l = toneLayer(vertical ? 12 : along, vertical ? along : 12, tone);
            l.slot = slot;
            return l;
        };
        std::vector<settest::Image> images;
        for (int32_t turn = 0; turn < 2; ++turn)
        {
            const bool vertical = turn == 0;
            const uint32_t first = uint32_t(turn * 5);
            images.push_back({first + 0, {piece(2, 200, 0, vertical)}});
            images.push_back({first + 1, {piece(6, 160, 0, vertical)}});
            images.push_back({first + 2, {piece(6, 120, 0, vertical)}});
            images.push_back({first + 3, {piece(12, 60, 1, vertical)}});
            images.push_back({first + 4, {piece(12, 90, 1, vertical)}});
        }
        resources.blobs["ControlSets/scroller.is"] =
            settest::str(settest::setFile(settest::payload({{"VBar", 0, 4}, {"HBar", 5, 9}}, images)));
        // The product's own set beside it.
        ulm::CEmbeddedResourceMap product;
        product.addDirectory(ulm_productResources);
        ulm::SResourceData data;
        if (product.find(CString("../../../Gfx/Imagesets/scroller.is"), data))
            resources.blobs["ControlSets/product-scroller.is"] =
                std::string(reinterpret_cast<const char*>(data.data), data.size);
        resources.blobs["ControlsShared.xml"] = xmltest::compile(Node{"", "", {}, {
            Node{"core:object", "font", {}, {Node{"font", "test", {}, fontStyles()}}},
            Node{"core:object", "is", {}, {Node{"imageset", "scroller", {{"file", "ControlSets/scroller.is"}}},
                                           Node{"imageset", "product-scroller",
                                                {{"file", "ControlSets/product-scroller.is"}}}}},
        }});
        ulm::CApplication::destroySharedObject();
        CError* e = ulm::CApplication::initSharedObject(CString("ControlsShared.xml"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    static Node uiParam(const char* name, const char* value)
    {
        return Node{"ui:ui-param",
                    name,
                    {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"},
                     {"shared-attribute-value", value}}};
    }

    // A scroller picture with its bar as the interface description gives them.
    static Node scroller(bool vertical, const BarOptions& o, const char* set = "shared::is.scroller")
    {
        std::vector<Node> barKids = {Node{"ui:update-timer", "scroll-timer", {{"fps", "40"}}}};
        if (o.uiParams)
        {
            barKids.push_back(uiParam("ui-param-offset", "0"));
            barKids.push_back(uiParam("ui-param-ratio", "1"));
        }
        Node bar{"ui:scroller-bar",
                 "bar",
                 {{"is-vertical", vertical ? "true" : "false"}, {"is-resizeable", o.resizeable ? "true" : "false"},
                  {"is-show-real-range", o.realRange ? "true" : "false"},
                  {"is-snapshots-enabled", o.snapshots ? "true" : "false"}, {"scroll-step-size", o.step},
                  {"scroll-frame-size", "0.9"}, {"scroll-screens-per-second", "4"}, {"scroll-hold-time", "0.2"},
                  {"scroll-fast-fps", "8"}, {"scroll-timer", ".scroll-timer"}, {"color", "ScrollerBar"},
                  {"image-set", set}, {"image-set-range", vertical ? "VBar" : "HBar"}, {"placement", "full"},
                  {"width", "100%"}, {"height", "100%"}},
                 std::move(barKids)};
        const char* name = vertical ? "scroller-v" : "scroller-h";
        std::vector<Node> kids;
        const char* thickness = vertical ? "width" : "height";
        kids.push_back(Node{"ui:view-state", "s-shown",
                            {{"state-name", "shown"}, {"state-attrs", thickness}, {thickness, "22"}, {"duration", "0.06"}}});
        if (o.arrows)
            for (const auto& [name, delta] : {std::pair<const char*, const char*>{"button-prev", "-1"}, {"button-next", "1"}})
                kids.push_back(arrow(name, delta, vertical));
        kids.push_back(std::move(bar));
        return Node{"ui:picture",
                    name,
                    {{"placement", name}, {"scrolled-view", "^"}, {"width", vertical ? "0" : "100%"},
                     {"height", vertical ? "100%" : "0"}},
                    std::move(kids)};
    }

    // An arrow button at one end of a scroller picture: held down, it scrolls the bar continuously.
    static Node arrow(const char* name, const char* delta, bool vertical)
    {
        const bool prev = delta[0] == '-';
        auto command = [](const char* event, const char* run, std::vector<Node> kids) {
            Node::Attrs attrs = {{"on-event", event}, {"run-event", run}, {"run-event-target", "^bar"}};
            if (!kids.empty())
                attrs.emplace_back("run-event-params", ".params");
            return Node{"ui:view-command", std::string(run) + "-" + event, attrs, std::move(kids)};
        };
        return Node{"ui:view",
                    name,
                    {{"placement", vertical ? (prev ? "top" : "bottom") : (prev ? "left" : "right")},
                     {"width", "22"}, {"height", "22"},
                     {"hint", "Scroller arrow. [B]Hold down[/B] to scroll continuously."}},
                    {command("mouse-press", "scroll-start",
                             {Node{"core:object", "params", {},
                                   {Node{"ui:param-data", "delta", {{"attr", "delta"}, {"value", delta}}}}}}),
                     command("mouse-release", "scroll-stop", {}), command("mouse-cancel", "scroll-stop", {})}};
    }

    // A scrollable view at (x, y) with room for the scroller strips it is given.
    static Node list(const char* name, std::vector<Node> kids, double x = kListX, double y = kListY,
                     double w = kListW, double h = kListH)
    {
        bool across = false, down = false;
        for (const Node& kid : kids)
        {
            down = down || kid.name == "scroller-v";
            across = across || kid.name == "scroller-h";
        }
        return Node{"ui:view",
                    name,
                    {{"is-scrollable", "1"}, {"placement", "overlay"},
                     {"outer-border", "L" + std::to_string(int(x)) + " T" + std::to_string(int(y))},
                     {"width", std::to_string(int(w))}, {"height", std::to_string(int(h))},
                     {"scroller-width", down ? "22" : "0"}, {"scroller-height", across ? "22" : "0"}},
                    std::move(kids)};
    }

    static std::vector<Node> barColours()
    {
        std::vector<Node> colours = controlColours();
        for (const char* prefix : {"", "Panel"})
            for (const auto& [name, tone] : std::vector<std::pair<std::string, const char*>>{
                     {"ScrollerBar", "406080"}, {"ScrollerBar_Hilite", "80a0e0"}, {"ScrollerBarEdge", "c04040"},
                     {"ScrollerBarEdge_Hilite", "f08080"}, {"ScrollerBarEdge_Hover", "40c040"}})
                colours.push_back(toneColour((prefix + name).c_str(), tone));
        return colours;
    }

    // The run-time templates that let update timers tick on the manual loop.
    static Node withTimers(Node tree)
    {
        std::vector<Node>& ui = tree.kids[0].kids;
        ui.insert(ui.begin(),
                  {Node{"template", "ui:update-timer-group", {{"interval", ""}, {"timer-tag", "core:timer"}}, {}, 1,
                        "ui:update-timer-group"},
                   Node{"template", "core:timer", {}, {}, 1, "core:timer"}});
        return tree;
    }

    // One list with a vertical or a horizontal bar.
    void open(const BarOptions& o = {}, double scale = 1.0)
    {
        Node::Attrs rootAttrs;
        if (o.popup)
            rootAttrs.emplace_back("is-popup-window", "true");
        ASSERT_NE(load(withTimers(renderedWindow({list("list", {scroller(o.vertical, o)})}, rootAttrs, barColours()))),
                  nullptr)
            << lastError;
        scaleTo(scale);
        v = view("ui.root.list");
        bar = view<CScrollerBar>(o.vertical ? "ui.root.list.scroller-v.bar" : "ui.root.list.scroller-h.bar");
        ASSERT_NE(bar, nullptr);
        vertical = o.vertical;
    }

    // The list shows ratio of its content from offset, and tells its bars.
    void scrollList(double offset, double ratio)
    {
        EXPECT_EQ(set(v, vertical ? "ratio-y" : "ratio-x", std::to_string(ratio).c_str()), "");
        EXPECT_EQ(set(v, vertical ? "offset-y" : "offset-x", std::to_string(offset).c_str()), "");
        expectOk(v->updateScroller());
        layout();
    }
    double listOffset() const { return v->getAttrDouble(vertical ? "offset-y" : "offset-x"); }
    double listRatio() const { return v->getAttrDouble(vertical ? "ratio-y" : "ratio-x"); }
    double length() const { return bar->lastTotalRect()[vertical ? 3 : 2]; }
    ulm::CView* picture() const { return bar->getParentCView(); }
    // The pointer along the bar, in bar pixels.
    double pointer() const
    {
        const ulm::CHIDInfo* hid = bar->getHIDInfo();
        return vertical ? hid->lastY - bar->lastTotalRect()[1] : hid->lastX - bar->lastTotalRect()[0];
    }
    // The pointer is on the centre of a part's zone.
    void expectPointerOnCentreOf(int32_t part) const
    {
        const ulm::CViewRect& zone = bar->zone(part);
        const ulm::CHIDInfo* hid = bar->getHIDInfo();
        EXPECT_DOUBLE_EQ(hid->lastX, bar->lastTotalRect()[0] + zone.x + zone.w * 0.5);
        EXPECT_DOUBLE_EQ(hid->lastY, bar->lastTotalRect()[1] + zone.y + zone.h * 0.5);
    }
    ulm::CUIParam* param(const char* name) const
    {
        return view<ulm::CUIParam>((std::string("ui.root.list.scroller-v.bar.") + name).c_str());
    }

    static void expectOk(CError* e)
    {
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    // A mouse event at (x, y) in bar pixels; a point along the bar when only `at` is given.
    void mouse(CError* (CScrollerBar::*slot)(ulm::CAttributeMap&), double x, double y, Node::Attrs flags = {})
    {
        ulm::CAttributeMap args;
        args.getOrAdd("x").setDouble(x);
        args.getOrAdd("y").setDouble(y);
        for (const auto& [name, value] : flags)
            args.getOrAdd(name.c_str()).setString(CString(value.c_str()));
        expectOk((bar->*slot)(args));
    }
    void mouseAt(CError* (CScrollerBar::*slot)(ulm::CAttributeMap&), double at, Node::Attrs flags = {})
    {
        const double across = bar->lastTotalRect()[vertical ? 2 : 3] * 0.5;
        mouse(slot, vertical ? across : at, vertical ? at : across, std::move(flags));
    }
    // The pointer, in window pixels, at `at` along the bar (what drags read).
    void pointerAt(double at)
    {
        ulm::CHIDInfo* hid = bar->getHIDInfo();
        const double* total = bar->lastTotalRect();
        const double across = total[vertical ? 0 : 1] + total[vertical ? 2 : 3] * 0.5;
        (vertical ? hid->lastX : hid->lastY) = (vertical ? hid->x : hid->y) = across;
        (vertical ? hid->lastY : hid->lastX) = (vertical ? hid->y : hid->x) = total[vertical ? 1 : 0] + at;
    }
    // Pointer and event together.
    void moveTo(double at, Node::Attrs flags = {})
    {
        pointerAt(at);
        mouseAt(&CScrollerBar::onMouseMove, at, std::move(flags));
    }

    // 25 ms on the tree's clock: one tick of the scroll timer.
    void tick() { loop->advanceSeconds(0.025); }

    ulm::CView* v = nullptr;
    CScrollerBar* bar = nullptr;
    bool vertical = true;
};

} // namespace controltest
