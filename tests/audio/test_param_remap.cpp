// "audio:param-remap" and "audio:param-shared-storage": pairs and checks read from their attributes and
// "content" children.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamRemapDef.h"
#include "param_filter_support.h"

using namespace filtertest;
using ulm::CAudioParamRemapDef;
using ulm::CAudioParamSharedStorage;
using ulm::CObject;

namespace {

using ParamRemap = SharedDataTree;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One case: what the remap is given, then the first line of the expected error ("" for success)
// and the pairs expected in order. A null orig or target leaves that attribute unset, while ""
// sets it to an empty text.
struct Remap
{
    const char* orig;
    const char* target;
    std::vector<const char*> contents;
    std::string error;
    Pairs pairs;
};

// Builds the remap below the shared root with its "content" children, then runs its initChilds.
void check(const Remap& c)
{
    CObject* root = CObject::getSharedRoot();
    CObject* made = nullptr;
    ASSERT_EQ(message(root->addChild(made, CString("audio:param-remap"), CString("remap"), false)), "");
    auto* remap = dynamic_cast<CAudioParamRemapDef*>(made);
    ASSERT_NE(remap, nullptr);
    if (c.orig)
    {
        EXPECT_EQ(message(remap->setAttr(CString("orig"), CString(c.orig), true)), "");
    }
    if (c.target)
    {
        EXPECT_EQ(message(remap->setAttr(CString("new"), CString(c.target), true)), "");
    }
    // Each text gets its own child, and all must exist before initChilds runs, since that is where
    // the pairs are read.
    for (const char* value : c.contents)
    {
        CObject* content = nullptr;
        ASSERT_EQ(message(remap->addChild(content, CString("content"), CString("content"), false)), "");
        EXPECT_EQ(message(content->setAttrLiteral(CString("value"), CString(value), true)), "");
    }
    // The pairs are compared after a failure too, because those read before the faulty text stay
    // in the list.
    EXPECT_EQ(message(remap->initChilds()), c.error);
    Pairs pairs;
    for (const ulm::SAudioParamRemap* r : remap->getRemaps())
        pairs.emplace_back(text8(r->name), text8(r->target));
    EXPECT_EQ(pairs, c.pairs);
    // Every case adds its object under the same name below the one shared root, so it is removed
    // before the next case.
    remap->destroy();
}

TEST_F(ParamRemap, Pairs)
{
    // The attribute pair comes first and keeps its spaces: " m " and "n" remain as a pair although
    // "a=b=c" then fails. An empty orig gives no pair, so "^x" alone ends in "No remappings
    // defined." Within a content text, a semicolon may end the text, but "a=b; " fails on the
    // trailing space after keeping a to b. Spaces around "=" work with semicolons between pairs,
    // yet "a = b c = d" is refused with nothing kept. An empty content text adds nothing and is no
    // error.
    const Remap cases[] = {
        {"mode", "^oversampling", {}, "", {{"mode", "^oversampling"}}},
        {"", "", {"group-solo = ^io-params.channel-group-solo;"}, "",
         {{"group-solo", "^io-params.channel-group-solo"}}},
        {nullptr, nullptr, {"threshold=^comp-params.threshold ratio=^comp-params.ratio"}, "",
         {{"threshold", "^comp-params.threshold"}, {"ratio", "^comp-params.ratio"}}},
        {nullptr, nullptr, {"a = b c = d"}, "Invalid remapping string 'a = b c = d' defined.", {}},
        {nullptr, nullptr, {"a=b; "}, "Invalid remapping string 'a=b; ' defined.", {{"a", "b"}}},
        {nullptr, nullptr, {"\ta =b\n;c= d", "", "e=f"}, "", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"", "^x", {}, "No remappings defined.", {}},
        {" m ", "n", {"a=b=c"}, "Invalid remapping string 'a=b=c' defined.", {{" m ", "n"}}},
    };
    for (const Remap& c : cases)
    {
        SCOPED_TRACE(c.error);
        check(c);
    }
}

TEST_F(ParamRemap, SharedStorage)
{
    // A row expects either an empty error and the scope its storage type selects, or an error and
    // a null scope.
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> attributes;
        std::string error;
        ulm::CAppData* scope;
    };
    // Each failing row has a single thing wrong, so its message can only come from that. The
    // storage type is matched by case, so "Local" is refused, and a missing one is reported as "".
    // A data name such as "../prefs" gets the same error as a missing one.
    const Case cases[] = {
        {{{"param", "meter-rmstime"}, {"data-name", "integration-time"}, {"storage-type", "local"}}, "",
         ulm::CAppData::getLocal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "group"}}, "", ulm::CAppData::getGroup()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "global"}}, "", ulm::CAppData::getGlobal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "Local"}}, "Invalid storage type \"Local\" specified.",
         nullptr},
        {{{"param", "p"}, {"data-name", "d"}}, "Invalid storage type \"\" specified.", nullptr},
        {{{"data-name", "d"}, {"storage-type", "local"}}, "Invalid parameter name specified.", nullptr},
        {{{"param", "p"}, {"storage-type", "local"}}, "Invalid shared data name specified.", nullptr},
        {{{"param", "p"}, {"data-name", "../prefs"}, {"storage-type", "local"}}, "Invalid shared data name specified.",
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        CAudioParamSharedStorage* storage = nullptr;
        // The object is asked for only when success is expected, so storage stays null in the
        // failing rows and the loop moves on after the message check.
        EXPECT_EQ(message(ConverterTree::make<CAudioParamSharedStorage>("audio:param-shared-storage", c.attributes,
                                                                         c.error.empty() ? &storage : nullptr)),
                  c.error);
        if (!storage) continue;
        EXPECT_EQ(storage->getScope(), c.scope);
        // These checks read the attributes by position, so a row that succeeds must list "param"
        // first and "data-name" second.
        EXPECT_EQ(text8(storage->getParamName()), c.attributes[0].second);
        EXPECT_EQ(text8(storage->getDataName()), c.attributes[1].second);
        storage->destroy();
    }
}

} // namespace
