// Helpers of the interface suites: the interface rows in the class tables, an editor tree loaded from a
// description built in code (a root with its notify server, a bridge owner "ui" delivering on this thread), a
// listener that counts the events it hears, and the log lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Other/CColor.h"
#include "Platform/MainLoop.h"
#include "UI/CUICreators.h"
#include "core/object_test_support.h"
#include "core/xml_test_support.h"

namespace uitest
{

using ulm::CError;
using ulm::CObject;
using ulm::CString;
using xmltest::Node;

using objtest::errorText;
using objtest::str;

// One entry of a colour's ramp, without its alpha.
struct Rgb
{
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline Rgb rampEntry(const ulm::CColor* colour, int i)
{
    const uint8_t* p = colour->ramp() + 4 * i;
    return {p[0], p[1], p[2]};
}

// A dynamic colour of the palette "ui.palette", and the palette with its colour list first.
inline Node colourNode(const char* name, Node::Attrs attrs, std::vector<Node> kids = {})
{
    attrs.emplace_back("palette", "ui.palette");
    return Node{"ui:dynamic-color", name, attrs, kids};
}

inline Node paletteNode(std::vector<Node> kids, const char* colorList = ".color-list")
{
    kids.insert(kids.begin(), Node{"ui:value-list-manual", "color-list"});
    return Node{"ui:dynamic-palette", "palette", {{"color-list", colorList}}, kids};
}

// Keeps the log lines written while alive.
struct LogLines : ulm::CConsole
{
    LogLines() { ulm::CConsole::registerSink(this); }
    ~LogLines() override { ulm::CConsole::registerSink(nullptr); }
    void clear() override { lines.clear(); }
    void print(const char* text) override { lines.emplace_back(text); }
    int count(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l == line;
        return n;
    }
    std::vector<std::string> lines;
};

// "test:ui-bridge": a bridge owner on the thread that creates it; sends from that thread are delivered at once.
class CTestBridge : public ulm::CObjectEventBridgeHandler
{
public:
    struct CDropBridge : ulm::CObjectEventBridge
    {
        CError* postEvent(const ulm::CAttributeMap&) override { return nullptr; }
    };
    static CObject* create() { return new CTestBridge; }
    CTestBridge() { installEventBridge(new CDropBridge); }
};

// "test:ui-listener": listens to the event "event" of the object "sender" (full names) and counts it.
class CTestListener : public CObject
{
public:
    static CObject* create() { return new CTestListener; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CObject::setupClass(record);
        ULM_BIND_EVENT(record, "Test/CTestListener", CTestListener, "heard", onHeard);
    }
    CError* init() override
    {
        if (CError* e = CObject::init())
            return e;
        listenObject(getAttrString("sender"), getAttrString("event"), CString("heard"));
        return nullptr;
    }
    CError* onHeard()
    {
        ++heard;
        return nullptr;
    }
    int heard = 0;
};

// Per suite: the interface and test classes registered. Per test: an empty shared tree, the resources and the
// editor root loaded by load().
class UITree : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        CError* e = ulm::addUICreators();
        ASSERT_EQ(e, nullptr) << errorText(e);
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        static const ulm::CCreatorRow kRows[] = {
            {"test:ui-bridge", &CTestBridge::create, &CObject::setupClass},
            {"test:ui-listener", &CTestListener::create, &CTestListener::setupClass},
            {"", nullptr, nullptr},
        };
        e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << errorText(e);
    }

    static void TearDownTestSuite()
    {
        ulm::CClassRegistry::removeArea(ulm::getUICreatorArea());
        ulm::CClassRegistry::instance().reset();
    }

    UITree()
    {
        CError* e = ulm::CApplication::initSharedObject(CString());
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }

    ~UITree() override
    {
        if (root)
            root->destroy();
        ulm::CApplication::destroySharedObject();
    }

    // Loads kids under the bridge owner "ui" of a new root (the previous one destroyed); the load's error.
    CError* load(std::vector<Node> kids)
    {
        if (root)
            root->destroy();
        root = nullptr;
        resources.blobs["Test.xml"] = xmltest::compile(Node{"", "", {}, {Node{"test:ui-bridge", "ui", {}, kids}}});
        return ulm::CApplication::initRootObject(root, CString("Test.xml"));
    }

    template <class T>
    T* find(const char* path) const
    {
        return root ? dynamic_cast<T*>(root->findObject(CString(path))) : nullptr;
    }

    xmltest::TestResources resources;
    CObject* root = nullptr;
};

// An editor tree with a manual main loop as the current one, for what objects post to it (pump runs it).
class UILoopTree : public UITree
{
public:
    UILoopTree() : loop(std::make_shared<ulm::platform::ManualMainLoop>())
    {
        m_previousLoop = ulm::platform::setCurrentMainLoop(loop);
    }
    ~UILoopTree() override
    {
        if (root)
            root->destroy();
        root = nullptr;
        loop->pump();
        ulm::platform::setCurrentMainLoop(m_previousLoop);
    }

    std::shared_ptr<ulm::platform::ManualMainLoop> loop;

private:
    std::shared_ptr<ulm::platform::MainLoop> m_previousLoop;
};

} // namespace uitest
