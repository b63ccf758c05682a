// The installed bundle, loaded once per suite after DISPLAY names the suite's X server (the plug-in opens its own
// connection to the display the host names) and the preferences folder is a fresh one of the suite's (settings the
// editor changes never reach the user's).
#pragma once

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Vst3Host.h"
#include "platform-x11/x11_test_support.h"

namespace vst3test {

// The window kind the host names, and views of the product's editor that the suites press.
inline const char* const kEmbed = "X11EmbedWindowID";
inline const char* const kSettingsButton = "ui.main-window.top-bar.settings";
inline const char* const kBypass = "ui.main-window.body.controls.switches.bypass";
inline const char* const kThreshold = "ui.main-window.body.controls.row1.threshold.knob-area.knob";
inline const char* const kNoServer =
    "no X server: the suite runs under its Xvfb fixture (ULM_XVFB_STATE) or DISPLAY";

inline void useTestEnvironment()
{
    const std::string display = ulm::test::x11::testDisplay();
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    static std::string folder;
    if (!folder.empty()) return;
    char name[] = "/tmp/editor-prefs-XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    setenv("XDG_CONFIG_HOME", name, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

// Null (and a failure) when the bundle does not load.
inline ulm::vst3host::Module* loadBundle()
{
    std::string error;
    ulm::vst3host::Module* module = ulm::vst3host::Module::load(ULM_PRODUCT_BUNDLE, error).release();
    EXPECT_NE(module, nullptr) << error;
    return module;
}

// A suite of cases on the X server with the bundle loaded once for the suite and an instance of it for each case
// (Base: ::testing::Test, or a fixture that prepares the suite itself, as the headless editor's does).
template <class Base>
class BundleOnDisplay : public Base
{
public:
    static void SetUpTestSuite()
    {
        useTestEnvironment();
        Base::SetUpTestSuite();
        s_module = loadBundle();
    }
    static void TearDownTestSuite()
    {
        delete s_module;
        s_module = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(host.ok()) << kNoServer;
        ASSERT_NE(s_module, nullptr);
        newPlugin();
    }
    // A fresh instance of the bundle's effect in plugin.
    void newPlugin()
    {
        std::string error;
        plugin = ulm::vst3host::Instance::create(*s_module, s_module->firstEffectClass(), error);
        ASSERT_TRUE(plugin) << error;
    }
    // The process interface with a stereo bus, blocks of up to 512.
    void startAudio()
    {
        renderer = std::make_unique<ulm::vst3host::Renderer>(*plugin);
        ulm::vst3host::Renderer::Setup setup;
        setup.maxBlock = 512;
        std::string error;
        ASSERT_TRUE(renderer->start(setup, error)) << error;
    }

    bool viewable(xcb_window_t window)
    {
        xcb_connection_t* c = host.connection();
        bool shown = false;
        if (auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr))
        {
            shown = a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
        }
        return shown;
    }
    // The viewable top-level windows of the screen (the host's and those the editor opens). A window made before
    // and mapped later counts as new to a list taken before.
    std::vector<xcb_window_t> topLevels()
    {
        host.sync();
        std::vector<xcb_window_t> out;
        xcb_connection_t* c = host.connection();
        if (xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, host.root()), nullptr))
        {
            const xcb_window_t* kids = xcb_query_tree_children(reply);
            for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
                if (viewable(kids[i])) out.push_back(kids[i]);
            std::free(reply);
        }
        return out;
    }

    static inline ulm::vst3host::Module* s_module = nullptr;
    ulm::test::x11::Host host;
    std::unique_ptr<ulm::vst3host::Instance> plugin;
    std::unique_ptr<ulm::vst3host::Renderer> renderer;
};

} // namespace vst3test
