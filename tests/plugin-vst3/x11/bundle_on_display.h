// The installed bundle, loaded once per suite after DISPLAY names the suite's X server (the plug-in opens its own
// connection to the display the host names) and the preferences folder is a fresh one of the suite's (settings the
// editor changes never reach the user's).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Vst3Host.h"
#include "platform-x11/x11_test_support.h"

namespace vst3test {

// The window kind the host names, and views of the product's editor that the suites press.
inline const char* const kEmbed = "X11EmbedWindowID";
inline const char* const kSettingsButton = "ui.main-window.top-bar.settings";
inline const char* const kBypass = "ui.main-window.body.controls.switches.bypass";
inline const char* const kThreshold = "ui.main-window.body.controls.row1.threshold.knob-area.knob";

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

} // namespace vst3test
