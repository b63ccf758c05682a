// The undo history control on the binding fixture, the client's history announced as the audio side sends it:
// the list and the buttons follow it, undo, redo and a popup choice each send one position, and moves outside
// the history send nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Other/CParamInterfaceConnector.h"
#include "UI/CValueList.h"
#include "UI/Controls/CHistory.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CHistory;
using ulm::CView;

namespace {

using Lines = std::vector<std::string>;

// Tests drive the control from both ends. announce() feeds a history message into the client,
// after which the list, the disabled flags and the selected item are read back; run() raises the
// control's events, and moves() collects the position commands they caused. Nothing here answers a
// command, so the control's position changes only with the next announce().
struct History : BindingFixture
{
    // The two flags are separate so that a test can leave out the select button together with the
    // log, the combination in which the control has to load without it.
    CHistory* open(bool logEnabled = true, bool withSelect = true)
    {
        std::vector<Node> kids = {Node{"ui:value-list-manual", "history-list"},
                                  Node{"ui:view", "button-undo", {{"placement", "left"}, {"width", "24"}}},
                                  Node{"ui:view", "button-redo", {{"placement", "left"}, {"width", "24"}}}};
        if (withSelect)
            kids.push_back(Node{"ui:view", "button-select", {{"placement", "left"}, {"width", "24"}}});
        loadWith({}, {Node{"ui:history", "history",
                           {{"interface-client", "ui.interface-client"},
                            {"is-log-enabled", logEnabled ? "true" : "false"},
                            {"placement", "top"}, {"height", "24"}},
                           kids}});
        return history();
    }
    CHistory* history() const { return find<CHistory>("ui.root.history"); }
    CView* button(const char* name) const { return find<CView>(std::string("ui.root.history.button-") + name); }
    // "<undo disabled><redo disabled>".
    std::string disabled() const
    {
        // Undo comes first: "01" means undo is possible and redo is not.
        return std::string(button("undo")->getAttrBool("is-disabled") ? "1" : "0") +
               (button("redo")->getAttrBool("is-disabled") ? "1" : "0");
    }
    // The client receives the history as the audio side announces it.
    void announce(uint32_t position, const Lines& labels)
    {
        // The fields must be written in the order the receiver reads them: position, number of
        // labels, then each label. A count that differs from the labels written would break the
        // reading.
        ulm::CParamMessageWriter out("update-undo-history");
        out.u32(position).u32(uint32_t(labels.size()));
        for (const std::string& label : labels)
            out.str(CString(label.c_str()));
        ulm::CByteBuffer message;
        out.take(message);
        // The message lock is held while the message runs, as the client's shared message reader
        // is used for it.
        std::lock_guard lock(client()->messageLock());
        CError* e = ulm::runParamMessage(*client(), client()->messageReader(), message.data(), message.size());
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        // The error is released here even though none is expected, so a failing case does not leak
        // it.
        CError::release(e);
    }
    Lines listed() const
    {
        Lines out;
        for (const CString* v : find<ulm::CValueList>("ui.root.history.history-list")->getValues())
            out.push_back(ulm_test::text8(*v));
        return out;
    }
    std::string run(const char* event, const char* index = nullptr)
    {
        CAttributeMap map;
        // With a null index the attribute is left out altogether, which is a different case from
        // sending an empty one.
        if (index) map.getOrAdd("index").setString(CString(index));
        CError* e = history()->runEvent(CString(event), map);
        // The text is copied out before the error is released. An empty result means the event
        // succeeded.
        const std::string out = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return out;
    }
    Lines moves()
    {
        Lines out;
        // takeCommands() empties the log, so each call to moves() sees only what was sent since
        // the last one. Commands of other kinds are dropped along with it.
        for (const std::string& c : takeCommands())
            if (c.rfind("set-undo-history-pos", 0) == 0) out.push_back(c);
        return out;
    }
};

TEST_F(History, ButtonsFollowTheLengthAndPosition)
{
    ASSERT_NE(open(), nullptr);
    const Lines three = {"Undo history start", "Gain change (A)", "Mix change"};
    struct Case
    {
        uint32_t position;
        Lines labels;
        const char* disabled; // undo, redo
    };
    // Undo needs a position above 0 and redo a position below the last entry: with three entries,
    // 2 gives "01", 0 gives "10" and 1 gives "00". Position 0xFFFFFFFF, an empty list and a single
    // entry leave nothing to move to, so both buttons are disabled.
    const Case cases[] = {
        {2, three, "01"}, {0, three, "10"}, {1, three, "00"}, {0xFFFFFFFFu, three, "11"}, {0, {}, "11"},
        {0, {"Undo history start"}, "11"},
    };
    for (const Case& k : cases)
    {
        announce(k.position, k.labels);
        EXPECT_EQ(disabled(), k.disabled) << k.position << " of " << k.labels.size();
        EXPECT_EQ(listed(), k.labels);
        // The position is compared as a signed number, so 0xFFFFFFFF has to arrive as -1, meaning
        // no selected item.
        EXPECT_EQ(button("select")->getAttrInt("selected-item"), int32_t(k.position));
    }
}

TEST_F(History, MovesSendOnePositionWithinTheHistory)
{
    ASSERT_NE(open(), nullptr);
    announce(1, {"Undo history start", "Gain change (A)", "Mix change"});
    // Discards whatever loading and announcing put in the log.
    takeCommands();
    EXPECT_EQ(run("undo-clicked"), "");
    EXPECT_EQ(run("redo-clicked"), "");
    EXPECT_EQ(run("popup-result", "0"), "");
    EXPECT_EQ(run("popup-result"), "");
    // Undo and redo both count from the announced position 1, giving 0 and 2. Had the undo moved
    // the control's own position, the redo would ask for 1. A popup result without an index counts
    // as entry 0.
    EXPECT_EQ(moves(), (Lines{"set-undo-history-pos 0", "set-undo-history-pos 2", "set-undo-history-pos 0",
                              "set-undo-history-pos 0"}));
    // Nothing to undo at the start, nothing to redo at the end, no entry beyond the list or without a history.
    announce(0, {"Undo history start", "Gain change (A)"});
    EXPECT_EQ(run("undo-clicked"), "");
    announce(1, {"Undo history start", "Gain change (A)"});
    EXPECT_EQ(run("redo-clicked"), "");
    // With two entries the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(run("popup-result", "2"), "");
    EXPECT_EQ(run("popup-result", "-1"), "");
    announce(0xFFFFFFFFu, {"Undo history start"});
    EXPECT_EQ(run("undo-clicked"), "");
    EXPECT_EQ(run("redo-clicked"), "");
    // One check covers all the refused moves since the last call. They also returned no error
    // text: a move outside the history is ignored, not reported.
    EXPECT_EQ(moves(), Lines{});
}

TEST_F(History, SelectButtonOnlyWithTheLog)
{
    // Without the log there is no select button to find.
    ASSERT_NE(open(false, false), nullptr);
    // Position 1 is the last of two entries, so undo stays enabled and redo does not. The missing
    // select button must not stop the update.
    announce(1, {"Undo history start", "Gain change (A)"});
    EXPECT_EQ(disabled(), "01");

    // Same tree without "button-select" but with the log enabled: loading must now fail, with the
    // missing child named in the error.
    const std::string error = loadError({}, {Node{"ui:history", "history",
                                                  {{"interface-client", "ui.interface-client"}, {"is-log-enabled", "true"}},
                                                  {Node{"ui:value-list-manual", "history-list"},
                                                   Node{"ui:view", "button-undo"}, Node{"ui:view", "button-redo"}}}});
    EXPECT_NE(error.find("button-select"), std::string::npos) << error;
}

} // namespace
