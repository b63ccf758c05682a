// "core:shared-attribute": scope choice, names and defaults, literal text, writing and following the item on
// the bridge's thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/CSharedAttribute.h"
#include "event_test_support.h"
#include "test_appdata_support.h"

using namespace appdatatest;
using evtest::CBridgeOwner;
using ulm::CAppData;
using ulm::CError;
using ulm::CObject;
using ulm::CSharedAttribute;

namespace {

using Attributes = std::vector<std::pair<const char*, const char*>>;

struct SharedAttribute : evtest::EventFixture, AppDataRoot
{
    // The scopes must exist before any shared attribute is initialised, because init picks one of
    // them. The scene supplies ui, and globalData below it gives the items names starting with
    // "ui.global-data.".
    SharedAttribute()
    {
        CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
        for (CAppData* scope : {CAppData::getGlobal(), CAppData::getGroup(), CAppData::getLocal()})
            prepare(*scope);
        makeScene();
        globalData = addInit(ui, "core:object", "global-data");
    }
    // The trees go before the scopes, since shared attributes in them still refer to a scope. The
    // list is then emptied so the base fixture does not destroy the same roots a second time.
    ~SharedAttribute() override
    {
        for (CObject* r : roots)
            r->destroy();
        roots.clear();
        CAppData::destroyScopes();
    }

    // Creates a shared attribute with these attributes and runs its init; error receives init's error.
    CSharedAttribute* make(CObject* parent, const char* name, const Attributes& attributes, CError** error = nullptr)
    {
        // Uses add and not addInit: init reads the storage type, attribute name and default, so
        // they have to be set first. Only init is run, not postInit or initChilds.
        CObject* object = add(parent, "core:shared-attribute", name);
        for (const auto& [key, value] : attributes)
        {
            CError* e = object->setAttr(CString(key), CString(value), false);
            EXPECT_EQ(e, nullptr);
            CError::release(e);
        }
        // When the caller passes an error pointer, the error becomes the caller's to release, and
        // the object is returned even if init failed. Otherwise an error fails the test and is
        // released here.
        CError* e = object->init();
        if (error)
            *error = e;
        else
        {
            EXPECT_EQ(e, nullptr) << objtest::errorText(e);
            CError::release(e);
        }
        return static_cast<CSharedAttribute*>(object);
    }

    static std::string attr(CObject* object, const char* name) { return ulm_test::utf8(object->getAttrString(name)); }

    CObject* globalData = nullptr;
};

const Attributes kFramesPerSecond = {
    {"storage-type", "global"}, {"attribute", "frames-per-second"}, {"def-value", "40"}};

} // namespace

TEST_F(SharedAttribute, DefaultValueWithNothingStored)
{
    CSharedAttribute* fps = make(globalData, "frames-per-second", kFramesPerSecond);
    EXPECT_EQ(attr(fps, "frames-per-second"), "40");
    EXPECT_EQ(fps->getScope(), CAppData::getGlobal());
    // No data name was given, so the item is named after the object's full name, which leaves out
    // the root.
    EXPECT_EQ(ulm_test::utf8(fps->getDataName()), "ui.global-data.frames-per-second");

    // The other scopes by their names.
    CSharedAttribute* scale =
        make(globalData, "ui-scale", {{"storage-type", "local"}, {"attribute", "scale"}, {"def-value", "1.0"}});
    EXPECT_EQ(scale->getScope(), CAppData::getLocal());
    EXPECT_EQ(attr(scale, "scale"), "1.0");
    // With neither a stored value nor a default, the mirrored attribute is an empty string.
    CSharedAttribute* level = make(globalData, "oversampling-level", {{"storage-type", "group"}, {"attribute", "oversampling-level"}});
    EXPECT_EQ(level->getScope(), CAppData::getGroup());
    EXPECT_EQ(attr(level, "oversampling-level"), "");
}

TEST_F(SharedAttribute, InvalidStorageTypeAndMissingAttributeAreErrors)
{
    // The storage type must match exactly: different case, an empty string and a longer word are
    // each refused. The last row has a valid type, so it gets as far as the check for the
    // attribute name.
    const struct
    {
        const char* storageType;
        const char* attribute;
        const char* message;
    } cases[] = {
        {"Global", "fps", "Invalid storage type \"Global\" specified."},
        {"", "fps", "Invalid storage type \"\" specified."},
        {"locals", "fps", "Invalid storage type \"locals\" specified."},
        {"global", "", "No attached attribute name specified."},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        CError* error = nullptr;
        // A new name for each row avoids number suffixes such as "#1", so the full name expected
        // in the error text is exact.
        const std::string name = "bad" + std::to_string(n++);
        CSharedAttribute* object =
            make(globalData, name.c_str(), {{"storage-type", c.storageType}, {"attribute", c.attribute}, {"def-value", "7"}}, &error);
        ASSERT_NE(error, nullptr);
        const std::string text = objtest::errorText(error);
        CError::release(error);
        // Only the first line is the message; the context follows after the line break and is
        // checked separately.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.message);
        EXPECT_NE(text.find("// ui.global-data." + name), std::string::npos) << text; // the full name as context
        // After a failed init the object has no scope and the default "7" was not applied.
        // setValue must then return an error instead of writing through the null scope.
        EXPECT_EQ(object->getScope(), nullptr);
        EXPECT_EQ(attr(object, "fps"), "");
        CError* write = object->setValue(CString("1"));
        EXPECT_NE(write, nullptr);
        CError::release(write);
    }
}

TEST_F(SharedAttribute, EmptyDataNameUsesTheFullName)
{
    // Two paths do not share a value; the same path in a second editor does.
    CSharedAttribute* a = make(globalData, "frames-per-second", kFramesPerSecond);
    CObject* localData = addInit(ui, "core:object", "local-data");
    CSharedAttribute* b = make(localData, "frames-per-second", kFramesPerSecond);
    ASSERT_EQ(a->setValue(CString("25")), nullptr);

    // The second tree repeats the path ui.global-data.frames-per-second, and the root adds nothing
    // to the name, so both objects mean the same item. a2 is created after the write, so its init
    // finds 25 stored and does not use the default 40.
    CObject* root2 = makeServerRoot();
    CObject* ui2 = addInit(root2, "test:bridge-owner", "ui");
    CSharedAttribute* a2 = make(addInit(ui2, "core:object", "global-data"), "frames-per-second", kFramesPerSecond);
    EXPECT_EQ(attr(a2, "frames-per-second"), "25");
    // The fallback "none" differs from the default 40, so reading it back proves that nothing is
    // stored under this name. b shows 40 only from its own default.
    EXPECT_EQ(ulm_test::utf8(CAppData::getGlobal()->readSharedString(CString("ui.local-data.frames-per-second"), CString("none"))), "none");
    EXPECT_EQ(attr(b, "frames-per-second"), "40");

    // An explicit data name is used as given.
    CSharedAttribute* named = make(localData, "named", {{"storage-type", "global"}, {"attribute", "v"}, {"data-name", "ui.global-data.frames-per-second"}});
    EXPECT_EQ(attr(named, "v"), "25");
}

TEST_F(SharedAttribute, StoredTextReachesTheAttributeLiterally)
{
    // Written straight to the scope before the object exists, so init is what copies the text. The
    // braces must arrive unchanged and not be evaluated when the attribute is set.
    ASSERT_EQ(CAppData::getGlobal()->writeSharedString(CString("ui.global-data.frames-per-second"),
                                                       CString("{ui.global-data frames-per-second:7}"), nullptr),
              nullptr);
    CSharedAttribute* fps = make(globalData, "frames-per-second", kFramesPerSecond);
    EXPECT_EQ(attr(fps, "frames-per-second"), "{ui.global-data frames-per-second:7}");
}

// The mirror works in one direction, from the item to the attribute. Storing a value takes
// setValue; setting the attribute on the object changes just that copy.
TEST_F(SharedAttribute, SettingTheMirroredAttributeStoresNothing)
{
    CSharedAttribute* fps = make(globalData, "frames-per-second", kFramesPerSecond);
    CError* e = fps->setAttr(CString("frames-per-second"), CString("99"), true);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
    EXPECT_EQ(ulm_test::utf8(CAppData::getGlobal()->readSharedString(CString("ui.global-data.frames-per-second"), CString("none"))), "none");
}

TEST_F(SharedAttribute, TheAttributeFollowsOnlyWhenTheBridgedUpdateRuns)
{
    CSharedAttribute* fps = make(globalData, "frames-per-second", kFramesPerSecond);
    // A second editor mirrors the same item through its own bridge.
    CObject* root2 = makeServerRoot();
    auto* ui2 = static_cast<CBridgeOwner*>(addInit(root2, "test:bridge-owner", "ui"));
    CSharedAttribute* fps2 = make(addInit(ui2, "core:object", "global-data"), "frames-per-second", kFramesPerSecond);

    // setValue stores the item and posts an update to each bridge, but changes no attribute
    // itself. Both mirrors therefore still show the default 40 until their queues are delivered.
    ASSERT_EQ(fps->setValue(CString("60")), nullptr);
    EXPECT_EQ(attr(fps, "frames-per-second"), "40"); // also on the bridge's own thread
    EXPECT_EQ(attr(fps2, "frames-per-second"), "40");
    // Each editor has its own queue, so both must be delivered. deliver returns the failures as
    // texts, and each one is reported.
    for (CBridgeOwner* owner : {ui, ui2})
        for (const std::string& failure : owner->queue().deliver())
            ADD_FAILURE() << failure;
    EXPECT_EQ(attr(fps, "frames-per-second"), "60");
    EXPECT_EQ(attr(fps2, "frames-per-second"), "60");

    // A write made elsewhere is followed the same way.
    ASSERT_EQ(CAppData::getGlobal()->writeSharedString(CString("ui.global-data.frames-per-second"), CString("30"), nullptr),
              nullptr);
    EXPECT_EQ(attr(fps, "frames-per-second"), "60");
    // A direct write to the scope is also only posted, so fps stays at 60 until this delivery
    // turns it into 30.
    ui->queue().deliver();
    EXPECT_EQ(attr(fps, "frames-per-second"), "30");
}

TEST_F(SharedAttribute, ADestroyedSharedAttributeIsNoLongerTold)
{
    CSharedAttribute* fps = make(globalData, "frames-per-second", kFramesPerSecond);
    // Leaves one update waiting in the queue while its target is destroyed. Delivering it later
    // must cope with the object being gone.
    ASSERT_EQ(fps->setValue(CString("50")), nullptr); // posted, not yet delivered
    fps->destroy();
    ASSERT_EQ(CAppData::getGlobal()->writeSharedString(CString("ui.global-data.frames-per-second"), CString("45"), nullptr),
              nullptr);
    // The write after the destruction adds no post, so the count stays at 1. It would be 2 if the
    // object were still registered with the item.
    EXPECT_EQ(ui->queue().posted.size(), 1u); // only the post made before it went
    for (const std::string& failure : ui->queue().deliver())
        ADD_FAILURE() << failure;
}

TEST_F(SharedAttribute, ThreadWritingTheItemLeavesTheAttributeToTheBridgeThread)
{
    CSharedAttribute* fps = make(globalData, "frames-per-second", kFramesPerSecond);
    CError* error = nullptr;
    // The writer thread stores its result in error through the captured reference, so error may be
    // read only after join.
    std::thread writer([&] { error = fps->setValue(CString("25")); });
    writer.join();
    EXPECT_EQ(error, nullptr);
    CError::release(error);
    // The write came from another thread and has finished, yet the attribute is unchanged. It
    // moves to 25 only when this thread, acting as the bridge's, delivers the queue.
    EXPECT_EQ(attr(fps, "frames-per-second"), "40");
    for (const std::string& failure : ui->queue().deliver())
        ADD_FAILURE() << failure;
    EXPECT_EQ(attr(fps, "frames-per-second"), "25");
}
