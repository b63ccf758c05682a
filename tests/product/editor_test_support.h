// The product's editor description loaded as an attached editor loads it: a root carrying what the view gives
// it (the instance's root as "BaseConnectorRootPtr", the visual scale, a headless window system), on a manual
// main loop that is current while the suite runs, beside one instance of the product.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/CXMLData.h"
#include "Platform/HeadlessWindowSystem.h"
#include "Platform/MainLoop.h"
#include "UI/CParamBridge.h"
#include "UI/CWindowRenderer.h"
#include "product_test_support.h"

namespace producttest
{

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

    // The instance and its editor; the lines logged while the description loaded are kept.
    void openEditor(double scale = 1.0)
    {
        instance = std::make_unique<Instance>();
        ASSERT_EQ(instance->error, nullptr) << errorText(instance->error);
        LogLines log;
        CError* e = ulm::CApplication::initRootObject(root, CString());
        ASSERT_EQ(e, nullptr) << errorText(e);
        windows->setBackingScale(scale);
        ulm::CAttributeMap& attrs = root->getAttributes();
        attrs.getOrAdd("IsVST3").setInt(1);
        attrs.getOrAdd("BaseConnectorRootPtr").setPointer(instance->root);
        attrs.getOrAdd("VisualScale").setDouble(scale);
        attrs.getOrAdd("WindowSystem").setPointer(static_cast<ulm::platform::WindowSystem*>(windows.get()));
        e = ulm::loadXMLData(*root, CString("UserInterface.xml"), true);
        loadError = e ? errorText(e) : "";
        CError::release(e);
        settle();
        loadLog = log.lines;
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

    std::shared_ptr<ulm::platform::ManualMainLoop> loop;
    std::shared_ptr<ulm::platform::MainLoop> previous;
    std::shared_ptr<ulm::platform::HeadlessWindowSystem> windows;
    std::unique_ptr<Instance> instance;
    CObject* root = nullptr;
    std::string loadError;
    std::vector<std::string> loadLog;

};

} // namespace producttest
