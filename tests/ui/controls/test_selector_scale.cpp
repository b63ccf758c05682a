// The zoom selector on the button fixture: the drop-down button showing the stored zoom and its entry, picks
// from the popup stored with four decimals (within the zoom range the editor reads), and the open windows
// rescaled around the write only while the root has no "VisualScale" of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CSelectorScale.h"
#include "button_test_support.h"

using namespace buttontest;
using ulm::CSelectorScale;

namespace {

using Lines = std::vector<std::string>;

// "test:scale-renderer": a window renderer recording each "update-window-scale" as "<mode> <stored zoom>",
// the zoom as the product's scope holds it at that moment, before the renderer handles it.
class CScaleRenderer : public uitest::RecordingRenderer
{
public:
    // Factory for the class table below; through it a "test:scale-renderer" node in a tree becomes
    // this recorder.
    static CObject* create() { return new CScaleRenderer; }
    CError* onUpdateWindowScale(CAttributeMap& arguments) override
    {
        ulm::CAttribute* mode = arguments.find("mode");
        calls.push_back((mode ? ulm_test::text8(mode->getString()) : std::string("-")) + " " +
                        ulm_test::text8(ulm::CAppData::getLocal()->readSharedString(CString("ui-scale"),
                                                                                    CString("<none>"))));
        // The base handler still runs, so the tests can check the resulting visual scale as well
        // as the calls.
        return CWindowRenderer::onUpdateWindowScale(arguments);
    }
    // Grows in order of arrival and is not cleared by the recorder, so a test comparing the whole
    // list sees the calls since its tree was loaded.
    Lines calls;
};

// The recorder adds no attributes of its own and reuses the base renderer's class setup. The row
// with the empty name ends the table.
const ulm::CCreatorRow kScaleTestRows[] = {
    {"test:scale-renderer", &CScaleRenderer::create, &ulm::CWindowRenderer::setupClass},
    {"", nullptr, nullptr},
};
const ulm::CCreatorArea kScaleTestArea = {
    "ui-scale-test", {kScaleTestRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

Node setting(const char* name, const char* dataName, const char* def)
{
    return Node{"core:shared-attribute", name,
                {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", dataName}, {"def-value", def}}};
}

// A window of its own, "ui.<name>", with a recording renderer.
Node window(const char* name)
{
    // The "window" path names the renderer child in full, so it holds only while the node sits
    // directly under "ui".
    return Node{"ui:view",
                name,
                {{"is-root-view", "1"}, {"window", std::string("ui.") + name + ".window-renderer"}, {"width", "100"},
                 {"height", "80"}},
                {Node{"test:scale-renderer", "window-renderer"}}};
}

// Runs the zoom selector against a real local settings scope and two recording windows. A pick
// enters through the "select-scale" event; its effects are read from the stored text, the
// renderers' calls and, once the rig is pumped, the button.
struct SelectorScale : ButtonFixture
{
    static void SetUpTestSuite()
    {
        // The test class must be registered before trees naming it are loaded; teardown undoes the
        // two steps in reverse.
        ASSERT_EQ(ulm::CClassRegistry::addArea(kScaleTestArea), nullptr);
        ButtonFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ButtonFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kScaleTestArea);
    }

    SelectorScale()
    {
        ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                                   CString("Product"));
    }
    ~SelectorScale() override
    {
        // The editor goes first and the queue is pumped while the scope still exists, since the
        // tree's settings are bound to it. Clearing the pointer keeps the base destructor, which
        // runs later, from seeing a destroyed editor.
        if (editor) editor->destroy();
        editor = nullptr;
        rig.pump();
        ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
    }

    // The product's zoom selector "ui.root.zoom" with its button and entries, on the settings "ui.ui-scale",
    // "ui.ui-scale2" and "ui.usesr" (zoom stored first when given), beside the windows "ui.win1" and "ui.win2".
    CSelectorScale* open(const char* zoom = "")
    {
        // Stored before loading, so the tree starts from this zoom; an empty string leaves the
        // setting unwritten.
        if (*zoom) store(zoom);
        std::vector<Node> entries;
        for (const char* e : {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"})
            entries.push_back(paragraph(e));
        Node selector{"ui:selector-scale", "zoom",
                      {{"dropdown-button-path", ".button"}, {"shared-attribute", "ui.ui-scale"},
                       {"shared-attribute2", "ui.ui-scale2"}, {"scale", "{*/ui.ui-scale value}"},
                       {"scale2", "{*/ui.ui-scale2 value}"}, {"scale-usesr", "{*/ui.usesr value}"},
                       {"placement", "top"}, {"height", "20"}},
                      {Node{"ui:value-list-manual", "ui-scale-titles", {}, std::move(entries)},
                       button("button", {{"width", "46"}})}};
        Node tree = withKids({window("win1"), window("win2")}, {selector});
        std::vector<Node>& uiKids = tree.kids.at(0).kids;
        // The settings go to the front of the list, ahead of the selector whose bindings refer to
        // them.
        uiKids.insert(uiKids.begin(), {setting("ui-scale", "ui-scale", "1.0"), setting("ui-scale2", "ui-scale2", "1.0"),
                                       setting("usesr", "ui-scale-usesr", "true")});
        load(std::move(tree));
        return zoomSelector();
    }

    CSelectorScale* zoomSelector() const { return find<CSelectorScale>("ui.root.zoom"); }
    CRecordingButton* zoomButton() const { return find<CRecordingButton>("ui.root.zoom.button"); }
    CScaleRenderer* renderer(const char* window) const
    {
        return find<CScaleRenderer>(std::string("ui.") + window + ".window-renderer");
    }
    static void store(const char* zoom)
    {
        EXPECT_EQ(ulm::CAppData::getLocal()->writeSharedString(CString("ui-scale"), CString(zoom), nullptr), nullptr);
    }
    static std::string stored()
    {
        return ulm_test::text8(ulm::CAppData::getLocal()->readSharedString(CString("ui-scale"), CString("<none>")));
    }
    std::string title() const { return ulm_test::text8(zoomButton()->getAttrString("title")); }
    int32_t selected() const { return zoomButton()->getAttrInt("selected-item"); }
    // A pick in the popup, as the button's popup-result command passes it on.
    std::string pick(const char* text) { return run(zoomSelector(), "select-scale", {{"index", "4"}, {"text", text}}); }
};

TEST_F(SelectorScale, TheButtonShowsTheZoomAndSelectsItsEntry)
{
    ASSERT_NE(open("1.1"), nullptr);
    // 1.1 matches the entry "110%;1.1", at index 3 counting from "80%" at 0.
    EXPECT_EQ(title(), "110%");
    EXPECT_EQ(selected(), 3);
    // A zoom without an entry shows its percentage and leaves the selection.
    store("1.3");
    // The write reaches the button only after the pump. The selection stays at 3, left over from
    // 110%.
    rig.pump();
    EXPECT_EQ(title(), "130%");
    EXPECT_EQ(selected(), 3);
}

TEST_F(SelectorScale, APickIsStoredAndTheOpenWindowsRescaleAroundTheWrite)
{
    ASSERT_NE(open(), nullptr);
    // A window about to close is left out of the rescale: it gets no call and keeps scale 1.0.
    renderer("win2")->isClosePending = true;
    EXPECT_EQ(pick("125%;1.25"), "");
    EXPECT_EQ(stored(), "1.2500");
    // Mode 1 arrives before the write and mode 2 after it, which the recorded zoom beside each
    // mode proves.
    EXPECT_EQ(renderer("win1")->calls, (Lines{"1 <none>", "2 1.2500"}));
    EXPECT_TRUE(renderer("win2")->calls.empty());
    EXPECT_DOUBLE_EQ(renderer("win1")->getVisualScale(), 1.25);
    EXPECT_DOUBLE_EQ(renderer("win2")->getVisualScale(), 1.0);
    // The stored zoom comes back through "scale" to the button.
    rig.pump();
    EXPECT_EQ(title(), "125%");
    EXPECT_EQ(selected(), 4);
}

TEST_F(SelectorScale, WithItsOwnVisualScaleTheEditorOnlyStoresTheZoom)
{
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(editor->setAttrDouble(CString("VisualScale"), 1.5, true), nullptr);
    EXPECT_EQ(pick("90%;0.9"), "");
    EXPECT_EQ(stored(), "0.9000");
    EXPECT_TRUE(renderer("win1")->calls.empty());
    EXPECT_DOUBLE_EQ(renderer("win1")->getVisualScale(), 1.0);
}

TEST_F(SelectorScale, PicksThatAreNoZoomChangeNothing)
{
    ASSERT_NE(open(), nullptr);
    // In turn: no separator, a third field, an empty number, a word, a not-a-number value and
    // empty text. Each is ignored without an error.
    for (const char* text : {"125%", "a;b;1.25", "125%;", "125%;abc", "125%;nan", ""})
    {
        EXPECT_EQ(pick(text), "") << text;
        EXPECT_EQ(stored(), "<none>") << text;
    }
    // An event carrying no "text" argument is ignored in the same way.
    EXPECT_EQ(run(zoomSelector(), "select-scale", {{"index", "1"}}), "");
    EXPECT_EQ(stored(), "<none>");
    EXPECT_TRUE(renderer("win1")->calls.empty());
}

TEST_F(SelectorScale, AZoomIsKeptWithinTheRangeTheEditorReads)
{
    ASSERT_NE(open(), nullptr);
    // 9 is cut to 4 and small or negative values are raised to 0.5. "0,3" ends at 0.5 whether read
    // as 0 or as 0.3, so it does not show how a comma is parsed. Exponent notation is accepted.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"x;9", "4.0000"}, {"x;0,3", "0.5000"}, {"x;0", "0.5000"}, {"x;-2", "0.5000"}, {"x;1.75e0", "1.7500"}};
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(pick(text), "") << text;
        EXPECT_EQ(stored(), expected) << text;
    }
}

TEST_F(SelectorScale, ChangingScaleUsesrAppliesTheCurrentZoomAgain)
{
    ASSERT_NE(open("1.1"), nullptr);
    EXPECT_EQ(set(zoomSelector(), "scale-usesr", "false"), "");
    EXPECT_EQ(stored(), "1.1000");
    // Applying again rewrites the same zoom in four decimals, so the text changes from "1.1" to
    // "1.1000" between the two calls.
    EXPECT_EQ(renderer("win1")->calls, (Lines{"1 1.1", "2 1.1000"}));
    EXPECT_EQ(renderer("win2")->calls, (Lines{"1 1.1", "2 1.1000"}));
}

TEST_F(SelectorScale, WithoutTheSecondSettingNothingIsApplied)
{
    ASSERT_NE(open(), nullptr);
    // With the second setting's path leading nowhere, the pick reports no error, yet the first
    // setting stays unwritten too.
    EXPECT_EQ(set(zoomSelector(), "shared-attribute2", "ui.missing"), "");
    EXPECT_EQ(pick("125%;1.25"), "");
    EXPECT_EQ(stored(), "<none>");
}

TEST(SelectorScaleText, TheStoredTextHasFourDecimals)
{
    // Formatting rounds, taking 1.23456 to 1.2346, but does not limit the range: 0.0 and -0.5 come
    // out as given, unlike a pick.
    const std::vector<std::pair<double, const char*>> cases = {
        {1.25, "1.2500"}, {0.8, "0.8000"}, {0.0, "0.0000"}, {2.0, "2.0000"}, {1.23456, "1.2346"}, {-0.5, "-0.5000"}};
    for (const auto& [scale, text] : cases)
        EXPECT_EQ(ulm_test::text8(CSelectorScale::formatScale(scale)), text) << scale;
}

} // namespace
