// The installed form of the product through the command-line host, one process per step as a user runs it:
// "info" shows the class, category, seven host parameters and six programs, and the latency and tail with their
// rate; a state saved by one run and loaded by the next, with no call back into the host from inside its calls,
// renders the same bytes; the demo renders with the levels
// printed; values typed for --param are read as the plug-in writes them or refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <tuple>

#include "AudioFile.h"
#include "bundle_host.h"
#include "core/test_support.h"
#include "vst3/vst3_test_support.h"

namespace
{

using ulm::test::bytesOf;
using ulm::test::host;
using ulm::test::runCommand;
using ulm::test::shellQuoted;

TEST(ProductBundleHost, InfoShowsTheClassParametersAndPrograms)
{
    int status = -1;
    const std::string text = host("info " + shellQuoted(ULM_PRODUCT_BUNDLE), status);
    ASSERT_EQ(status, 0) << text;
    for (const char* line : {"cid 842459ECB9034A7F8A686C5F8ECD232C", "sub-categories \"Fx|Dynamics\"",
                             "title \"Bypass\"", "title \"Oversmp\"", "title \"Thresh\"", "title \"Ratio\"",
                             "title \"AGain\"", "title \"OGain\"", "title \"OGainA\"", "title \"Program\"",
                             "programs 6", "program: 0 \"Default\"", "latency: 1025 samples at 44100 Hz\n",
                             "tail: 17640 samples at 44100 Hz\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Latency and tail are samples of a rate: info sets up processing at the one asked for and says which.
TEST(ProductBundleHost, InfoGivesLatencyAndTailAtTheRateAsked)
{
    for (const auto& [rate, latency, tail] : {std::tuple{48000, 1064, 19200}, std::tuple{96000, 1544, 38400}})
    {
        int status = -1;
        const std::string text =
            host("info " + shellQuoted(ULM_PRODUCT_BUNDLE) + " --rate " + std::to_string(rate), status);
        ASSERT_EQ(status, 0) << text;
        const std::string at = " samples at " + std::to_string(rate) + " Hz\n";
        EXPECT_NE(text.find("latency: " + std::to_string(latency) + at), std::string::npos) << text;
        EXPECT_NE(text.find("tail: " + std::to_string(tail) + at), std::string::npos) << text;
    }
}

// What a user types for --param reaches the plug-in's own text reading: a value it cannot read is refused with
// the range the parameter takes (never rendered with the default), and the unit after a number is read.
TEST(ProductBundleHost, ParamValuesAreReadOrRefused)
{
    ulm_test::TempFolder folder;
    const std::string bundle = shellQuoted(ULM_PRODUCT_BUNDLE);
    const std::string render = "render " + bundle + " --gen noise:0.2:2:1000:-6 ";
    int status = -1;
    for (const char* value : {"Thresh=abc", "Ratio=xyz", "AGain=zz", "Bypass=yes", "Oversmp=3X", "OGain=6dBs",
                              "OGainA=loud", "Ratio=-1", "Ratio=-20", "Ratio=1:-0",
                              "Oversmp=3", "Oversmp=5", "Oversmp=-1", "Oversmp=9",
                              "AGain=0.7"})
    {
        const std::string text =
            host(render + shellQuoted(folder / "x.wav") + " --param " + shellQuoted(value), status);
        EXPECT_EQ(status, 2) << value << "\n" << text;
        EXPECT_NE(text.find("does not take the value"), std::string::npos) << value << "\n" << text;
        EXPECT_FALSE(std::filesystem::exists(folder / "x.wav")) << value;
    }
    std::string text = host(render + shellQuoted(folder / "x.wav") + " --param Thresh=abc", status);
    EXPECT_NE(text.find("it takes -60.0 dB to 12.0 dB"), std::string::npos) << text;
    text = host(render + shellQuoted(folder / "x.wav") + " --param OGain=loud", status);
    EXPECT_NE(text.find("it takes -24.0 dB to 24.0 dB"), std::string::npos) << text;
    text = host(render + shellQuoted(folder / "x.wav") + " --param Ratio=-20", status);
    EXPECT_NE(text.find("it takes 1.00:1 to 6.00:1"), std::string::npos) << text;
    // A ratio's terms are amounts of level: a negative one is no ratio.
    text = host(render + shellQuoted(folder / "x.wav") + " --param Ratio=1:-0", status);
    EXPECT_NE(text.find("' does not take the value '1:-0': it takes 1.00:1 to 6.00:1\n"), std::string::npos) << text;
    // A list's number that is none of its entries is refused with the entries, never taken as a place in it.
    for (const char* value : {"Oversmp=3X", "Oversmp=5"})
    {
        text = host(render + shellQuoted(folder / "x.wav") + " --param " + value, status);
        EXPECT_NE(text.find("' does not take the value '" + std::string(value + 8) + "': it takes Auto, 1X, 2X, 4X or "
                            "8X\n"),
                  std::string::npos)
            << text;
    }
    // The program is chosen by number, not text.
    for (const char* value : {"Program=Default", "Program=1", "Program=0"})
    {
        text = host(render + shellQuoted(folder / "x.wav") + " --param " + value, status);
        EXPECT_EQ(status, 2) << value << "\n" << text;
        EXPECT_NE(text.find("takes no text: choose a program with --program N (0 to 5)"), std::string::npos)
            << value << "\n" << text;
    }
    // A list's number is the entry whose text it is (4 is 4X); a list of words takes its entry's place, one
    // past either end clamped into the list: the last entry, or the first; a ratio's empty pieces are skipped.
    for (const auto& [typed, as] :
         {std::pair{"Oversmp=4", "Oversmp=4X"}, std::pair{"Oversmp=1", "Oversmp=1X"},
          std::pair{"Bypass=2", "Bypass=On"}, std::pair{"Bypass=-3", "Bypass=Off"}, std::pair{"AGain=5", "AGain=On"},
          std::pair{"AGain=0", "AGain=Off"}, std::pair{"Ratio=::4::1", "Ratio=4"}, std::pair{"Ratio=4:", "Ratio=4"}})
    {
        for (const char* value : {typed, as})
        {
            text = host(render + shellQuoted(folder / (std::string(value) + ".wav")) + " --param " + value, status);
            ASSERT_EQ(status, 0) << value << "\n" << text;
        }
        EXPECT_TRUE(bytesOf(folder / (std::string(typed) + ".wav")) == bytesOf(folder / (std::string(as) + ".wav")))
            << typed;
    }
    // The same gain however its unit is written; another than the default (with the automatic gain off, which
    // would take the other output gain).
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
    {
        const std::string value = std::string(name) == "a.wav"   ? "OGain=6"
                                  : std::string(name) == "b.wav" ? "OGain=6dB"
                                  : std::string(name) == "c.wav" ? "OGain=6 dB"
                                                                 : "OGain=0";
        text = host(render + shellQuoted(folder / name) + " --param AGain=Off --param " + shellQuoted(value),
                    status);
        ASSERT_EQ(status, 0) << value << "\n" << text;
    }
    const std::string a = bytesOf(folder / "a.wav");
    EXPECT_TRUE(bytesOf(folder / "b.wav") == a);
    EXPECT_TRUE(bytesOf(folder / "c.wav") == a);
    EXPECT_FALSE(bytesOf(folder / "d.wav") == a);
}

// A number beyond a parameter's range is taken as the range's end by the plug-in: the host says which value was
// used; a value within the range, or an end typed as it is, is rendered without a word. A ratio is the number A / B
// in every form the plug-in reads.
TEST(ProductBundleHost, ANumberBeyondTheRangeIsSaidWithTheValueUsed)
{
    ulm_test::TempFolder folder;
    const std::string render = "render " + shellQuoted(ULM_PRODUCT_BUNDLE) + " --gen noise:0.05:2 " +
                               shellQuoted(folder / "x.wav") + " --param ";
    const std::pair<const char*, const char*> cases[] = {
        {"OGain=99", "vst3host: warning: OGain=99 lies beyond the range of OGain: the plug-in took 24.0 dB (its range "
                     "is -24.0 dB to 24.0 dB)\n"},
        {"Thresh=-500", "Thresh=-500 lies beyond the range of Thresh: the plug-in took -60.0 dB (its range is -60.0 "
                        "dB to 12.0 dB)\n"},
        {"Ratio=20:1", "the plug-in took 6.00:1 (its range is 1.00:1 to 6.00:1)\n"},
        {"Ratio=4:9", "vst3host: warning: Ratio=4:9 lies beyond the range of Ratio: the plug-in took 1.00:1 (its "
                      "range is 1.00:1 to 6.00:1)\n"},
        {"Ratio=1:2", "Ratio=1:2 lies beyond the range of Ratio: the plug-in took 1.00:1 (its range"},
        {"Ratio=0.44", "Ratio=0.44 lies beyond the range of Ratio: the plug-in took 1.00:1 (its range"},
        {"Ratio= 1 : 2 ", "the plug-in took 1.00:1 (its range"},
        {"Ratio=::1::2", "the plug-in took 1.00:1 (its range"},
        {"Ratio=0.5:", "the plug-in took 1.00:1 (its range"},
        {"Ratio=1:0.1", "Ratio=1:0.1 lies beyond the range of Ratio: the plug-in took 6.00:1 (its range"},
        {"Ratio=7", "the plug-in took 6.00:1 (its range"},
        {"Ratio=:7", "the plug-in took 6.00:1 (its range"},
        // A second term of 0 is an infinite ratio, the steepest; a decimal comma is read as a point.
        {"Ratio=9:1", "vst3host: warning: Ratio=9:1 lies beyond the range of Ratio: the plug-in took 6.00:1 (its "
                      "range is 1.00:1 to 6.00:1)\n"},
        {"Ratio=4:0", "vst3host: warning: Ratio=4:0 lies beyond the range of Ratio: the plug-in took 6.00:1 (its "
                      "range is 1.00:1 to 6.00:1)\n"},
        {"Ratio=4:1e-300", "Ratio=4:1e-300 lies beyond the range of Ratio: the plug-in took 6.00:1 (its range"},
        {"Ratio=9,5:1", "Ratio=9,5:1 lies beyond the range of Ratio: the plug-in took 6.00:1 (its range"},
        {"Ratio=0,5:1", "Ratio=0,5:1 lies beyond the range of Ratio: the plug-in took 1.00:1 (its range"},
        {"Ratio=6,5", "Ratio=6,5 lies beyond the range of Ratio: the plug-in took 6.00:1 (its range"},
        {"Thresh=12,5", "Thresh=12,5 lies beyond the range of Thresh: the plug-in took 12.0 dB (its range"},
        {"Ratio=5,5:1", ""},
        {"Ratio=12:2", ""},
        {"Ratio=6:1", ""},
        {"Ratio=4:", ""},
        {"Ratio= 2 : 2 ", ""},
        {"Bypass=2", "the plug-in took On (its range is Off to On, entries 0 to 1 by number)\n"},
        {"AGain=2", "vst3host: warning: AGain=2 lies beyond the range of AGain: the plug-in took On (its range is "
                    "Off to On, entries 0 to 1 by number)\n"},
        {"AGain=-1", "AGain=-1 lies beyond the range of AGain: the plug-in took Off (its range is Off to On"},
        {"Oversmp=4", ""},
        {"AGain=1", ""},
        {"OGain=24", ""},
        {"Thresh=-60", ""},
        {"Ratio=1", ""},
        {"Bypass=On", ""},
        {"Oversmp=8X", ""},
    };
    for (const auto& [value, message] : cases)
    {
        int status = -1;
        const std::string text = host(render + shellQuoted(value), status);
        EXPECT_EQ(status, 0) << value << "\n" << text;
        if (*message)
            EXPECT_NE(text.find(message), std::string::npos) << value << "\n" << text;
        else
            EXPECT_EQ(text.find("beyond"), std::string::npos) << value << "\n" << text;
    }
}

TEST(ProductBundleHost, StateAcrossTwoRunsRendersTheSameBytes)
{
    ulm_test::TempFolder folder;
    const std::string bundle = shellQuoted(ULM_PRODUCT_BUNDLE);
    const std::string state = shellQuoted(folder / "s.state");
    int status = -1;
    std::string text = host("render " + bundle + " --gen noise:1:2:1000:-6 " + shellQuoted(folder / "a.wav") +
                                " --param Thresh=-40 --param Ratio=4 --param OGain=3 --param Oversmp=2X" +
                                " --program 5 --save-state " + state,
                            status);
    ASSERT_EQ(status, 0) << text;
    // A run that only loads the state, then two renders from it. The host notes any call back into it from
    // inside its setState (a host holding a lock there would hang) and fails the run.
    text = host("state load " + bundle + " " + state, status);
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("called the host back"), std::string::npos) << text;
    text = host("render " + bundle + " --gen noise:1:2:1000:-6 " + shellQuoted(folder / "b.wav") + " --state " +
                    state,
                status);
    ASSERT_EQ(status, 0) << text;
    text = host("render " + bundle + " --gen noise:1:2:1000:-6 " + shellQuoted(folder / "c.wav") + " --state " +
                    state,
                status);
    ASSERT_EQ(status, 0) << text;
    // The edited render, and the two renders from the state in later runs, are the same bytes.
    const std::string a = bytesOf(folder / "a.wav");
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(bytesOf(folder / "b.wav") == a);
    EXPECT_TRUE(bytesOf(folder / "c.wav") == a);
}

// With --align the output starts where the plug-in's latency ends and keeps the input's length: it is the
// unaligned rendering moved forward by the latency, with the silence fed after the input at its end.
TEST(ProductBundleHost, AlignedRenderIsTheRenderMovedByTheLatency)
{
    constexpr size_t kLatency = 1064;
    ulm_test::TempFolder folder;
    const std::string bundle = shellQuoted(ULM_PRODUCT_BUNDLE);
    for (const char* name : {"plain.wav", "aligned.wav"})
    {
        int status = -1;
        const std::string text = host("render " + bundle + " --gen impulse:0.1:2:1000:-6 " +
                                          shellQuoted(folder / name) + " --variable" +
                                          (std::string(name) == "aligned.wav" ? " --align" : ""),
                                      status);
        ASSERT_EQ(status, 0) << text;
        EXPECT_NE(text.find("latency: " + std::to_string(kLatency) + " samples"), std::string::npos) << text;
    }
    ulm::vst3host::AudioFile plain, aligned;
    std::string error;
    ASSERT_TRUE(ulm::vst3host::readAudioFile(folder / "plain.wav", plain, error)) << error;
    ASSERT_TRUE(ulm::vst3host::readAudioFile(folder / "aligned.wav", aligned, error)) << error;
    ASSERT_EQ(aligned.channels.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(plain.channels[c].size(), 4800u);
        ASSERT_EQ(aligned.channels[c].size(), 4800u);
        EXPECT_GT(std::fabs(aligned.channels[c][0]), 0.5);
        for (size_t i = 0; i + kLatency < 4800; ++i)
            ASSERT_EQ(aligned.channels[c][i], plain.channels[c][i + kLatency]) << c << ":" << i;
    }
}

TEST(ProductBundleHost, DemoRendersWithLevels)
{
    ulm_test::TempFolder folder;
    int status = -1;
    const std::string demo = runCommand(shellQuoted(ULM_DEMOGEN) + " " + shellQuoted(folder / "demo.wav"), &status);
    ASSERT_EQ(status, 0) << demo;
    const std::string text = host("render " + shellQuoted(ULM_PRODUCT_BUNDLE) + " " + shellQuoted(folder / "demo.wav") +
                                      " " + shellQuoted(folder / "out.wav"),
                                  status);
    ASSERT_EQ(status, 0) << text;
    for (const char* line : {"latency: 1064 samples", "tail: 19200 samples", "in 0: peak", "out 1: peak"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// demogen answers as itself: help on the standard output, its own name in every message, the shared file code's
// included (a pipe's reader waited for, a stop said). The stop comes late enough for a loaded machine to have
// started it.
TEST(ProductBundleHost, DemogenAnswersAsItself)
{
    ulm_test::TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "pipe.flac").c_str(), 0600), 0);
    const std::string demogen = shellQuoted(ULM_DEMOGEN);
    const struct
    {
        std::string command;
        int status;
        std::string message;
    } cases[] = {
        {demogen + " --help 2>/dev/null", 0, "usage: demogen <out.wav|out.flac>\n"},
        {demogen + " -h 2>/dev/null", 0, "usage: demogen"},
        {demogen + " 2>&1", 2, "usage: demogen"},
        {demogen + " --loud " + shellQuoted(folder / "x.wav") + " 2>&1", 2, "usage: demogen"},
        {demogen + " --loud 2>&1", 2, "demogen: unknown option --loud\n"},
        {"timeout 4 " + demogen + " " + shellQuoted(folder / "pipe.flac") + " 2>&1", 124,
         "demogen: waiting for a reader of the pipe " + (folder / "pipe.flac") + "\ndemogen: stopped by a "
         "signal: " + (folder / "pipe.flac") + " was not written\n"},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = runCommand(c.command, &status);
        EXPECT_EQ(status, c.status) << c.command << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.command << "\n" << text;
        EXPECT_EQ(text.find("vst3host"), std::string::npos) << c.command << "\n" << text;
    }
}

// The README's parameter reference names each parameter the command line reaches, the ones info lists, by its
// title.
TEST(ProductBundleHost, TheReadmeNamesEveryParameterInfoLists)
{
    std::ifstream file(ULM_README);
    const std::string readme(std::istreambuf_iterator<char>(file), {});
    const size_t from = readme.find("\n## Parameters\n");
    ASSERT_NE(from, std::string::npos);
    const std::string listed = readme.substr(from, readme.find("\n## ", from + 1) - from);
    int status = -1;
    const std::string text = host("info " + shellQuoted(ULM_PRODUCT_BUNDLE), status);
    ASSERT_EQ(status, 0) << text;
    const std::regex parameter(R"re(\nparameter: id [0-9]+ title "([^"]+)")re");
    int parameters = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), parameter), end; it != end; ++it, ++parameters)
        EXPECT_NE(listed.find("`" + (*it)[1].str() + "`"), std::string::npos) << (*it)[1].str() << " in: " << listed;
    EXPECT_GE(parameters, 8);
}

// The README's render example with --param changes what the demo renders at the default settings: the values
// it shows a user take effect, and its output stays within full scale (its FLAC would clip what lies beyond).
TEST(ProductBundleHost, TheReadmesParameterExampleChangesTheRender)
{
    std::ifstream readme(ULM_README);
    std::string line, params;
    while (params.empty() && std::getline(readme, line))
        if (line.find("vst3host render") != std::string::npos && line.find("--param") != std::string::npos)
            for (size_t at = line.find("--param"); at != std::string::npos; at = line.find("--param", at + 1))
                params += " " + line.substr(at, line.find(' ', line.find_first_not_of(' ', at + 7)) - at);
    ASSERT_FALSE(params.empty()) << "no render example with --param in " << ULM_README;
    ulm_test::TempFolder folder;
    int status = -1;
    runCommand(shellQuoted(ULM_DEMOGEN) + " " + shellQuoted(folder / "demo.wav"), &status);
    ASSERT_EQ(status, 0);
    const std::string render = "render " + shellQuoted(ULM_PRODUCT_BUNDLE) + " " + shellQuoted(folder / "demo.wav") + " ";
    std::string text = host(render + shellQuoted(folder / "plain.wav"), status);
    ASSERT_EQ(status, 0) << text;
    text = host(render + shellQuoted(folder / "example.wav") + params, status);
    ASSERT_EQ(status, 0) << params << "\n" << text;
    const std::regex peak(R"(\nout [0-9]+: peak (-?[0-9.]+|-inf) dBFS)");
    int channels = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), peak), end; it != end; ++it, ++channels)
        EXPECT_LE(std::strtod((*it)[1].str().c_str(), nullptr), 0.0) << params << "\n" << text;
    EXPECT_EQ(channels, 2) << text;
    EXPECT_TRUE(bytesOf(folder / "plain.wav") != bytesOf(folder / "example.wav")) << params << " renders the default";
}

} // namespace
