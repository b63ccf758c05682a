// The command-line host run as a user runs it, one process per command, in a scratch folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "AudioFile.h"
#include "vst3_test_support.h"

namespace ulm::test {

class Vst3HostCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ulm-vst3host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { runCommand("rm -rf " + shellQuoted(m_dir)); }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // vst3host with arguments (already quoted where needed); stdout and stderr together.
    std::string run(const std::string& arguments, int& status) const
    {
        return runCommand(shellQuoted(ULM_VST3HOST) + " " + arguments + " 2>&1", &status);
    }
    std::string render(const std::string& input, const std::string& output, const std::string& options,
                       int expected = 0) const
    {
        int status = -1;
        const std::string text =
            run("render " + shellQuoted(ULM_TEST_GAIN_BUNDLE) + " " + input + " " + shellQuoted(output) + " " + options, status);
        EXPECT_EQ(status, expected) << text;
        return text;
    }
    vst3host::AudioFile read(const std::string& file) const
    {
        vst3host::AudioFile audio;
        std::string error;
        EXPECT_TRUE(vst3host::readAudioFile(file, audio, error)) << error;
        return audio;
    }
    std::string bytes(const std::string& file) const
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
};

} // namespace ulm::test
