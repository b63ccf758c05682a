// The ruler scale's texts through UI parameters: the display conversion of a scale parameter and the value
// texts of a line-count parameter.
#include <gtest/gtest.h>

#include "UI/Controls/CRulerScale.h"
#include "binding_test_support.h"
#include "ruler_test_support.h"

using namespace bindtest;
using namespace rulertest;
using ulm::CRulerScale;
using ulm::CUIParam;

namespace {

struct RulerScaleBinding : BindingFixture
{
    // A UI parameter "ui.c.p" on the gain parameter (plain -12 ... 24).
    CUIParam* gainParam()
    {
        loadWith({Node{"test:bound-object",
                       "c",
                       {},
                       {Node{"ui:ui-param", "p", {{"bridge", "ui.gain-bridge"}, {"group-selector", ""}}}}}});
        return find<CUIParam>("ui.c.p");
    }
};

TEST_F(RulerScaleBinding, ScaleParameterConvertsTheFraction)
{
    CUIParam* p = gainParam();
    ASSERT_NE(p, nullptr);
    CRulerScale scale;
    scale.min = -60;
    scale.max = 6;
    scale.labelFormat = CString("%.1f");
    scale.scaleParam = p;
    // -27 is half way: the gain's display value there is 6.
    EXPECT_EQ(ulm_test::text8(scale.formatValueLabel(-27)), "6.0");
    EXPECT_EQ(ulm_test::text8(scale.formatValueLabel(6)), "24.0");
    EXPECT_EQ(ulm_test::text8(scale.formatValueLabel(-60)), "-12.0");
    // The log flag still chooses the suffix, on the display value.
    scale.labelFormat = CString("%.0f");
    scale.min = 1;
    scale.max = 100;
    scale.isLog = true;
    EXPECT_EQ(ulm_test::text8(scale.formatValueLabel(10)), "6");
}

TEST_F(RulerScaleBinding, LineCountLabelsReadTheParameter)
{
    CUIParam* p = gainParam();
    ASSERT_NE(p, nullptr);
    CRulerScale scale;
    scale.start = 0;
    scale.end = 100;
    scale.min = 0;
    scale.max = 1;
    scale.lineCount = 3;
    scale.visibleLow = 0;
    scale.visibleHigh = 100;
    scale.lineCountParam = p;
    scale.build(false);
    EXPECT_EQ(labelTexts(scale), (std::vector<std::string>{ulm_test::text8(p->getBridge()->getValueText(0, 0, 0.0)),
                                                           ulm_test::text8(p->getBridge()->getValueText(0, 0, 0.5)),
                                                           ulm_test::text8(p->getBridge()->getValueText(0, 0, 1.0))}));
    EXPECT_EQ(labels(scale)[1].text, "6.00");
}

} // namespace
