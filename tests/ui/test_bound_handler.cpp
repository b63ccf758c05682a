// The parameter-bound mixin on bound controls of the binding fixture: forwarding without declarations, the
// activity and disabled rules of declared mode, the first-match registration, one report per activity flip,
// and a handler that is no object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding_test_support.h"

using namespace bindtest;

namespace {

using Lines = std::vector<std::string>;
using Attrs = Node::Attrs;

Node boundParam(const char* name, const char* bridge, Attrs more = {})
{
    Attrs attrs = {{"bridge", bridge}, {"group-selector", "0"}};
    attrs.insert(attrs.end(), more.begin(), more.end());
    return Node{"ui:ui-param", name, attrs};
}

struct BoundHandler : BindingFixture
{
    CBoundView* control() const { return find<CBoundView>("ui.root.c"); }
};

TEST_F(BoundHandler, WithoutDeclarationsEveryReportIsForwarded)
{
    loadWith({}, {Node{"test:bound-view", "c", {}, {boundParam("p", "ui.gain-bridge"), boundParam("q", "")}}});
    CBoundView* c = control();
    ASSERT_NE(c, nullptr);
    // Every child attached, usability and changes reported as they come (the children initialise one after
    // the other; then the bridge's information and values arrive); the view is never disabled by the handler
    // though "q" stays unusable.
    EXPECT_EQ(c->record, (Lines{"attach p", "deactivated p", "changed p 0 0", "attach q", "changed q 0 0",
                                "activated p", "changed p 0 0", "changed p 0 6"}));
    EXPECT_FALSE(c->isUIParamActive());
    EXPECT_FALSE(c->isDisabled);
}

TEST_F(BoundHandler, DeclaredActivityAndDisabledState)
{
    struct Case
    {
        const char* what;
        Attrs attrs;
        std::vector<Node> params;
        bool active, disabled;
    };
    const Case cases[] = {
        {"required, never registered", {{"declare", ".p .missing"}}, {boundParam("p", "ui.gain-bridge")}, false, true},
        {"absent kept enabled", {{"declare", ".p .missing"}, {"keep-enabled-when-absent", "true"}},
         {boundParam("p", "ui.gain-bridge")}, false, false},
        {"absent allowed", {{"declare", ".p .missing"}, {"allow-absent", "true"}}, {boundParam("p", "ui.gain-bridge")},
         true, false},
        {"required but unusable", {{"declare", ".p .q"}}, {boundParam("p", "ui.gain-bridge"), boundParam("q", "")}, false,
         true},
        {"not required and unusable", {{"declare", ".p ?.q"}}, {boundParam("p", "ui.gain-bridge"), boundParam("q", "")},
         true, false},
        {"configured disabled", {{"declare", ".p"}, {"is-disabled", "true"}}, {boundParam("p", "ui.gain-bridge")}, true,
         true},
    };
    for (const Case& k : cases)
    {
        loadWith({}, {Node{"test:bound-view", "c", k.attrs, k.params}});
        CBoundView* c = control();
        ASSERT_NE(c, nullptr) << k.what;
        EXPECT_EQ(c->isUIParamActive(), k.active) << k.what;
        EXPECT_EQ(c->isDisabled, k.disabled) << k.what;
        // Reports only while active.
        const size_t before = c->record.size();
        CAttributeMap args;
        args.getOrAdd("group").setInt(0);
        args.getOrAdd("element-offset").setInt(2);
        args.getOrAdd("element-count").setInt(1);
        ASSERT_EQ(bridge("gain")->sendEvent(CString("param-change"), args), nullptr);
        const Lines expected = k.active ? Lines{"registered 0 p 2 1"} : Lines{};
        EXPECT_EQ(Lines(c->record.begin() + long(before), c->record.end()), expected) << k.what;
    }
}

TEST_F(BoundHandler, NotRequiredChangesArriveWhileActive)
{
    loadWith({}, {Node{"test:bound-view", "c", {{"declare", ".p ?.q"}},
                   {boundParam("p", "ui.gain-bridge"), boundParam("q", "ui.mode-bridge")}}});
    CBoundView* c = control();
    CParamChangeLog* heard = listen("mode");
    ASSERT_TRUE(c && heard);
    EXPECT_TRUE(c->isUIParamActive());
    c->record.clear();
    const double mode[1] = {2.0};
    bridge("mode")->setElementValue(0, 0, mode);
    // One report for each update of the bridge (its echo, then the audio side's).
    ASSERT_FALSE(heard->events.empty());
    EXPECT_EQ(c->record, Lines(heard->events.size(), "registered 1 q 0 1"));
}

TEST_F(BoundHandler, TwoDeclarationsOfOneObjectOnlyTheFirstHoldsIt)
{
    loadWith({Node{"test:bound-object", "c", {{"declare", ".p ?^c.p ?.other"}}, {boundParam("p", "ui.gain-bridge")}}});
    auto* c = find<CBoundObject>("ui.c");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->findDeclaredUIParam(0), nullptr);
    EXPECT_EQ(c->findDeclaredUIParam(0)->uiParam, find<ulm::CUIParam>("ui.c.p"));
    EXPECT_EQ(c->findDeclaredUIParam(1)->uiParam, nullptr);
    EXPECT_EQ(c->findDeclaredUIParam(2)->uiParam, nullptr);
    EXPECT_TRUE(c->isUIParamActive());

    // A UI parameter destroyed alone leaves its declaration empty, not dangling.
    find("ui.c.p")->destroy();
    EXPECT_EQ(c->findDeclaredUIParam(0)->uiParam, nullptr);
    ASSERT_EQ(c->checkUIParamActivity(), nullptr);
    EXPECT_FALSE(c->isUIParamActive());
}

TEST_F(BoundHandler, ActivityFlipsAreReportedOnce)
{
    loadWith({Node{"test:bound-object", "c", {{"declare", ".p"}}, {boundParam("p", "ui.gain-bridge")}}});
    auto* c = find<CBoundObject>("ui.c");
    auto* p = find<ulm::CUIParam>("ui.c.p");
    ASSERT_TRUE(c && p);
    const auto flips = [c] {
        Lines out;
        for (const std::string& line : c->record)
            if (line.rfind("activity", 0) == 0) out.push_back(line);
        return out;
    };
    // Usable once the bridge's information arrived.
    EXPECT_EQ(flips(), (Lines{"activity 1"}));
    ASSERT_EQ(c->checkUIParamActivity(), nullptr);
    EXPECT_EQ(p->setAttr(CString("bridge"), CString(""), true), nullptr);
    ASSERT_EQ(c->checkUIParamActivity(), nullptr);
    EXPECT_EQ(p->setAttr(CString("bridge"), CString("ui.mix-bridge"), true), nullptr);
    EXPECT_EQ(flips(), (Lines{"activity 1", "activity 0", "activity 1"}));
    // A negative element makes it unusable at its next refresh, which the check itself runs.
    EXPECT_EQ(p->setAttr(CString("element"), CString("-1"), true), nullptr);
    EXPECT_EQ(flips(), (Lines{"activity 1", "activity 0", "activity 1", "activity 0"}));
}

TEST_F(BoundHandler, ChangeErrorsAreReturnedAndAHandlerMustBeAnObject)
{
    // A failing first report fails the control's creation.
    EXPECT_NE(loadError({Node{"test:bound-object", "c", {{"fail-change", "true"}}, {boundParam("p", "ui.gain-bridge")}}})
                  .find("Failed."),
              std::string::npos);
    loadWith({Node{"test:bound-object", "c", {}, {boundParam("p", "ui.gain-bridge")}}});
    auto* p = find<ulm::CUIParam>("ui.c.p");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(find("ui.c")->setAttr(CString("fail-change"), CString("true"), true), nullptr);
    CError* e = p->setAttr(CString("element"), CString("3"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(ulm_test::text8(CError::getText(e)).find("Failed."), std::string::npos);
    CError::release(e);

    struct Detached : ulm::CUIParamUpdateHandler
    {
    } handler;
    handler.declareUIParam(CString(".p"), true);
    e = handler.registerUIParam(p);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(ulm_test::text8(CError::getText(e)).find("Not an object."), std::string::npos);
    CError::release(e);
}

} // namespace
