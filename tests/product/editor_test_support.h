// The product's editor description loaded as an attached editor loads it: a root carrying what the view gives
// it (the instance's root as "BaseConnectorRootPtr", the visual scale, a headless window system), on a manual
// main loop that is current while the suite runs, beside one instance of the product.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CXMLData.h"
#include "Platform/HeadlessWindowSystem.h"
#include "Platform/MainLoop.h"
#include "Platform/PngWriter.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CPresetStore.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CKnob.h"
#include "product_test_support.h"

namespace producttest
{

// Activates a preset of the colour registry as choosing it in the editor does: written out, then read back in.
inline ulm::CError* activateColourScheme(ulm::CObject& plugin, const ulm::CAudioPreset& scheme)
{
    auto* registry =
        dynamic_cast<ulm::CAudioParamRegistry*>(plugin.findChild(ulm::CString("param-registry-uicolor")));
    if (!registry) return ULM_ERROR(nullptr, "tests", ulm::CString(), "no colour registry");
    ulm::CWriteSeqBuffer bytes;
    if (ulm::CError* error = scheme.write(bytes)) return error;
    ulm::CByteBuffer written;
    bytes.getContents(written);
    ulm::CMemoryReader in(written);
    return registry->activatePreset(in, false, -1);
}

// A PATH where no program is found (an empty folder), while it lives.
struct EmptyPath
{
    EmptyPath()
    {
        const char* path = std::getenv("PATH");
        kept = path ? path : "";
        setenv("PATH", folder.path().c_str(), 1);
    }
    ~EmptyPath() { setenv("PATH", kept.c_str(), 1); }
    ulm_test::TempFolder folder;
    std::string kept;
};

// No chooser program on PATH, and the platform's own chooser, while it lives.
struct NoChooserOnPath : EmptyPath
{
    NoChooserOnPath() { ulm::CFileDialog::setBackend(nullptr); }
};

// What a host with a stereo input and output tells the instance through its plug-in core (a test may set other
// counts before the editor opens).
struct StereoHost : ulm::CAudioInterfaceDataProvider
{
    int32_t getInternalChannelCount() override { return 8; }
    int32_t getGroupCount() override { return 8; }
    int32_t getInputChannelCount() override { return inputs; }
    int32_t getOutputChannelCount() override { return outputs; }
    int32_t getSidechainChannelCount() override { return 0; }
    double getSampleRate() override { return 48000.0; }
    void beginParamEdit(ulm::CAudioParam*, int32_t, int32_t) override {}
    void endParamEdit(ulm::CAudioParam*, int32_t, int32_t) override {}
    void importChannelLabels() override {}

    int32_t inputs = 2;
    int32_t outputs = 2;
};

class EditorTree : public ProductTree
{
public:
    EditorTree() : loop(std::make_shared<ulm::platform::ManualMainLoop>())
    {
        previous = ulm::platform::setCurrentMainLoop(loop);
        windows = std::make_shared<ulm::platform::HeadlessWindowSystem>(loop);
    }
    ~EditorTree() override
    {
        closeEditor();
        instance.reset();
        loop->pump();
        ulm::platform::setCurrentMainLoop(previous);
    }

    // The instance and its editor in a window of the backing scale (the host's content scale) at the user's
    // zoom 1; the lines logged while the description loaded are kept.
    void openEditor(double scale = 1.0)
    {
        instance = std::make_unique<Instance>();
        ASSERT_EQ(instance->error, nullptr) << errorText(instance->error);
        if (auto* base = dynamic_cast<ulm::CAudioInterfaceBase*>(instance->plugin->findChild(CString("interface-base"))))
            base->setDataProvider(&host);
        loadEditor(scale);
    }
    // An editor opened on the instance there is, as a host opens another one on the same state.
    void loadEditor(double scale = 1.0)
    {
        LogLines log;
        CError* e = ulm::CApplication::initRootObject(root, CString());
        ASSERT_EQ(e, nullptr) << errorText(e);
        windows->setBackingScale(scale);
        ulm::CAttributeMap& attrs = root->getAttributes();
        attrs.getOrAdd("IsVST3").setInt(1);
        attrs.getOrAdd("BaseConnectorRootPtr").setPointer(core ? core->getRootObject() : instance->root);
        attrs.getOrAdd("VisualScale").setDouble(1.0);
        attrs.getOrAdd("WindowSystem")
            .setPointer(windowSystem ? windowSystem : static_cast<ulm::platform::WindowSystem*>(windows.get()));
        if (parentWindow) attrs.getOrAdd("ParentWindow").setPointer(parentWindow);
        e = ulm::loadXMLData(*root, CString("UserInterface.xml"), true);
        loadError = e ? errorText(e) : "";
        CError::release(e);
        settle();
        loadLog = log.lines;
    }
    // The editor opened and its whole window painted once, as a host shows it.
    void openPainted(double scale = 1.0)
    {
        openEditor(scale);
        ASSERT_EQ(loadError, "");
        ASSERT_NE(window(), nullptr);
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        loop->pump();
    }
    void closeEditor()
    {
        if (root) root->destroy();
        root = nullptr;
        loop->pump();
    }
    // Closes the editor, then lets the component it was opened on go as a host does: processing and activation
    // off, terminated, released.
    template <class Component>
    void closeWithComponent(Component*& component)
    {
        closeEditor();
        if (!component) return;
        component->setProcessing(false);
        component->setActive(false);
        component->terminate();
        component->release();
        component = nullptr;
        core = nullptr;
        loop->pump();
    }
    // Lets the interface connection and the timers run for a while on the loop's own clock.
    void settle(double seconds = 0.3)
    {
        for (int i = 0; i < int(seconds / 0.025 + 0.5); ++i)
        {
            loop->advanceSeconds(0.025);
            (core ? core->getParamCollector() : instance->collector)->deliverPendingChanges();
        }
        loop->pump();
    }

    template <class T = CObject>
    T* find(const std::string& path) const
    {
        return root ? dynamic_cast<T*>(root->findObject(CString(path.c_str()))) : nullptr;
    }
    // A plug-in core whose tree the editor opens on instead of the instance's (loadEditor), as the component's view
    // does; the test owns it.
    ulm::CAudioWrapper* core = nullptr;

    ulm::CWindowRenderer* renderer() const { return find<ulm::CWindowRenderer>("ui.main-window.window-renderer"); }
    ulm::platform::HeadlessWindow* window() const
    {
        ulm::CWindowRenderer* r = renderer();
        return r ? dynamic_cast<ulm::platform::HeadlessWindow*>(r->contentView) : nullptr;
    }

    // The newest window of the template among the children of its opener, or null.
    static CObject* windowOf(const CObject* opener, const char* tag)
    {
        for (int32_t i = opener ? opener->getChildCount() - 1 : -1; i >= 0; --i)
            if (opener->getChild(i)->getAttrString("window-tag") == CString(tag))
                return opener->getChild(i);
        return nullptr;
    }
    // A press and release of a button, left or right; then the loop runs on.
    void pressButton(CObject* button, bool right = false)
    {
        press(button, right);
        settle();
    }
    // The whole of a window's pixels written to file (in the suite's temporary folder, shotPath) for a look.
    void shoot(CObject* window, const char* file)
    {
        auto* r = window ? dynamic_cast<ulm::CWindowRenderer*>(window->findChild(CString("window-renderer"))) : nullptr;
        auto* w = r ? dynamic_cast<ulm::platform::HeadlessWindow*>(r->contentView) : nullptr;
        ASSERT_NE(w, nullptr) << file;
        w->invalidate(ulm::platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
        EXPECT_EQ(w->writeScreenshot(shotPath(file)), 0);
    }
    // The main window's pixels as the editor's own paints left them: nothing is asked to paint again.
    std::vector<uint8_t> picture()
    {
        loop->pump();
        return window() ? window()->framebuffer() : std::vector<uint8_t>();
    }
    // The same of an editor opened afresh on the instance's state, painted whole.
    std::vector<uint8_t> freshPicture(double scale = 1.0)
    {
        closeEditor();
        loadEditor(scale);
        if (!window()) return {};
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        return picture();
    }
    // "" when two pictures of the main window are the same, else how many pixels differ and their bounds; both
    // are then written for a look (shotPath: name-shown.png, name-fresh.png).
    std::string pictureDifference(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& fresh,
                                  const std::string& name)
    {
        const int32_t width = window() ? window()->pixelWidth() : 0;
        if (shown.size() != fresh.size() || width <= 0) return "pictures of different sizes";
        int64_t count = 0;
        int32_t left = width, top = INT32_MAX, right = -1, bottom = -1;
        for (size_t i = 0; i + 3 < shown.size(); i += 4)
            if (!std::equal(&shown[i], &shown[i] + 3, &fresh[i]))
            {
                const int32_t x = int32_t(i / 4 % size_t(width)), y = int32_t(i / 4 / size_t(width));
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (count == 0) return "";
        const int32_t height = int32_t(shown.size() / 4 / size_t(width));
        ulm::platform::writePng(shotPath(name + "-shown.png").c_str(), shown.data(), width, height, width * 4);
        ulm::platform::writePng(shotPath(name + "-fresh.png").c_str(), fresh.data(), width, height, width * 4);
        return std::to_string(count) + " pixels differ within x " + std::to_string(left) + ".." +
               std::to_string(right) + ", y " + std::to_string(top) + ".." + std::to_string(bottom);
    }
    // Plays seconds of a sine of amplitude a at 1 kHz into both channels, in 10 ms blocks, the editor's timers
    // running in step.
    void play(double seconds, double a = 0.5)
    {
        const int blocks = int(seconds / 0.01 + 0.5);
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<double> block(480);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = a * std::sin(2.0 * M_PI * 1000.0 * double(playedFrames + i) / 48000.0);
            playedFrames += block.size();
            beginBlock(block.size());
            instance->run({block, block});
            instance->context.env->timePosition += double(block.size()) / 48000.0;
            loop->advanceSeconds(0.01);
            instance->collector->deliverPendingChanges();
        }
        loop->pump();
    }
    // What the plug-in core does at a block's start: the stream times, then the visualisation sources the
    // editor asked for switched on or off.
    void beginBlock(size_t frames)
    {
        ulm::CAudioEnv& env = *instance->context.env;
        env.sampleRate = 48000.0;
        env.subBlockEndTime = env.timePosition + double(frames) / 48000.0;
        env.vizStreamTime = env.timePosition;
        env.frameRateAudio = env.frameRateMain;
        ulm::CAudioVizCollector* viz = instance->context.vizCollector;
        ulm::CAudioVizCollector::CPendingRefs* refs = viz->takePendingRefs();
        viz->processBlock(refs, viz->takeExportAssignmentChanged());
        if (refs) ulm::CAudioVizCollector::freePendingRefs(refs);
    }
    // The editor's bridge of that name ("threshold-bridge").
    ulm::CParamBridge* bridge(const char* name) const { return find<ulm::CParamBridge>(std::string("ui.") + name); }
    // Elements of a parameter set from the first, as a routing preset sets them.
    void setElements(const char* name, const std::vector<double>& values, int32_t group = 0)
    {
        ulm::CParamBridge* b = bridge(name);
        ASSERT_NE(b, nullptr) << name;
        for (size_t e = 0; e < values.size(); ++e)
            b->setElementValue(group, int32_t(e), &values[e]);
    }
    // Texts of a string parameter's elements of the first group, from the first.
    void setTexts(const char* name, const std::vector<const char*>& texts)
    {
        ulm::CParamBridge* b = bridge(name);
        ASSERT_NE(b, nullptr) << name;
        for (size_t e = 0; e < texts.size(); ++e)
            b->setStringData(0, int32_t(e), 0, CString(texts[e]));
    }
    // A click on the group bar's button and one on the group's row in the list it opens, as a user picks it.
    void pickGroup(int32_t index)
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
    // Whether a view and every view above it are shown.
    static bool shown(const CObject* object)
    {
        for (const CObject* o = object; o; o = o->getParent())
            if (const auto* view = dynamic_cast<const ulm::CView*>(o))
                if (!view->getArea() || !view->getArea()->isShown()) return false;
        return object != nullptr;
    }
    // Whether found is view or lies inside it (a caption laid over a button).
    static bool within(const CObject* found, const CObject* view)
    {
        for (const CObject* o = found; o; o = o->getParent())
            if (o == view) return true;
        return false;
    }
    // The bounds of the visible rectangles of object and of every view inside it (a rectangle that can hold no
    // point, a field not a number or running off to minus infinity, adds nothing).
    static void addVisibleRects(const CObject* object, double& left, double& top, double& right, double& bottom)
    {
        if (const auto* view = dynamic_cast<const ulm::CViewProperties*>(object))
        {
            const ulm::CViewRect r = view->visibleRect();
            if (!std::isnan(r.x + r.w) && !std::isnan(r.y + r.h) && r.x + r.w > -HUGE_VAL && r.y + r.h > -HUGE_VAL)
            {
                left = std::min(left, r.x);
                right = std::max(right, r.x + r.w);
                top = std::min(top, r.y);
                bottom = std::max(bottom, r.y + r.h);
            }
        }
        for (int32_t i = 0; object && i < object->getChildCount(); ++i)
            addVisibleRects(object->getChild(i), left, top, right, bottom);
    }
    // The middle of the window pixels where the sector map finds view or a view inside it (window points at
    // scale 1).
    ulm::platform::PointPos centreOf(const CObject* object) const
    {
        const auto* view = dynamic_cast<const ulm::CView*>(object);
        ulm::CWindowRenderer* r = renderer();
        ulm::CSectorMap* map = r ? r->getSectorMap() : nullptr;
        ulm::platform::HeadlessWindow* w = window();
        if (!map || !w || !view) return {-1, -1};
        // The hit test finds a view only at points inside its visible rectangle, so only the pixels under the
        // rectangles of the view and the views inside it are asked: the same answer as asking the whole window,
        // which made the editor suites slow (above all under the sanitizers).
        double areaLeft = HUGE_VAL, areaTop = HUGE_VAL, areaRight = -HUGE_VAL, areaBottom = -HUGE_VAL;
        addVisibleRects(object, areaLeft, areaTop, areaRight, areaBottom);
        const auto pixels = [](double v, int32_t size) { return int32_t(std::clamp(v, 0.0, double(size))); };
        const int32_t x0 = pixels(std::floor(areaLeft) - 1, w->pixelWidth());
        const int32_t x1 = pixels(std::ceil(areaRight) + 1, w->pixelWidth());
        const int32_t y0 = pixels(std::floor(areaTop) - 1, w->pixelHeight());
        const int32_t y1 = pixels(std::ceil(areaBottom) + 1, w->pixelHeight());
        double left = 1e9, top = 1e9, right = -1, bottom = -1;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                if (within(dynamic_cast<const CObject*>(map->findViewAt(false, false, x + 0.5, y + 0.5)), view))
                {
                    left = std::min(left, double(x));
                    right = std::max(right, double(x + 1));
                    top = std::min(top, double(y));
                    bottom = std::max(bottom, double(y + 1));
                }
        if (right < 0) return {-1, -1};
        const double scale = w->backingScale();
        return {(left + right) / 2 / scale, (top + bottom) / 2 / scale};
    }
    // One window event at a position in window points, as the window system hands it over; then the loop runs.
    void sendTo(ulm::platform::HeadlessWindow* w, ulm::platform::WindowEvent::Type type, ulm::platform::PointPos at,
                uint32_t held = 0, double wheel = 0, uint32_t modifiers = 0)
    {
        ulm::platform::WindowEvent e;
        e.type = type;
        e.position = at;
        const ulm::platform::PointRect frame = w->frame();
        e.global = {frame.x + at.x, frame.y + at.y};
        e.buttonsHeld = held;
        e.modifiers = modifiers;
        e.wheelDy = wheel;
        if (type == ulm::platform::WindowEvent::Type::Press || type == ulm::platform::WindowEvent::Type::Release)
        {
            e.button = ulm::platform::kButtonCodeLeft;
            e.clickCount = type == ulm::platform::WindowEvent::Type::Press ? 1 : 0;
        }
        w->inject(e);
        loop->pump();
    }
    // The same in the main window.
    void send(ulm::platform::WindowEvent::Type type, ulm::platform::PointPos at, uint32_t held = 0,
              double wheel = 0, uint32_t modifiers = 0)
    {
        sendTo(window(), type, at, held, wheel, modifiers);
    }
    // A left click in the middle of the view at path; the loop runs on afterwards.
    void click(const std::string& path)
    {
        const ulm::platform::PointPos at = centreOf(find(path));
        ASSERT_GE(at.x, 0) << path;
        send(ulm::platform::WindowEvent::Type::Motion, at);
        send(ulm::platform::WindowEvent::Type::Press, at, ulm::platform::kButtonLeft);
        send(ulm::platform::WindowEvent::Type::Release, at);
        settle();
    }
    // A left-button drag from the middle of the object 30 points upwards in ten moves.
    void dragUp(const CObject* object)
    {
        const ulm::platform::PointPos at = centreOf(object);
        ASSERT_GE(at.x, 0);
        send(ulm::platform::WindowEvent::Type::Motion, at);
        send(ulm::platform::WindowEvent::Type::Press, at, ulm::platform::kButtonLeft);
        for (int i = 1; i <= 10; ++i)
            send(ulm::platform::WindowEvent::Type::Motion, {at.x, at.y - 3 * i}, ulm::platform::kButtonLeft);
        send(ulm::platform::WindowEvent::Type::Release, {at.x, at.y - 30});
        settle();
    }
    void key(uint32_t special, char32_t codePoint = 0, uint32_t modifiers = 0)
    {
        keyTo(window(), special, codePoint, modifiers);
    }
    // One key as a window (the editor's or one it opened) hands it to its focused view.
    void keyTo(ulm::platform::HeadlessWindow* w, uint32_t special, char32_t codePoint = 0, uint32_t modifiers = 0)
    {
        ulm::platform::WindowEvent e;
        e.type = ulm::platform::WindowEvent::Type::Key;
        e.special = special;
        e.codePoint = codePoint;
        e.modifiers = modifiers;
        w->inject(e);
        loop->pump();
    }
    // A parameter's plain value in the instance, group 0.
    double value(const char* name, int32_t element = 0)
    {
        instance->collector->deliverPendingChanges();
        return instance->value(name, element);
    }
    // The labels of the instance's undo history after its start.
    std::vector<std::string> undoLabels() const
    {
        auto* undo = dynamic_cast<ulm::CAudioParamUndo*>(instance->plugin->findChild(CString("interface-base")));
        std::vector<std::string> out;
        if (!undo) return out;
        ulm::CPtrArray<CString> labels;
        uint32_t position = 0;
        undo->getHistory(labels, position);
        for (int32_t i = 1; i < labels.count(); ++i)
            out.push_back(ulm_test::text8(*labels[i]));
        return out;
    }

    // The values of the value list at path.
    std::vector<std::string> listed(const std::string& path) const
    {
        std::vector<std::string> out;
        if (auto* list = find<ulm::CValueList>(path))
            for (const CString* v : list->getValues())
                out.push_back(ulm_test::text8(*v));
        return out;
    }
    // The window of the template among the opener's children, or null.
    static ulm::CView* openedWindow(CObject* opener, const char* tag)
    {
        if (!opener) return nullptr;
        for (int32_t i = 0; i < opener->getChildCount(); ++i)
            if (opener->getChild(i)->getAttrString("window-tag") == CString(tag))
                return dynamic_cast<ulm::CView*>(opener->getChild(i));
        return nullptr;
    }
    static ulm::platform::HeadlessWindow* contentOf(ulm::CView* w)
    {
        auto* r = w ? dynamic_cast<ulm::CWindowRenderer*>(w->findChild(CString("window-renderer"))) : nullptr;
        return r ? dynamic_cast<ulm::platform::HeadlessWindow*>(r->contentView) : nullptr;
    }
    // A press and a release on the object, left or right, as its window hands them over.
    static void press(CObject* object, bool right = false)
    {
        ASSERT_NE(object, nullptr);
        for (const char* event : {right ? "mouse-press-r" : "mouse-press", right ? "mouse-release-r" : "mouse-release"})
        {
            CError* e = object->runEvent(CString(event));
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
        }
    }
    static std::vector<std::string> listText(ulm::CTextView* v)
    {
        std::vector<std::string> out;
        ulm::CTextWrapper* engine = v->getTextWrapper();
        engine->update();
        for (int32_t i = 0; i < engine->getParagraphCount(); ++i)
            out.push_back(ulm_test::text8(engine->getParagraph(i).text));
        return out;
    }
    // A click on a paragraph of a popup list, as its window hands it over.
    void pickParagraph(ulm::CTextView* v, int32_t paragraph)
    {
        ulm::CTextWrapper* engine = v->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(paragraph);
        ulm::CAttributeMap args;
        args.getOrAdd("x").setInt(2);
        args.getOrAdd("y").setDouble(p.top + p.height / 2);
        for (const char* event : {"mouse-press", "mouse-release"})
        {
            CError* e = v->runEvent(CString(event), args);
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
        }
        settle();
    }
    // The log lines that are not the loader's, the palette's or the windows' timing notes.
    static std::string errorLines(const std::vector<std::string>& log)
    {
        std::string lines;
        for (const std::string& line : log)
            if (line.find(" s @ ") == std::string::npos && line.rfind("Open window on: ", 0) != 0)
                lines += line + "\n";
        return lines;
    }

    std::shared_ptr<ulm::platform::ManualMainLoop> loop;
    std::shared_ptr<ulm::platform::MainLoop> previous;
    std::shared_ptr<ulm::platform::HeadlessWindowSystem> windows;
    // Another window system for the editors opened after (an X server's), and the host window they embed in.
    ulm::platform::WindowSystem* windowSystem = nullptr;
    void* parentWindow = nullptr;
    StereoHost host;
    std::unique_ptr<Instance> instance;
    CObject* root = nullptr;
    std::string loadError;
    std::vector<std::string> loadLog;
    // The sample frames played so far.
    size_t playedFrames = 0;
};

using Lines = std::vector<std::string>;

// Writes the product's user banks: one bank per name, each with the given presets of the main registry.
inline void writeUserBanks(const std::vector<std::pair<const char*, Lines>>& banks)
{
    ulm::CPresetBankList list;
    for (const auto& [name, presets] : banks)
    {
        ulm::CAudioPresetBank* bank = list.addNew();
        bank->setName(CString(name));
        for (const std::string& p : presets)
            bank->addPreset()->setName(CString(("Brc3:" + p).c_str()));
    }
    CError* e = ulm::CPresetStore::save(ulm::CAppData::getLocal(), CString("shared-banks"), list, nullptr);
    ASSERT_EQ(e, nullptr) << errorText(e);
}

// Paths of the main window's parts.
inline const char* const kPresets = "ui.main-window.top-bar.presets";
inline const char* const kControls = "ui.main-window.body.controls.";

// The knob of a control group ("row1.threshold").
inline ulm::CKnob* knobOf(EditorTree& t, const char* group)
{
    return t.find<ulm::CKnob>(std::string(kControls) + group + ".knob-area.knob");
}

} // namespace producttest
