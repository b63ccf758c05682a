/*
 * Counts the calls that reach overridden view and renderer handlers, and builds, loads and drives
 * the window trees tests run them in. The suite set-up must register the class rows first, since
 * the trees refer to those classes by tag. Each fixture then installs its own manual loop and
 * starts the shared application object, and load() compiles a description into the in-memory
 * "ui.xml" and keeps the resulting root in m_root. Lookups, and with them frame(), go through that
 * root; the destructor takes everything down in a fixed order.
 */
#include "view_test_support.h"

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CSystem.h"
#include "UI/CUICreators.h"
#include "UI/CWindowSharedData.h"

namespace uitest {

using namespace ulm;

CError* RecordingView::attrOpacity(CAttribute& value)
{
    ++opacityCalls;
    return CView::attrOpacity(value);
}

// The count and the copied arguments are stored before the failure check, so a press refused by
// "fail-press" still shows up in both.
CError* RecordingView::onMousePress(CAttributeMap& arguments)
{
    ++pressCalls;
    lastPress = arguments;
    if (getAttrBool("fail-press"))
        return ULM_ERROR(nullptr, "Test/RecordingView", emptyString(), "@ulmstr_Test_onMousePress_Failed Press failed.");
    return nullptr;
}

CError* RecordingView::onMouseExit()
{
    ++exitCalls;
    return nullptr;
}

CError* RecordingView::onVisibilityChanged()
{
    ++visibilityCalls;
    return nullptr;
}

// A refused report is counted too, but returns before the base handler, so CView does not process
// that area.
CError* RecordingView::handleViewAreaUpdate(const double* total, const double* clip)
{
    ++reports;
    if (getAttrBool("fail-update"))
        return ULM_ERROR(nullptr, "Test/RecordingView", emptyString(),
                         "@ulmstr_Test_handleViewAreaUpdate_Failed Update refused.");
    return CView::handleViewAreaUpdate(total, clip);
}

// Reads the same frameTime that frame() advances: two calls of frame(0.25) move this clock on by
// 0.5. Without window shared data the time is 0.0.
double ClockView::getCurrentTime()
{
    CWindowSharedData* shared = getWindowSharedData();
    return shared ? shared->frameTime : 0.0;
}

CError* RecordingRenderer::onContentReady()
{
    ++readyCalls;
    if (getAttrBool("fail-ready"))
        return ULM_ERROR(nullptr, "Test/RecordingRenderer", emptyString(), "@ulmstr_Test_onContentReady_Failed Not ready.");
    return nullptr;
}

CError* RecordingRenderer::onFocusLost()
{
    ++focusLostCalls;
    return nullptr;
}

CError* RecordingRenderer::onUpdateWindowBounds(CAttributeMap&)
{
    ++boundsCalls;
    return nullptr;
}

void RebindView::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_EVENT_ARGS_NAMED(record, "Test/RebindView", RebindView, "mouse-press", onOtherPress);
}

CError* RebindView::onOtherPress(CAttributeMap&)
{
    ++otherPressCalls;
    return nullptr;
}

namespace {

// RebindView needs its own set-up function because it adds a binding; the other views only
// override virtual handlers, so CView's serves them.
const CCreatorRow kTestRows[] = {
    {"test:view-clock", &ClockView::create, &CView::setupClass},
    {"test:view-rebind", &RebindView::create, &RebindView::setupClass},
    {"test:view-rec", &RecordingView::create, &CView::setupClass},
    {"test:window-renderer-rec", &RecordingRenderer::create, &CWindowRenderer::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kTestArea = {"ui-test", {kTestRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

void ViewFixture::SetUpTestSuite()
{
    // Both calls in the braced list run before the first check, so the second area is added even
    // when the first call fails. A failed assertion leaves the function before the registry is
    // rebuilt.
    for (CError* e : {addUICreators(), CClassRegistry::addArea(kTestArea)})
        ASSERT_EQ(e, nullptr) << errorText(e);
    // Areas must be added before this point to be registered, which is why ViewFixtureWithRows
    // adds its own before calling this function.
    CClassRegistry::instance().reset();
    CClassRegistry::instance().registerAllCreators();
}

void ViewFixture::TearDownTestSuite()
{
    CClassRegistry::removeArea(kTestArea);
    CClassRegistry::removeArea(getUICreatorArea());
    CClassRegistry::instance().reset();
}

ViewFixture::ViewFixture()
{
    loop = std::make_shared<platform::ManualMainLoop>();
    m_previousLoop = platform::setCurrentMainLoop(loop);
    CSystem::setPreferencesRoots(CString((m_folder.path() + "/prefs/").c_str()),
                                 CString((m_folder.path() + "/shared/").c_str()));
    CError* e = CApplication::initSharedObject(emptyString());
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // start is only recorded and the test goes on.
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
}

ViewFixture::~ViewFixture()
{
    if (m_root)
        m_root->destroy();
    // Runs what is still queued on the loop after the tree is destroyed, while the application
    // object exists and this loop is still current.
    loop->pump();
    CApplication::destroySharedObject();
    platform::setCurrentMainLoop(m_previousLoop);
}

Node ViewFixture::windowWith(Node sharedData, std::vector<Node> views)
{
    return Node{"", "", {},
                {Node{"ui:ui-event-bridge", "ui", {},
                      {std::move(sharedData), palette(),
                       Node{"ui:view", "root", {{"is-root-view", "1"}}, std::move(views)}}}}};
}

Node ViewFixture::palette(std::vector<Node> colours)
{
    // The list goes in front of the colours: palette({a, b}) has the children "color-list", a, b.
    colours.insert(colours.begin(), Node{"ui:value-list-manual", "color-list"});
    return Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}}, std::move(colours)};
}

Node ViewFixture::colour(const char* name)
{
    return Node{"ui:dynamic-color", name, {{"palette", "ui.palette"}, {"tone", "808080"}, {"gradient-size", "16"}}};
}

Node ViewFixture::renderedWindow(std::vector<Node> views, Node::Attrs rootAttrs, std::vector<Node> colours)
{
    rootAttrs.emplace_back("is-root-view", "1");
    // Adds only the defaults the caller left out: with {"width", "120"} given, the width stays 120
    // while "window" and a height of 200 are added.
    for (const auto& [name, value] : Node::Attrs{{"window", "ui.root.window-renderer"}, {"width", "300"}, {"height", "200"}})
    {
        bool given = false;
        for (const auto& attr : rootAttrs)
            given = given || attr.first == name;
        if (!given)
            rootAttrs.emplace_back(name, value);
    }
    views.push_back(Node{"test:window-renderer-rec", "window-renderer"});
    return Node{"", "", {},
                {Node{"ui:ui-event-bridge", "ui", {},
                      {Node{"ui:window-shared-data", "window-shared-data"}, palette(std::move(colours)),
                       Node{"ui:view", "root", std::move(rootAttrs), std::move(views)}}}}};
}

void ViewFixture::frame(double seconds)
{
    // Time moves before "render" is sent, so handlers of that event read the new time. A missing
    // shared data object or renderer just skips its step.
    if (auto* shared = view<CWindowSharedData>("ui.window-shared-data"))
        shared->frameTime += seconds;
    if (RecordingRenderer* r = renderer())
    {
        CError* e = r->sendEvent(CString("render"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
}

Node ViewFixture::window(std::vector<Node> views)
{
    return windowWith(Node{"ui:window-shared-data", "window-shared-data"}, std::move(views));
}

CObject* ViewFixture::load(const Node& tree)
{
    // Only one tree is kept at a time; a second load destroys the first, so pointers into the old
    // tree must not be used afterwards.
    if (m_root)
    {
        m_root->destroy();
        m_root = nullptr;
    }
    m_resources.blobs["ui.xml"] = xmltest::compile(tree);
    CObject* root = nullptr;
    CError* e = CApplication::initRootObject(root, CString("ui.xml"));
    lastError = errorText(e);
    CError::release(e);
    m_root = root;
    return root;
}

// The object must not be null; it is used without a check.
std::string ViewFixture::set(CObject* object, const char* name, const char* text)
{
    CError* e = object->setAttr(CString(name), CString(text), true);
    CString first;
    CError::takeText(e, first, false);
    return ulm_test::text8(first);
}

std::vector<std::string> ViewFixture::logged(const char* prefix) const
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

int ViewFixture::loggedCount(const std::string& text) const
{
    int n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds 1, and an empty text
    // matches every line.
    for (const std::string& line : log.lines)
        n += line.find(text) != std::string::npos;
    return n;
}

} // namespace uitest
