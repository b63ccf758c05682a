// The plug-in control against the binding fixture's audio side: the stored default preset handed on when the
// registry link is made and after every write of the item, the reset and A/B commands, damaged items, and a
// control without a registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPluginControl.h"
#include "binding_test_support.h"

using ulm::CAppData;
using ulm::CAudioPreset;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CPluginControl;
using ulm::CString;

namespace {

using Texts = std::vector<std::string>;

class PluginControl : public bindtest::BindingFixture
{
protected:
    PluginControl()
    {
        CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Control Test"));
        load();
    }
    ~PluginControl() override
    {
        if (editor) editor->destroy();
        editor = nullptr;
        rig.pump();
        CAppData::destroyScopes();
    }

    // Stores bytes as the default-preset item, as the preset manager of another instance would.
    static void writeItem(const CByteBuffer& bytes)
    {
        static const int otherInstance = 0;
        CError* e = CAppData::getLocal()->writeItem(CString("default-preset"), bytes, &otherInstance,
                                                    ulm::kPresetContainerId);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }
    static void writeDefault(const char* name)
    {
        CAudioPreset preset;
        preset.setName(CString(name));
        preset.findOrAddEntry(CString("gain"));
        ulm::CWriteSeqBuffer buffer;
        ASSERT_EQ(preset.write(buffer), nullptr);
        CByteBuffer bytes;
        buffer.getContents(bytes);
        writeItem(bytes);
    }

    // The control made at run time under "ui", as an editor opening would make it; the commands it sent.
    CPluginControl* open(bool withRegistry = true)
    {
        takeCommands();
        control = pitest::make<CPluginControl>(
            find("ui"), "ui:plugin-control", "plugin-control",
            {{"interface-client", "ui.interface-client"},
             {"param-registry", withRegistry ? "plugin.param-registry" : ""}});
        opened = takeCommands();
        return control;
    }
    std::string controlId() const { return std::to_string(int32_t(control->getListenerId())); }
    std::string run(const char* event)
    {
        CError* e = control->runEvent(CString(event));
        const std::string text = e ? uitest::errorText(e) : "";
        CError::release(e);
        return text;
    }

    CPluginControl* control = nullptr;
    Texts opened;
};

TEST_F(PluginControl, StoredDefaultGoesOutRightAfterTheListenRequestAndAfterEveryWrite)
{
    writeDefault("TEST:Mine");
    ASSERT_NE(open(), nullptr);
    const std::string id = controlId();
    EXPECT_EQ(opened, (Texts{"listen-registry 'plugin.param-registry' " + id,
                             "set-default-preset " + id + " 'TEST:Mine'"}));
    EXPECT_TRUE(control->hasDefaultPreset());

    // A new default while the editor is open: exactly one more, once the bridge delivers on the editor's thread.
    writeDefault("TEST:Newer");
    EXPECT_EQ(takeCommands(), Texts{});
    rig.pump();
    EXPECT_EQ(takeCommands(), (Texts{"set-default-preset " + id + " 'TEST:Newer'"}));
    rig.pump();
    EXPECT_EQ(takeCommands(), Texts{});

    // Reset and A/B: one request per command, no state of the control's own.
    EXPECT_EQ(run("on-reset"), "");
    EXPECT_EQ(run("on-ab"), "");
    EXPECT_EQ(run("on-ab"), "");
    EXPECT_EQ(run("on-copy"), "");
    EXPECT_EQ(takeCommands(), (Texts{"activate-default-preset " + id, "exchange-shadow-preset " + id,
                                     "exchange-shadow-preset " + id, "update-shadow-preset " + id}));

    // Closing stops listening.
    control->destroy();
    EXPECT_EQ(takeCommands(), (Texts{"unlisten-registry " + id}));
}

TEST_F(PluginControl, WithoutAStoredDefaultNothingGoesOutButResetStillWorks)
{
    ASSERT_NE(open(), nullptr);
    const std::string id = controlId();
    EXPECT_EQ(opened, (Texts{"listen-registry 'plugin.param-registry' " + id}));
    EXPECT_FALSE(control->hasDefaultPreset());
    EXPECT_EQ(run("on-reset"), "");
    EXPECT_EQ(takeCommands(), (Texts{"activate-default-preset " + id}));
}

TEST_F(PluginControl, DamagedItemsKeepTheLastGoodDefaultAndSendNothing)
{
    // Damaged from the start: no default.
    writeItem(CByteBuffer("\x05\x00\x00\x00TE", 6));
    ASSERT_NE(open(), nullptr);
    const std::string id = controlId();
    EXPECT_EQ(opened, (Texts{"listen-registry 'plugin.param-registry' " + id}));
    EXPECT_FALSE(control->hasDefaultPreset());

    writeDefault("TEST:Good");
    rig.pump();
    EXPECT_EQ(takeCommands(), (Texts{"set-default-preset " + id + " 'TEST:Good'"}));

    // A damaged write and an empty one: the good default stays and is not sent again.
    const CByteBuffer damaged[] = {CByteBuffer("\xff\xff\xff\x7f", 4), CByteBuffer()};
    for (const CByteBuffer& bytes : damaged)
    {
        writeItem(bytes);
        rig.pump();
        EXPECT_EQ(takeCommands(), Texts{});
        EXPECT_TRUE(control->hasDefaultPreset());
        EXPECT_EQ(ulm_test::text8(control->getDefaultPreset().getName()), "TEST:Good");
    }
    EXPECT_EQ(run("on-reset"), "");
    EXPECT_EQ(takeCommands(), (Texts{"activate-default-preset " + id}));
}

TEST_F(PluginControl, WithoutARegistryEveryCommandIsIgnored)
{
    writeDefault("TEST:Mine");
    ASSERT_NE(open(false), nullptr);
    EXPECT_EQ(opened, Texts{});
    EXPECT_FALSE(control->isListening());
    EXPECT_TRUE(control->hasDefaultPreset());
    for (const char* event : {"on-ab", "on-copy", "on-reset", "default-preset-update"})
        EXPECT_EQ(run(event), "") << event;
    writeDefault("TEST:Newer");
    rig.pump();
    EXPECT_EQ(takeCommands(), Texts{});
    control->destroy();
    EXPECT_EQ(takeCommands(), Texts{});
}

} // namespace
