// The application object: the shared tree, root trees, the resource map and starting and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceDirectory.h"
#include "Core/CStartHooks.h"
#include "Core/CXMLData.h"
#include "object_test_support.h"
#include "xml_test_support.h"

using objtest::errorText;
using objtest::journal;
using ulm::CApplication;
using ulm::CError;
using ulm::CObject;
using ulm::CString;
using xmltest::Node;

namespace {

// No shared tree at the start of each test; whatever a test creates is destroyed afterwards.
class Application : public objtest::ObjectFixture
{
protected:
    // Removes a shared tree left by an earlier test, because initSharedObject refuses to make a
    // second one.
    Application() { dropSharedRoot(); }
    ~Application() override
    {
        // Roots can be made only while a shared tree exists, so they are destroyed before it.
        for (CObject* root : made)
            root->destroy();
        CApplication::destroySharedObject();
        // A test's directory is a local object that is gone by now, so the map and the directory
        // pointer are reset before another test can use them.
        ulm::CEmbeddedResourceMap::instance().clear();
        ulm::CEmbeddedResourceMap::setDirectory(nullptr);
    }

    // Counts lines that equal the text as a whole; a line that merely contains it does not count.
    static std::string count(const std::string& text, const std::vector<std::string>& lines)
    {
        return std::to_string(std::count(lines.begin(), lines.end(), text));
    }

    // Starting the application replaces the current resource map, so tests that do so install this
    // one again at their end.
    xmltest::TestResources resources;
    // A test adds its root right after making it, so the root is destroyed even when a later
    // assertion ends the test early.
    std::vector<CObject*> made;
};

} // namespace

TEST_F(Application, SharedObjectIsMadeOnce)
{
    // An empty path makes the tree without loading a description, which is why the state is
    // kStateChildsInit here and kStateRead in the next test.
    CError* e = CApplication::initSharedObject(CString());
    ASSERT_EQ(e, nullptr) << errorText(e);
    CObject* shared = CObject::getSharedRoot();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->getState(), CObject::kStateChildsInit);
    EXPECT_EQ(shared->getObjectId(), CObject::kNoObjectId);
    EXPECT_FALSE(shared->isReadOnly());

    // No resource named "other.xml" was set up, yet the message is about the existing object, so
    // the refusal does not depend on the description. The first tree has to survive it unchanged.
    e = CApplication::initSharedObject(CString("other.xml"));
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorText(e).find("Shared object already exists."), std::string::npos);
    EXPECT_NE(errorText(e).find("Core/CApplication"), std::string::npos);
    CError::release(e);
    EXPECT_EQ(CObject::getSharedRoot(), shared);
}

TEST_F(Application, SharedDescriptionLoadsWritable)
{
    // The unnamed outer node stands for the document itself. Its child "project" becomes child 0
    // of the shared tree.
    resources.blobs["s.xml"] = xmltest::compile(Node{"", "", {}, {Node{"core:object", "project", {{"app-name", "X"}}}}});
    CError* e = CApplication::initSharedObject(CString("s.xml"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    CObject* shared = CObject::getSharedRoot();
    ASSERT_EQ(shared->getChildCount(), 1);
    CObject* project = shared->getChild(0);
    EXPECT_EQ(project->getAttrString("app-name"), "X");
    // Objects loaded into the shared tree get no id, unlike those under a root, where the first
    // loaded child has id 1.
    EXPECT_EQ(project->getObjectId(), CObject::kNoObjectId);
    EXPECT_FALSE(project->isReadOnly());
    EXPECT_EQ(shared->getState(), CObject::kStateRead);
}

// A description that fails part-way leaves no shared tree behind, so starting again with a good one works.
TEST_F(Application, FailedSharedLoadLeavesNoSharedRoot)
{
    // The first child can be built and the second is told to fail, so the load breaks off with
    // part of the tree already in place.
    const std::string failing = xmltest::compile(
        Node{"", "", {}, {Node{"test:recorder", "ok"}, Node{"test:recorder", "bad", {{"fail", "1"}}}}});
    const std::string truncated = failing.substr(0, failing.size() - 6);
    const struct
    {
        const char* what;
        // True where the first child is expected to have been built before the failure, and so
        // must show up in the journal as deleted.
        std::string blob;
        bool builtOk;
    } cases[] = {
        {"child fails", failing, true},
        {"truncated", truncated, false},
        {"garbage", std::string("\x01\x02garbage\xff\xff\xff\xff"), false},
    };
    resources.blobs["good.xml"] =
        xmltest::compile(Node{"", "", {}, {Node{"core:object", "project", {{"app-name", "X"}}}}});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that a deletion recorded by an earlier one cannot satisfy the
        // check.
        journal().clear();
        resources.blobs["s.xml"] = c.blob;
        CError* e = CApplication::initSharedObject(CString("s.xml"));
        ASSERT_NE(e, nullptr);
        CError::release(e);
        EXPECT_EQ(CObject::getSharedRoot(), nullptr);
        EXPECT_FALSE(CApplication::isSharedObjectLoaded());
        if (c.builtOk)
        {
            // Shows that the half-built tree was destroyed and not merely detached from the shared
            // root.
            EXPECT_NE(std::find(journal().begin(), journal().end(), "ok:deleted"), journal().end());
        }

        e = CApplication::initSharedObject(CString("good.xml"));
        ASSERT_EQ(e, nullptr) << errorText(e);
        CObject* shared = CObject::getSharedRoot();
        ASSERT_TRUE(shared);
        ASSERT_EQ(shared->getChildCount(), 1);
        EXPECT_EQ(shared->getChild(0)->getAttrString("app-name"), "X");
        // The next case needs a start without a shared tree. Otherwise its load would fail because
        // one exists, and its blob would not be tested.
        CApplication::destroySharedObject();
    }
}

TEST_F(Application, RootObjects)
{
    // A made-up address that is only compared and not followed. Unlike null, it tells an out
    // parameter that was left alone from one that was set to null.
    CObject* const sentinel = reinterpret_cast<CObject*>(uintptr_t(0x10));
    CObject* root = sentinel;
    CError* e = CApplication::initRootObject(root, CString());
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorText(e).find("No shared object created."), std::string::npos);
    CError::release(e);
    EXPECT_EQ(root, sentinel);

    e = CApplication::initSharedObject(CString());
    ASSERT_EQ(e, nullptr) << errorText(e);

    e = CApplication::initRootObject(root, CString());
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(root, sentinel);
    // Recorded before the checks below, since the ASSERT among them can leave the test early.
    made.push_back(root);
    EXPECT_EQ(root->getState(), CObject::kStateChildsInit);
    EXPECT_EQ(root->getChildCount(), 0);
    // A root takes id 0 and its first loaded child id 1, as the end of this test shows, while the
    // shared tree has no id.
    EXPECT_EQ(root->getObjectId(), 0u);
    ASSERT_TRUE(root->getNotifyServer());

    // Each root has its own server; two roots made one after the other get consecutive server ids.
    CObject* next = nullptr;
    e = CApplication::initRootObject(next, CString());
    ASSERT_EQ(e, nullptr) << errorText(e);
    made.push_back(next);
    auto serverId = [](CObject* r) { return static_cast<ulm::CNotifyServer*>(r->getNotifyServer())->getId(); };
    // This holds only while nothing else creates a notify server between the two calls, so next
    // has to be made directly after root.
    EXPECT_EQ(serverId(next), serverId(root) + 1);

    // A root whose description fails is destroyed and the out parameter keeps its value.
    resources.blobs["r.xml"] = xmltest::compile(Node{"", "", {}, {Node{"test:recorder", "bad", {{"fail", "1"}}}}});
    CObject* failed = sentinel;
    e = CApplication::initRootObject(failed, CString("r.xml"));
    ASSERT_NE(e, nullptr);
    CError::release(e);
    EXPECT_EQ(failed, sentinel);

    resources.blobs["good.xml"] = xmltest::compile(Node{"", "", {}, {Node{"core:object", "a"}}});
    CObject* loaded = nullptr;
    e = CApplication::initRootObject(loaded, CString("good.xml"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    made.push_back(loaded);
    EXPECT_EQ(loaded->getState(), CObject::kStateRead);
    ASSERT_EQ(loaded->getChildCount(), 1);
    EXPECT_EQ(loaded->getChild(0)->getObjectId(), 1u);
}

namespace {

// "SharedData.xml" and a second entry, in the embedder's form.
struct TestDirectory
{
    // An entry's data starts with its size as 32 bits, followed by that many bytes: "other.bin" is
    // the number 3 and then "abc".
    TestDirectory()
    {
        const std::string desc =
            xmltest::compile(Node{"", "", {}, {Node{"core:object", "project", {{"app-vendor", "V"}}}}});
        xmltest::put32(shared, uint32_t(desc.size()));
        shared += desc;
        xmltest::put32(other, 3);
        other += "abc";
        // The entries point into the two strings, so neither string may change after this. A
        // copied TestDirectory would still point into the original.
        entries[0] = {reinterpret_cast<const unsigned char*>(shared.data()), "SharedData.xml"};
        entries[1] = {reinterpret_cast<const unsigned char*>(other.data()), "other.bin"};
        // The null entry with an empty name ends the list, since setDirectory receives no count.
        entries[2] = {nullptr, ""};
    }
    std::string shared, other;
    ulm::CResourceDirEntry entries[3];
};

} // namespace

TEST_F(Application, InitBuildsTheResourceMapAndLoadsTheSharedDescription)
{
    TestDirectory dir;
    // The directory has to be set before init, which builds the map from it.
    ulm::CEmbeddedResourceMap::setDirectory(dir.entries);
    objtest::LogCapture log;
    CApplication* app = new CApplication;
    CError* e = app->init();
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(log.lines.front(), "Initializing application...");

    ulm::SResourceData data;
    ASSERT_TRUE(ulm::CResourceMap::current()->find(CString("other.bin"), data));
    // The size is that of the content alone: the 4 bytes in front are neither counted nor part of
    // the data.
    EXPECT_EQ(data.size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data), 3), "abc");
    // The end marker has an empty name and must not have become a resource of its own.
    EXPECT_FALSE(ulm::CResourceMap::current()->find(CString(""), data));
    EXPECT_TRUE(CApplication::isSharedObjectLoaded());
    CObject* shared = CObject::getSharedRoot();
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->getChildCount(), 1);

    // Taken before finalize to show that stopping the application leaves the class registry as it
    // was. The shared tree survives too, and the fixture destroys it.
    const uint32_t creators = ulm::CClassRegistry::instance().creatorCount();
    CApplication::finalize(app);
    EXPECT_EQ(log.lines.back(), "Finalizing application...");
    EXPECT_EQ(CObject::getSharedRoot(), shared);
    EXPECT_EQ(ulm::CClassRegistry::instance().creatorCount(), creators);
    // init put its own map in place, so the fixture's map is installed again.
    ulm::CResourceMap::install(&resources);
}

TEST_F(Application, StartWithoutSharedDescriptionStillStartsAndStopsOnce)
{
    objtest::LogCapture log;
    // No directory is set, so there is no shared description to find. The start still succeeds,
    // just without a loaded shared object.
    CError* e = ulm::startApplication();
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(ulm::getApplication(), nullptr);
    EXPECT_FALSE(CApplication::isSharedObjectLoaded());
    ulm::stopApplication();
    // The second stop finds no application and does nothing, so the closing line is logged once.
    ulm::stopApplication();
    EXPECT_EQ(ulm::getApplication(), nullptr);
    EXPECT_EQ(count("Finalizing application...", log.lines), "1");
    ulm::CResourceMap::install(&resources);
}

namespace {

std::string g_hookTrace;
// Starts as false, so the check on it also fails if the hook did not run.
bool g_hookSawNoApplication = false;

void firstStartHook()
{
    g_hookTrace += "a";
    g_hookSawNoApplication = ulm::getApplication() == nullptr;
}

void secondStartHook()
{
    g_hookTrace += "b";
}

} // namespace

TEST_F(Application, StartHooksRunFirstInOrderOfRegistration)
{
    g_hookTrace.clear();
    // Hooks outlast a single start, so the list is emptied here and again at the end; otherwise a
    // later test that starts the application would run these too.
    ulm::clearStartHooks();
    EXPECT_FALSE(ulm::addStartHook(nullptr));
    EXPECT_TRUE(ulm::addStartHook(firstStartHook));
    EXPECT_TRUE(ulm::addStartHook(secondStartHook));
    EXPECT_TRUE(ulm::addStartHook(firstStartHook));  // already present: kept once
    CError* e = ulm::startApplication();
    ASSERT_EQ(e, nullptr) << errorText(e);
    // A hook registered twice is reported as added but runs once, so the trace is "ab" and not
    // "aba".
    EXPECT_EQ(g_hookTrace, "ab");
    EXPECT_TRUE(g_hookSawNoApplication) << "hooks run before the application object exists";
    ulm::stopApplication();
    ulm::clearStartHooks();
    ulm::CResourceMap::install(&resources);
}
