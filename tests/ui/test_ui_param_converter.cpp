// The UI parameter converter on the binding fixture: integer and number mode with the increment, negative
// results left out on request, the changed element's value, and a target that does not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CUIParamConverter.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CUIParam;

namespace {

// Builds a converter whose nested UI parameter is bound to group 0 of the gain bridge. The tests
// set a value on that parameter and read the result from the attribute named by "attr" on the
// target object.
Node converterNode(Node::Attrs attrs, const char* element = "0")
{
    return Node{"ui:ui-param-converter", "cvt", attrs,
                {Node{"ui:ui-param", "ui-param",
                      {{"bridge", "ui.gain-bridge"}, {"group-selector", "0"}, {"element", element}}}}};
}

struct Converter : BindingFixture
{
    CObject* sink() const { return find("ui.sink"); }
    std::string out() const { return ulm_test::text8(sink()->getAttrString("out")); }
    // Goes through the converter's own nested parameter, which is dereferenced unchecked, so a
    // tree must be loaded first. The offset selects the element to change.
    void setGain(double plain, int32_t offset = 0)
    {
        ulm::SElementValues v;
        v[0] = plain;
        find<CUIParam>("ui.cvt.ui-param")->setValue(offset, -1, v);
    }
};

TEST_F(Converter, WritesTheValuePlusTheIncrement)
{
    struct Case
    {
        const char* what;
        const char* integer;
        const char* ignoreNegative;
        const char* incr;
        double value;
        const char* written; // null: nothing written
    };
    // The negative check applies to the result, not the input: -1.4 with increment 2 is written as
    // 1 although negatives are ignored. In number mode the flag has no effect, so -0.6 is still
    // written.
    const Case cases[] = {
        {"integer, rounded up", "true", "false", "0", 0.6, "1"},
        {"integer, rounded down", "true", "false", "0", -0.6, "-1"},
        {"integer, negative ignored", "true", "true", "0", -0.6, nullptr},
        {"integer, halves away from zero", "true", "false", "0", -2.5, "-3"},
        {"integer with an increment", "true", "true", "2", -1.4, "1"},
        {"number with an increment", "false", "false", "0.5", 2.0, "2.5"},
        {"number, negative kept", "false", "true", "0", -0.6, "-0.6"},
    };
    for (const Case& k : cases)
    {
        loadWith({Node{"core:object", "sink"},
                  converterNode({{"target", "ui.sink"},
                             {"attr", "out"},
                             {"incr", k.incr},
                             {"is-integer", k.integer},
                             {"is-ignore-negative", k.ignoreNegative}})});
        ASSERT_NE(find("ui.cvt"), nullptr) << k.what;
        // Loading can already write a first result, so the marker goes in after the load and
        // before the change; otherwise "nothing written" could not be told from that earlier
        // write.
        ASSERT_EQ(sink()->setAttr(CString("out"), CString("unset"), true), nullptr);
        setGain(k.value);
        // Compared as numbers, so the test does not depend on how many decimals the attribute's
        // text carries.
        if (k.written)
            EXPECT_EQ(sink()->getAttrDouble("out"), std::stod(k.written)) << k.what << ": " << out();
        else
            EXPECT_EQ(out(), "unset") << k.what;
    }
}

TEST_F(Converter, WritesTheChangedElementAndFollowsTheTargetAttribute)
{
    loadWith({Node{"core:object", "sink"},
              converterNode({{"target", "ui.sink"}, {"attr", "out"}, {"incr", "0"}, {"is-integer", "true"}})});
    // The first report at load wrote element 0 of group 0.
    EXPECT_EQ(out(), "1");
    // Element 3 changes while the parameter stands on element 0, so 7 shows that the changed
    // element's value is written, not element 0's.
    setGain(7.0, 3);
    EXPECT_EQ(out(), "7");
    // The new name takes effect at the next write, and the old attribute keeps its 7.
    ASSERT_EQ(find("ui.cvt")->setAttr(CString("attr"), CString("other"), true), nullptr);
    setGain(9.0, 2);
    EXPECT_EQ(ulm_test::text8(sink()->getAttrString("other")), "9");
    EXPECT_EQ(out(), "7");
}

TEST_F(Converter, MissingTargetReturnsTheLookupError)
{
    const std::string error =
        loadError({converterNode({{"target", "ui.nothing"}, {"attr", "out"}, {"incr", "0"}, {"is-integer", "true"}})});
    // The error must name both the failing attribute and the converter.
    EXPECT_NE(error.find("'target'"), std::string::npos) << error;
    EXPECT_NE(error.find("UI/CUIParamConverter"), std::string::npos) << error;
}

} // namespace
