// A switch of the channel group in the product's editor: whatever the groups hold, the window the editor's own
// paints leave after the switch is the window of an editor opened afresh on the same state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CParamBridge.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

struct EditorGroupSwitch : EditorTree
{
    // An editor beside an instance fed by a host of that many channels, one block run.
    void openOn(int32_t channels)
    {
        host.inputs = host.outputs = channels;
        openPainted();
        instance->connect(uint32_t(channels), 48000.0);
        instance->run(std::vector<std::vector<double>>(size_t(channels), std::vector<double>(64, 0.0)));
        settle();
    }
    ulm::CParamBridge* bridge(const char* name) const { return find<ulm::CParamBridge>(std::string("ui.") + name); }
    // Elements of a parameter set from the first, as a routing preset sets them.
    void set(const char* name, const std::vector<double>& values, int32_t group = 0)
    {
        ulm::CParamBridge* b = bridge(name);
        ASSERT_NE(b, nullptr) << name;
        for (size_t e = 0; e < values.size(); ++e)
            b->setElementValue(group, int32_t(e), &values[e]);
    }
    void names(const char* name, const std::vector<const char*>& texts)
    {
        ulm::CParamBridge* b = bridge(name);
        ASSERT_NE(b, nullptr) << name;
        for (size_t e = 0; e < texts.size(); ++e)
            b->setStringData(0, int32_t(e), 0, CString(texts[e]));
    }
    // A click on the group bar's button and one on the group's row in the list it opens, as a user picks it.
    void selectGroup(int32_t index)
    {
        const char* const button = "ui.main-window.top-bar.group-selector.value-selector.object0.button";
        click(button);
        ulm::CView* popup = openedWindow(find(button), "ui:window-app-popup-list");
        auto* list = popup ? dynamic_cast<ulm::CTextView*>(popup->findObject(CString(".frame.list"))) : nullptr;
        ASSERT_NE(list, nullptr);
        ulm::CTextWrapper* engine = list->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(index);
        const double* content = list->lastTotalRect();
        const double* clip = list->lastClipRect();
        ulm::platform::HeadlessWindow* w = contentOf(popup);
        const double s = w->backingScale();
        const ulm::platform::PointPos at{(clip[0] + clip[2] / 2) / s, (content[1] + p.top + p.height / 2) / s};
        using Type = ulm::platform::WindowEvent::Type;
        sendTo(w, Type::Motion, at);
        sendTo(w, Type::Press, at, ulm::platform::kButtonLeft);
        // The list's window goes with the release; the X server then hands the window below the area it covered
        // to paint again, before the editor's next frame.
        const ulm::platform::PointRect covered = w->frame(), main = window()->frame();
        sendTo(w, Type::Release, at);
        ulm::platform::WindowEvent expose;
        expose.type = Type::Expose;
        const double b = window()->backingScale();
        expose.area = ulm::platform::PixelRect{int32_t((covered.x - main.x) * b), int32_t((covered.y - main.y) * b),
                                               int32_t(covered.w * b), int32_t(covered.h * b)};
        expose.backingScale = b;
        window()->inject(expose);
        settle();
        ASSERT_EQ(openedWindow(find(button), "ui:window-app-popup-list"), nullptr);
    }
};

// The first group, edited in a mode of its own and a threshold of its own, is left for the second: knobs,
// readouts, the enabled state of the key filter's knob, the meters' channel labels and threshold lines all show
// the second group's settings, with or without the pointer near them, and so does going back.
TEST_F(EditorGroupSwitch, TheWindowAfterASwitchIsAFreshEditorsWindow)
{
    struct Case
    {
        const char* name;
        int32_t channels;
        std::vector<const char*> channelNames, groupNames;
        std::vector<double> inRouting, grouping;
    };
    const Case cases[] = {
        {"dual-mono", 2, {"L", "R"}, {"LEFT", "RIGHT", "G-3", "G-4"}, {1, 2, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 2, 3, 3, 4, 4}},
        {"two-stereo-pairs", 4, {"L", "R", "L2", "R2"}, {"MAIN", "AUX", "G-3", "G-4"}, {1, 2, 3, 4, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        openOn(c.channels);
        LogLines log;
        names("in-channel-names-bridge", c.channelNames);
        names("group-names-bridge", c.groupNames);
        set("in-routing-bridge", c.inRouting);
        set("out-routing-bridge", c.inRouting);
        set("grouping-bridge", c.grouping);
        // The first group keyed through the high shelf, its threshold down.
        set("hsenable-bridge", {1.0});
        set("hislope-bridge", {4.0});
        set("threshold-bridge", {-17.7});
        settle();
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        settle();
        EXPECT_EQ(pictureDifference(picture(), freshPicture(), std::string("group-switch-") + c.name + "-first"), "");

        for (const int32_t group : {1, 0})
        {
            SCOPED_TRACE(group);
            selectGroup(group);
            ASSERT_EQ(bridge("groupsel-bridge")->getPlainValueAt(0, 0), group);
            const std::vector<uint8_t> shown = picture();
            EXPECT_EQ(pictureDifference(shown, freshPicture(),
                                        std::string("group-switch-") + c.name + "-" + std::to_string(group)),
                      "");
        }
        EXPECT_EQ(errorLines(log.lines), "");
        closeEditor();
        instance.reset();
    }
}

} // namespace
