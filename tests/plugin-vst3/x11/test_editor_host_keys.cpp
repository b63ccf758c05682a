// The host's keys in the installed bundle's editor under an X server. Through the view (onKeyDown): the shortcut
// key with "z" and "y" reach the text field being edited as its undo and redo, and are handed back to the host
// when no field of the editor holds the keyboard, so the host's own undo runs. Through the server: keys typed
// with the pointer over the editor are the host's unless a field is being edited, and the keyboard goes back to
// the host's window however the edit ends.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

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

    // The host's window holds the keyboard and hears keys, as a host's top-level window does.
    void hostHoldsTheKeyboard()
    {
        host.listenKeys(session->window());
        host.setFocus(session->window());
        host.keyPressesAt(session->window());
    }
    // Two keys typed with the pointer over the readout: how many the host's window heard.
    int hostHearsTwoKeysOverTheEditor()
    {
        host.moveTo(int16_t(m_originX + s_readout.x), int16_t(m_originY + s_readout.y));
        host.tap(XKB_KEY_space);
        host.tap(XKB_KEY_a);
        session->run(0.2);
        return host.keyPressesAt(session->window());
    }
    // The editor's window inside the host's.
    xcb_window_t editorWindow()
    {
        xcb_connection_t* c = host.connection();
        xcb_window_t child = 0;
        if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, session->window()), nullptr))
        {
            if (xcb_query_tree_children_length(tree) > 0) child = xcb_query_tree_children(tree)[0];
            std::free(tree);
        }
        return child;
    }

    static inline ulm::platform::PointPos s_readout{-1, -1}, s_bypass{-1, -1};
};

// Keys typed with the pointer over the editor reach the host's window while no field is edited: the editor does
// not hear them, so the server hands them on to the host (its transport and shortcut keys work over the editor).
TEST_F(EditorHostKeys, KeysOverTheEditorReachTheHostWhileNoFieldIsEdited)
{
    open();
    hostHoldsTheKeyboard();
    EXPECT_EQ(hostHearsTwoKeysOverTheEditor(), 2);
    // A click on a control that does not type changes nothing for the keys.
    play("click " + point(s_bypass) + "\nwait 200\n");
    host.setFocus(session->window());
    EXPECT_EQ(hostHearsTwoKeysOverTheEditor(), 2);
}

// A value typed into the threshold's readout takes the keyboard; however the edit ends (Return, Escape, a click
// elsewhere in the editor, the host taking the keyboard, the editor closed) the host's window has it back, and
// keys over the editor are the host's again.
TEST_F(EditorHostKeys, ATypedValueGivesTheKeyboardBackHoweverItEnds)
{
    struct Ending
    {
        const char* name;
        const char* kept; // the threshold's text afterwards
    };
    const Ending endings[] = {{"Return", "-18.0"}, {"Escape", nullptr}, {"click", "-18.0"}, {"host", "-18.0"},
                              {"close", nullptr}};
    for (const Ending& ending : endings)
    {
        SCOPED_TRACE(ending.name);
        if (!plugin) newInstance();
        open();
        const std::string before = hostText("Thresh");
        hostHoldsTheKeyboard();
        play("click " + point(s_readout) + "\nwait 200\ntype -18\nwait 100\n");
        EXPECT_EQ(host.focus(), editorWindow()) << "the field took the keyboard";
        const std::string name = ending.name;
        if (name == "Return" || name == "Escape")
            play("tap " + name + "\nwait 200\n");
        else if (name == "click")
            play("click " + point(s_bypass) + "\nwait 200\n");
        else if (name == "host")
        {
            host.setFocus(session->window());
            session->run(0.3);
        }
        else
        {
            std::string error;
            EXPECT_TRUE(session->close(error)) << error;
        }
        EXPECT_EQ(host.focus(), session->window()) << "the host's window has the keyboard back";
        EXPECT_EQ(hostHearsTwoKeysOverTheEditor(), 2);
        if (name != "close")
        {
            EXPECT_EQ(hostText("Thresh"), ending.kept ? ending.kept : before);
        }
        dropInstance();
    }
}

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
