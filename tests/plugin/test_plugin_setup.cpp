// The plug-in core's set-up: init's attribute checks, retried and partial inits, editor size, host-parameter
// map and edit gestures, and the callbacks that wait for activation.
#include "plugin_test_support.h"

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CError.h"

using namespace plugtest;

// The product hooks, as the suite's own: creation fails on request (the core logs and drops the error).
namespace {
// These counters run on through all tests in the program, so a test has to compare them with a
// snapshot of its own and never with fixed numbers.
int g_created = 0;
int g_destroyed = 0;
bool g_failCreate = false;
} // namespace

namespace ulm {
CError* onPluginCreate()
{
    ++g_created;
    return g_failCreate ? ULM_ERROR(nullptr, "test", emptyString(), "creation hook refused") : nullptr;
}
void onPluginDestroy()
{
    ++g_destroyed;
}
} // namespace ulm

namespace {

struct InitCase
{
    const char* attribute;
    const char* value;
    const char* error; // a text the error must hold; null for success
};

} // namespace

TEST_F(PluginSuite, InitChecksEveryProjectAttribute)
{
    // The numeric limits are tested on both sides: 0 and 17 channels are refused, 1 and 16
    // accepted. The version part 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to
    // 32 bits before the range check.
    const InitCase cases[] = {
        {"plugin-intchannel-count", "0", "Invalid 'plugin-intchannel-count' attribute value."},
        {"plugin-intchannel-count", "17", "Invalid 'plugin-intchannel-count' attribute value."},
        {"plugin-intchannel-count", "1", nullptr},
        {"plugin-intchannel-count", "16", nullptr},
        {"plugin-group-count", "0", "Invalid 'plugin-group-count' attribute value."},
        {"plugin-group-count", "9", "Invalid 'plugin-group-count' attribute value."},
        {"plugin-group-count", "1", nullptr},
        {"plugin-group-count", "8", nullptr},
        {"plugin-code", "abc", "Invalid plug-in code in string 'abc'."},
        {"plugin-code", "abcde", "Invalid plug-in code in string 'abcde'."},
        {"app-version", "3", "Invalid version specification in string '3'."},
        {"app-version", "1.2.3.4", "Invalid version specification in string '1.2.3.4'."},
        {"app-version", "3.x", "Invalid version specification in string '3.x'."},
        {"app-version", "-1.2", "Invalid version specification in string '-1.2'."},
        {"app-version", "1.4294967297", "Invalid version specification in string '1.4294967297'."},
        {"app-name", "", "Plug-in name is empty."},
        {"app-vendor", "", "Vendor name is empty."},
    };
    for (const InitCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.value);
        setProject(c.attribute, c.value);
        // The core is built directly because the error from init is itself the result under test.
        TestCore core;
        CError* e = core.init();
        if (c.error)
            EXPECT_NE(errorText(e).find(c.error), std::string::npos);
        else
            EXPECT_EQ(e, nullptr) << errorText(e);
        // Puts the project attributes back, so that one case's bad value cannot cause the error or
        // the failure of the next.
        TearDown();
    }
}

TEST_F(PluginSuite, InitParsesCodeVersionAndTail)
{
    // An empty part between dots is skipped: "3..6" reads as 3 and 6, with the patch number left
    // at 0, just like "3.6".
    struct
    {
        const char* version;
        int32_t major, minor, patch;
    } versions[] = {{"3.6", 3, 6, 0}, {"1.2.3", 1, 2, 3}, {"3..6", 3, 6, 0}};
    for (const auto& v : versions)
    {
        setProject("app-version", v.version);
        auto core = makeCore(false);
        EXPECT_EQ(core->getVersionMajor(), v.major) << v.version;
        EXPECT_EQ(core->getVersionMinor(), v.minor) << v.version;
        EXPECT_EQ(core->getVersionPatch(), v.patch) << v.version;
        TearDown();
    }
    // A tail that is not a number does not fail init but falls back to 0.4 seconds.
    const std::pair<const char*, double> tails[] = {{"", 0.0}, {"0.25", 0.25}, {"junk", 0.4}};
    for (const auto& [text, seconds] : tails)
    {
        setProject("plugin-tail", text);
        EXPECT_EQ(makeCore(false)->getTailLength(), seconds) << text;
        TearDown();
    }
    setProject("plugin-code", "abcd");
    // The first character goes into the highest byte: 'a' is 0x61, 'd' is 0x64 in the lowest.
    EXPECT_EQ(makeCore(false)->getPluginCode(), 0x61626364u);
}

// Leaks show under the sanitizer build: a failed init leaves a partial instance for the destructor or for the
// retry, which destroys it first.
TEST_F(PluginSuite, PartialAndRetriedInitsReleaseWhatTheyBuilt)
{
    {
        // The bad group count stays in force after this scope, so the first init of the second
        // core fails on it too.
        setProject("plugin-group-count", "0");
        TestCore core;
        EXPECT_NE(errorText(core.init()), "");
        EXPECT_NE(core.getRootObject(), nullptr); // the tree was built before the failing step
    }
    TestCore core;
    EXPECT_NE(errorText(core.init()), "");
    // With the attribute restored, the second init on the same object can succeed. It has to clear
    // away the half-built tree first.
    TearDown();
    CError* e = core.init();
    ASSERT_EQ(e, nullptr) << errorText(e);
    core.activate();
    EXPECT_TRUE(core.isActive());
    EXPECT_EQ(core.getMainProcess() != nullptr && core.getOutputModule() != nullptr, true);
}

TEST_F(PluginSuite, EditorSizeFollowsScaleAndMinimum)
{
    // Before activation "main-window-size" has no declaration yet: the default units.
    setShared(ulm::CAppData::getLocal(), "ui-scale", "1.0");
    auto idle = makeCore(false);
    EXPECT_EQ(idle->getEditorWidth(), 400);
    EXPECT_EQ(idle->getEditorHeight(), 300);
    // Without a declared size parameter there is nothing to apply, and the call says so by
    // returning false.
    EXPECT_FALSE(idle->applyWindowSizeParam());

    // The declared size is 720 by 420 units: a scale of 1.5 gives 1080 by 630, and an unreadable
    // scale counts as 1. A minimum of 800 by 500 raises both sides, but has no effect once either
    // of its values is zero.
    struct
    {
        const char* scale;
        const char* minWidth;
        const char* minHeight;
        int32_t width, height;
        bool hasMinimum;
    } cases[] = {
        {"1.5", "300", "200", 1080, 630, true},
        {"junk", "300", "200", 720, 420, true},
        {"9", "0", "0", 2880, 1680, false},      // clamped to 4
        {"1.0", "800", "500", 800, 500, true},
        {"1.0", "0", "500", 720, 420, false},    // one zero disables both
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scale);
        setShared(ulm::CAppData::getLocal(), "ui-scale", c.scale);
        setProject("min-window-width", c.minWidth);
        setProject("min-window-height", c.minHeight);
        auto core = makeCore();
        core->updateEditorSize();
        EXPECT_EQ(core->getEditorWidth(), c.width);
        EXPECT_EQ(core->getEditorHeight(), c.height);
        // The -1 values show whether the call wrote its outputs. Without a minimum the width must
        // come back untouched.
        int32_t w = -1, h = -1;
        EXPECT_EQ(core->getMinEditorSize(&w, &h), c.hasMinimum);
        if (!c.hasMinimum)
        {
            EXPECT_EQ(w, -1);
        }
        TearDown();
    }
    // The scale sits in a shared store outside the core, so it is set back by hand for the tests
    // that run later.
    setShared(ulm::CAppData::getLocal(), "ui-scale", "1.0");
}

TEST_F(PluginSuite, WindowSizeReachesTheHostOnlyWhenActive)
{
    setShared(ulm::CAppData::getLocal(), "ui-scale", "1.5");
    auto core = makeCore(false);
    ulm::CAudioParam* size = core->getParamCollector()->findParam(CString("plugin.modMain.main-window-size"));
    core->getParamCollector()->activateSharedParams(); // declares the parameter without activating the core
    // These are units, not pixels: 800 at a scale of 1.5 makes the editor 1200 wide. The core's
    // own size follows at once even though the host is not called.
    const double units[2] = {800, 500};
    ulm::SAudioParamChange change;
    change.elementCount = 2;
    change.values = units;
    size->setValues(change);
    EXPECT_TRUE(core->calls.empty());
    EXPECT_EQ(core->getEditorWidth(), 1200);

    core->activate();
    core->setEditorSize(1500, 900); // the host's resize: stored back in units, no request back to the host
    EXPECT_TRUE(core->calls.empty());
    // 1500 / 1.5 = 1000 and 900 / 1.5 = 600, so the stored size does not depend on the scale.
    EXPECT_EQ(size->values().findElement(0, 0)[0], 1000.0);
    EXPECT_EQ(size->values().findElement(0, 1)[0], 600.0);
    const double other[2] = {640, 400};
    change.values = other;
    size->setValues(change);
    // 640 * 1.5 = 960 and 400 * 1.5 = 600. The list was empty until now, so this also proves that
    // one change makes exactly one request.
    EXPECT_EQ(core->calls, std::vector<std::string>{"resize 960x600"});
    setShared(ulm::CAppData::getLocal(), "ui-scale", "1.0");
}

TEST_F(PluginSuite, HostParametersMapAndEditGestures)
{
    auto idle = makeCore(false);
    ulm::CAudioParam* gain = idle->getParamCollector()->findParam(CString("plugin.modMain.gain"));
    EXPECT_EQ(idle->findHostIndex(gain, 0, 0), 2); // the later duplicate wins
    EXPECT_EQ(idle->findHostIndex(gain, 1, 0), 1);
    EXPECT_EQ(idle->findHostIndex(gain, 0, 1), -1);
    idle->beginParamEdit(gain, 0, 0);
    EXPECT_TRUE(idle->calls.empty()); // nothing before activation

    auto core = makeCore();
    // The parameter is looked up again because each core has its own collector; the earlier
    // pointer belongs to the idle core.
    gain = core->getParamCollector()->findParam(CString("plugin.modMain.gain"));
    core->beginParamEdit(gain, 1, 0);
    core->endParamEdit(gain, 1, 0);
    core->beginParamEdit(gain, 3, 0);
    core->beginParamEdit(core->getParamCollector()->findParam(CString("plugin.modMain.trim")), 0, 0);
    // Gestures on group 3 and on "trim" have no host index, so they are dropped without a call to
    // the host.
    EXPECT_EQ(core->calls, (std::vector<std::string>{"begin 1", "end 1"}));
}

TEST_F(PluginSuite, ProductHooksRunOnceAndACreationErrorIsOnlyLogged)
{
    const int created = g_created, destroyed = g_destroyed;
    g_failCreate = true;
    {
        // The inner scope destroys the core before the counters are read, so the destroy hook has
        // run by then.
        auto core = makeCore();
        EXPECT_TRUE(core->isActive());
    }
    // The flag is shared by the whole program; left set, it would make the creation hook fail for
    // every later core.
    g_failCreate = false;
    EXPECT_EQ(g_created, created + 1);
    // The destroy hook runs even though the creation hook returned an error, so it must cope with
    // a creation that did not finish.
    EXPECT_EQ(g_destroyed, destroyed + 1);
}
