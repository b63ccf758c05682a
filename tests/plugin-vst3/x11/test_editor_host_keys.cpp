// The host's keys through the view (onKeyDown) in the installed bundle's editor under an X server: the shortcut
// key with "z" and "y" reach the text field being edited as its undo and redo, and are handed back to the host
// when no field of the editor holds the keyboard, so the host's own undo runs.
#include <gtest/gtest.h>

#include <string>

#include "plugin-vst3/x11/scripted_editor.h"

using Steinberg::char16;
using Steinberg::int16;
using Steinberg::kResultFalse;
using Steinberg::kResultTrue;
using Steinberg::tresult;

namespace
{

const char* const kReadout = "ui.main-window.body.controls.row1.threshold.knob-area.knob.readout";
// The host's modifier bits: the command key (Control on Windows and Linux hosts) and the control key.
constexpr int16 kCommandKey = 1 << 2, kControlKey = 1 << 3;
using vst3test::kBypass;

struct EditorHostKeys : vst3test::ScriptedEditor
{
    EditorHostKeys() : ScriptedEditor(600, 300) {}

    void SetUp() override
    {
        if (s_readout.x < 0)
        {
            openPainted();
            s_readout = centreOf(find(kReadout));
            s_bypass = centreOf(find(kBypass));
            closeEditor();
            instance.reset();
        }
        ScriptedEditor::SetUp();
    }
    // The host's key press and release as a Linux host sends the shortcut key.
    tresult hostKey(char16 key, int16 modifiers)
    {
        const tresult down = session->view()->onKeyDown(key, 0, modifiers);
        session->view()->onKeyUp(key, 0, modifiers);
        session->run(0.2);
        return down;
    }

    static inline ulm::platform::PointPos s_readout{-1, -1}, s_bypass{-1, -1};
};

// Editing the threshold's readout, the host's shortcut key with "z" (as the command key or the control key) undoes
// the field's last step: "-30" cut to "-3" by a backspace comes back to "-30" and is what Return commits.
TEST_F(EditorHostKeys, ShortcutZUndoesTheFieldBeingEdited)
{
    for (const int16 mods : {kCommandKey, kControlKey})
    {
        SCOPED_TRACE(mods);
        if (!plugin) newInstance();
        open();
        play("click " + point(s_readout) + "\nwait 200\ntype -30\ntap BackSpace\nwait 100\n");
        EXPECT_EQ(hostKey(u'z', mods), kResultTrue) << "the field takes the key";
        play("tap Return\nwait 200\nexpect-edit Thresh\n");
        EXPECT_EQ(hostText("Thresh"), "-30.0");
        dropInstance();
    }
}

// With no field holding the keyboard the editor keeps no shortcut of its own: the key goes back to the host, whose
// undo covers the edits it was told of, and the editor changes nothing.
TEST_F(EditorHostKeys, WithoutAFieldTheShortcutsGoBackToTheHost)
{
    open();
    play("click " + point(s_bypass) + "\nwait 200\nexpect-edit Bypass\n");
    ASSERT_EQ(hostValue("Bypass"), 1.0);
    const size_t told = plugin->handler().calls().size();
    for (const int16 mods : {kCommandKey, kControlKey, int16(kCommandKey | 1)})
        for (const char16 key : {u'z', u'y'})
            EXPECT_EQ(hostKey(key, mods), kResultFalse) << char(key) << " " << mods;
    EXPECT_EQ(hostValue("Bypass"), 1.0);
    EXPECT_EQ(plugin->handler().calls().size(), told) << "no edit reached the host";
}

} // namespace
