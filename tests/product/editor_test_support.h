// The product's editor description loaded as an attached editor loads it: a root carrying what the view gives
// it (the instance's root as "BaseConnectorRootPtr", the visual scale, a headless window system), on a manual
// main loop that is current while the suite runs, beside one instance of the product.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CXMLData.h"
#include "Platform/HeadlessWindowSystem.h"
#include "Platform/MainLoop.h"
#include "UI/CParamBridge.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "product_test_support.h"

namespace producttest
{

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
        LogLines log;
        CError* e = ulm::CApplication::initRootObject(root, CString());
        ASSERT_EQ(e, nullptr) << errorText(e);
        windows->setBackingScale(scale);
        ulm::CAttributeMap& attrs = root->getAttributes();
        attrs.getOrAdd("IsVST3").setInt(1);
        attrs.getOrAdd("BaseConnectorRootPtr").setPointer(instance->root);
        attrs.getOrAdd("VisualScale").setDouble(1.0);
        attrs.getOrAdd("WindowSystem").setPointer(static_cast<ulm::platform::WindowSystem*>(windows.get()));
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
    // Lets the interface connection and the timers run for a while on the loop's own clock.
    void settle(double seconds = 0.3)
    {
        for (int i = 0; i < int(seconds / 0.025 + 0.5); ++i)
        {
            loop->advanceSeconds(0.025);
            instance->collector->deliverPendingChanges();
        }
        loop->pump();
    }

    template <class T = CObject>
    T* find(const std::string& path) const
    {
        return root ? dynamic_cast<T*>(root->findObject(CString(path.c_str()))) : nullptr;
    }
    ulm::CWindowRenderer* renderer() const { return find<ulm::CWindowRenderer>("ui.main-window.window-renderer"); }
    ulm::platform::HeadlessWindow* window() const
    {
        ulm::CWindowRenderer* r = renderer();
        return r ? dynamic_cast<ulm::platform::HeadlessWindow*>(r->contentView) : nullptr;
    }

    // Whether found is view or lies inside it (a caption laid over a button).
    static bool within(const CObject* found, const CObject* view)
    {
        for (const CObject* o = found; o; o = o->getParent())
            if (o == view) return true;
        return false;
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
        double left = 1e9, top = 1e9, right = -1, bottom = -1;
        for (int32_t y = 0; y < w->pixelHeight(); ++y)
            for (int32_t x = 0; x < w->pixelWidth(); ++x)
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
    void send(ulm::platform::WindowEvent::Type type, ulm::platform::PointPos at, uint32_t held = 0,
              double wheel = 0, uint32_t modifiers = 0)
    {
        ulm::platform::WindowEvent e;
        e.type = type;
        e.position = at;
        const ulm::platform::PointRect frame = window()->frame();
        e.global = {frame.x + at.x, frame.y + at.y};
        e.buttonsHeld = held;
        e.modifiers = modifiers;
        e.wheelDy = wheel;
        if (type == ulm::platform::WindowEvent::Type::Press || type == ulm::platform::WindowEvent::Type::Release)
        {
            e.button = ulm::platform::kButtonCodeLeft;
            e.clickCount = type == ulm::platform::WindowEvent::Type::Press ? 1 : 0;
        }
        window()->inject(e);
        loop->pump();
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
        ulm::platform::WindowEvent e;
        e.type = ulm::platform::WindowEvent::Type::Key;
        e.special = special;
        e.codePoint = codePoint;
        e.modifiers = modifiers;
        window()->inject(e);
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

    std::shared_ptr<ulm::platform::ManualMainLoop> loop;
    std::shared_ptr<ulm::platform::MainLoop> previous;
    std::shared_ptr<ulm::platform::HeadlessWindowSystem> windows;
    StereoHost host;
    std::unique_ptr<Instance> instance;
    CObject* root = nullptr;
    std::string loadError;
    std::vector<std::string> loadLog;

};

} // namespace producttest
