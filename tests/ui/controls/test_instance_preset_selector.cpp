// The instance preset selector against the binding fixture's audio side: the current program's name in the
// read-out, stepping with wrap-around as commands in the log, renaming, and what it ignores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "button_test_support.h"

using namespace buttontest;
using ulm::CInstancePresetSelector;

namespace {

using Texts = std::vector<std::string>;

// Plays both neighbours of the selector: report() hands it a program list as the registry would,
// and edit() changes the read-out as a user would. What the selector does in return is read from
// the read-out's title and from the command log. Commands do not change the current program here,
// so it stays as last reported until the next report().
class InstancePresetSelector : public ButtonFixture
{
protected:
    CInstancePresetSelector* open(const char* registry = "plugin.param-registry")
    {
        Node::Attrs attrs = {{"interface-client", "ui.interface-client"}, {"preset-name-readout", ".readout"},
                             {"placement", "top"}, {"height", "20"}};
        // An empty path leaves the attribute out, which is how the test without a registry is set
        // up.
        if (*registry) attrs.emplace_back("param-registry", registry);
        loadWith({globalSettings(true)},
                 {Node{"ui:instance-preset-selector", "ips", attrs,
                       {Node{"ui:readout", "readout", {{"placement", "top"}, {"height", "20"}}}}}});
        sel = find<CInstancePresetSelector>("ui.root.ips");
        readOut = find<ulm::CReadOut>("ui.root.ips.readout");
        // Empties the log of commands sent during loading, such that later checks see only their
        // own.
        takeCommands();
        return sel;
    }
    void report(bool factory, const Texts& names, int32_t current)
    {
        ulm::CPtrArray<CString> texts;
        for (const std::string& n : names)
            texts.add(CString(n.c_str()));
        // The index travels as an unsigned number, so -1 is passed as 0xFFFFFFFF, and the selector
        // has to read it back as signed.
        sel->onRegistryUpdate(factory, CString("TEST"), texts, uint32_t(current));
    }
    std::string shown() const { return ulm_test::text8(readOut->getAttrString("title")); }
    // The program each arrow asks for: "<next> <prev>", "-" for none.
    std::string arrows()
    {
        std::string out;
        // Both events run without a report in between, so next and prev are counted from the same
        // current program.
        for (const char* event : {"next-preset", "prev-preset"})
        {
            EXPECT_EQ(run(sel, event), "");
            const Texts sent = takeCommands();
            const std::string id = std::to_string(int32_t(sel->getListenerId()));
            const std::string prefix = "set-current-program " + id + " ";
            std::string one = "-";
            // Exactly one command with this listener's id counts as an answer. Anything else that
            // was sent shows as "?", so a stray or doubled command fails the comparison.
            if (sent.size() == 1 && sent[0].rfind(prefix, 0) == 0) one = sent[0].substr(prefix.size());
            else if (!sent.empty()) one = "?";
            out += (out.empty() ? "" : " ") + one;
        }
        return out;
    }
    // The user's edit of the read-out, as the read-out reports it.
    void edit(const char* text)
    {
        // The text is set first and the event sent afterwards, because the event itself carries no
        // text. The literal setter keeps braces in the name as plain characters.
        CError* e = readOut->setAttrLiteral(CString("title"), CString(text), true);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        e = readOut->sendEvent(CString("text-changed"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    CInstancePresetSelector* sel = nullptr;
    ulm::CReadOut* readOut = nullptr;
};

TEST_F(InstancePresetSelector, ShowsTheCurrentProgramAndStepsWithWrapAround)
{
    ASSERT_NE(open(), nullptr);
    ASSERT_NE(readOut, nullptr);
    // The registry's own report arrived at load.
    EXPECT_EQ(sel->getCurrentProgram(), 0);
    EXPECT_FALSE(shown().empty());

    report(false, {"TEST:One", "Two", "TEST:a:b"}, 2);
    // Only the leading "TEST:" is removed for display; later colons belong to the name.
    EXPECT_EQ(shown(), "a:b");
    const struct
    {
        int32_t current;
        const char* expected;
    } cases[] = {{2, "0 1"}, {1, "2 0"}, {0, "1 2"}, {-1, "0 2"}, {3, "0 2"}, {7, "0 0"}, {-5, "2 2"}};
    // The index moves by one and is then brought into range: above the last program it becomes 0,
    // below 0 it becomes the last. This is not a modulo: from 7, next gives 8 and prev gives 6,
    // both past the end, so both ask for 0. From -5 they give -4 and -6, so both ask for 2.
    for (const auto& c : cases)
    {
        report(false, {"TEST:One", "Two", "TEST:a:b"}, c.current);
        EXPECT_EQ(arrows(), c.expected) << c.current;
    }
    // An index outside the list shows nothing.
    report(false, {"TEST:One", "Two", "TEST:a:b"}, 3);
    EXPECT_EQ(shown(), "");
    report(false, {"TEST:One", "Two", "TEST:a:b"}, 1);
    EXPECT_EQ(shown(), "Two");

    // The factory list is not followed.
    report(true, {"TEST:Factory"}, -1);
    EXPECT_EQ(shown(), "Two");
    // Still counted from program 1 of the three reported before, so neither the factory list nor
    // its index of -1 was taken over.
    EXPECT_EQ(arrows(), "2 0");

    // No programs: the arrows do nothing.
    report(false, {}, -1);
    EXPECT_EQ(arrows(), "- -");
}

TEST_F(InstancePresetSelector, RenamingSendsTheEditedTextForACurrentProgramOnly)
{
    ASSERT_NE(open(), nullptr);
    // Read before the selector is destroyed, since the last check needs the id afterwards.
    const std::string id = std::to_string(int32_t(sel->getListenerId()));
    report(false, {"TEST:One", "TEST:Two"}, 1);
    EXPECT_EQ(shown(), "Two");
    edit("TEST:{x} New");
    // The command carries the full text with its prefix, not the shortened display name, and
    // quotes it because it contains a space. The 1 is the current program's index.
    EXPECT_EQ(takeCommands(), (Texts{"rename-preset " + id + " 1 'TEST:{x} New'"}));

    // With no current program there is nothing to rename, so the edit must send no command.
    report(false, {"TEST:One", "TEST:Two"}, -1);
    edit("Lost");
    EXPECT_EQ(takeCommands(), Texts{});

    // Closing stops listening.
    sel->destroy();
    EXPECT_EQ(takeCommands(), (Texts{"unlisten-registry " + id}));
}

TEST_F(InstancePresetSelector, WithoutARegistryItStaysInert)
{
    ASSERT_NE(open(""), nullptr);
    // Without a registry no listener is registered, and the later events have to pass without an
    // error or a command.
    EXPECT_EQ(sel->getListenerId(), CInstancePresetSelector::kNoListener);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(arrows(), "- -");
    edit("Name");
    EXPECT_EQ(takeCommands(), Texts{});
}

} // namespace
