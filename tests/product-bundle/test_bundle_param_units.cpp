// The units --param reads after the product's numbers: the one a parameter publishes, or the host's own for a
// parameter whose number the plug-in writes bare (the threshold, in dB). A value with its unit renders as the
// bare number; another unit is refused, naming the one taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "ParamUnits.h"
#include "Vst3Host.h"
#include "bundle_host.h"
#include "core/test_support.h"
#include "vst3/vst3_test_support.h"

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using ulm::test::bytesOf;
using ulm::test::host;
using ulm::test::shellQuoted;

TEST(ProductParamUnits, AValueWithItsUnitRendersAsTheBareNumber)
{
    ulm_test::TempFolder folder;
    const std::string render = "render " + shellQuoted(ULM_PRODUCT_BUNDLE) + " --gen noise:0.2:2:1000:-6 ";
    auto rendered = [&](const std::string& param, const std::string& name)
    {
        int status = -1;
        const std::string text = host(render + shellQuoted(folder / name) + " --param AGain=Off" +
                                          (param.empty() ? "" : " --param " + shellQuoted(param)),
                                      status);
        EXPECT_EQ(status, 0) << param << "\n" << text;
        EXPECT_EQ(text.find("vst3host:"), std::string::npos) << param << "\n" << text;
        return bytesOf(folder / name);
    };
    const std::string thresh = rendered("Thresh=-30", "t.wav"), gain = rendered("OGain=6", "g.wav");
    ASSERT_NE(thresh, rendered("", "default.wav")) << "the threshold changes nothing";
    const std::pair<const char*, const std::string*> same[] = {
        {"Thresh=-30dB", &thresh},   {"Thresh=-30 dB", &thresh}, {"Thresh=-30DB", &thresh},
        {"Thresh= -30db ", &thresh}, {"OGain=6dB", &gain},       {"OGain=6 dB", &gain},
    };
    for (const auto& [value, as] : same)
        EXPECT_TRUE(rendered(value, "x.wav") == *as) << value;
}

TEST(ProductParamUnits, AnotherUnitIsRefusedNamingTheOneTaken)
{
    ulm_test::TempFolder folder;
    const std::string render = "render " + shellQuoted(ULM_PRODUCT_BUNDLE) + " --gen noise:0.05:2 " +
                               shellQuoted(folder / "x.wav") + " --param ";
    const std::pair<const char*, const char*> cases[] = {
        {"Thresh=-30Hz",
         "vst3host: parameter 'Thresh' does not take the value '-30Hz': it takes -60.0 dB to 12.0 dB, "
         "its number written bare or in dB\n"},
        {"Thresh=-30 ms", "it takes -60.0 dB to 12.0 dB, its number written bare or in dB\n"},
        {"Thresh=-30dBs", "it takes -60.0 dB to 12.0 dB, its number written bare or in dB\n"},
        {"OGain=6Hz",
         "vst3host: parameter 'OGain' does not take the value '6Hz': it takes -24.0 dB to 24.0 dB, its "
         "number written bare or in dB\n"},
        // The unit alone is no value; a parameter without a unit takes none.
        {"Thresh=dB", "' does not take the value 'dB': it takes -60.0 dB to 12.0 dB\n"},
        {"Ratio=4dB",
         "' does not take the value '4dB': it takes 1.00:1 to 6.00:1, its number written without a "
         "unit\n"},
    };
    for (const auto& [value, message] : cases)
    {
        int status = -1;
        const std::string text = host(render + shellQuoted(value), status);
        EXPECT_EQ(status, 2) << value << "\n" << text;
        EXPECT_NE(text.find(message), std::string::npos) << value << "\n" << text;
        EXPECT_FALSE(std::filesystem::exists(folder / "x.wav")) << value;
    }
    // A number with its unit beyond the range is said with the unit.
    int status = -1;
    const std::string text = host(render + "Thresh=-500dB", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(
        text.find(
            "vst3host: warning: Thresh=-500dB lies beyond the range of Thresh: the plug-in took -60.0 dB "
            "(its range is -60.0 dB to 12.0 dB)\n"),
        std::string::npos)
        << text;
}

// info shows the units as the plug-in publishes them, and the one --param reads besides where it publishes
// none.
TEST(ProductParamUnits, InfoSaysTheUnitParamReadsBesideThePublishedOne)
{
    int status = -1;
    const std::string text = host("info " + shellQuoted(ULM_PRODUCT_BUNDLE), status);
    ASSERT_EQ(status, 0) << text;
    EXPECT_TRUE(
        std::regex_search(text, std::regex("title \"Thresh\" units \"\" [^\n]*; --param reads dB after its "
                                           "number\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("title \"OGain\" units \"dB\" [^\n;]*\n"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("title \"Ratio\" units \"\" [^\n;]*\n"))) << text;
}

// Every unit the host's table adds belongs to a parameter of the product that publishes none, takes bare
// numbers, and whose range the product's own description gives in that unit; the unit is spelt as the plug-in
// spells it where it publishes it.
TEST(ProductParamUnits, TheHostsUnitsAgreeWithTheProductsDeclarations)
{
    std::string error;
    std::unique_ptr<ulm::vst3host::Module> module = ulm::vst3host::Module::load(ULM_PRODUCT_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    std::unique_ptr<ulm::vst3host::Instance> instance =
        ulm::vst3host::Instance::create(*module, module->firstEffectClass(), error);
    ASSERT_TRUE(instance) << error;
    IEditController* ctl = instance->controller();
    std::ifstream in(ULM_SHARED_DATA);
    const std::string description((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(description.empty());

    std::set<std::string> published;
    for (int32 i = 0; i < ctl->getParameterCount(); ++i)
    {
        ParameterInfo p{};
        if (ctl->getParameterInfo(i, p) == kResultOk) published.insert(ulm::vst3host::toUtf8(p.units, 128));
    }
    for (const ulm::vst3host::ImpliedUnit& u : ulm::vst3host::kImpliedUnits)
    {
        const std::string title(u.title), unit(u.unit);
        SCOPED_TRACE(title);
        EXPECT_EQ(u.classId, instance->classId());
        ParameterInfo p{};
        ASSERT_TRUE(instance->findParameter(title, p));
        EXPECT_EQ(ulm::vst3host::toUtf8(p.units, 128), "");
        EXPECT_EQ(p.stepCount, 0);
        EXPECT_TRUE(published.count(unit)) << unit << " is no unit the plug-in publishes";
        // The ends as the plug-in writes them, and as its description says them: "<name> from A to B <unit>".
        String128 low{}, high{};
        ctl->getParamStringByValue(p.id, 0.0, low);
        ctl->getParamStringByValue(p.id, 1.0, high);
        std::smatch param, name, range;
        ASSERT_TRUE(std::regex_search(
            description, param, std::regex("ext-name=\"" + title + "\" param-name=\"[^\"]*\\.([^\".]+)\"")));
        ASSERT_TRUE(std::regex_search(
            description, name,
            std::regex("<audio:param name=\"" + param[1].str() + "\" visual-name=\"([^\"]+)\"")));
        ASSERT_TRUE(
            std::regex_search(description, range,
                              std::regex(name[1].str() + " from ([-+0-9.]+) to ([-+0-9.]+) " + unit + "\\b")))
            << name[1];
        EXPECT_EQ(std::strtod(range[1].str().c_str(), nullptr),
                  std::strtod(ulm::vst3host::toUtf8(low, 128).c_str(), nullptr));
        EXPECT_EQ(std::strtod(range[2].str().c_str(), nullptr),
                  std::strtod(ulm::vst3host::toUtf8(high, 128).c_str(), nullptr));
    }
}

} // namespace
