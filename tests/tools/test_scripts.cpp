// The scripts in scripts/ as a user first runs them: --help and -h print the use and do nothing else, an unknown
// argument is refused, and a fuzz run that finds no target fails. Every command a script could start work with is
// a stand-in here that leaves a mark, so "did nothing" is seen, not assumed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Scripts : ::testing::Test
{
    void SetUp() override
    {
        std::string made = ::testing::TempDir() + "ulm_scripts_XXXXXX";
        ASSERT_NE(mkdtemp(made.data()), nullptr);
        folder = made;
        fs::create_directories(folder / "bin");
        for (const char* tool : {"cmake", "ctest", "apt-get", "sudo", "dpkg-query", "mount", "ardour7-lua", "Xvfb"})
        {
            const fs::path stub = folder / "bin" / tool;
            std::ofstream(stub) << "#!/bin/sh\necho " << tool << " >> '" << (folder / "ran").string() << "'\nexit 1\n";
            fs::permissions(stub, fs::perms::owner_all);
        }
    }
    void TearDown() override { fs::remove_all(folder); }

    struct Run
    {
        int exit = -1;
        std::string out, err;
        std::string ran; // the stand-ins started
    };
    Run run(const std::string& script, const std::string& args)
    {
        const std::string out = (folder / "out").string(), err = (folder / "err").string();
        const std::string command = "cd '" + folder.string() + "' && PATH='" + (folder / "bin").string() +
                                    "':/usr/bin:/bin bash '" + ULM_SOURCE_DIR + "/scripts/" + script + "' " + args +
                                    " > '" + out + "' 2> '" + err + "' < /dev/null";
        Run r;
        const int status = std::system(command.c_str());
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = text(out);
        r.err = text(err);
        r.ran = text((folder / "ran").string());
        fs::remove(folder / "ran");
        return r;
    }
    static std::string text(const std::string& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
};

TEST_F(Scripts, HelpPrintsTheUseAndDoesNothingElse)
{
    int scripts = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(ULM_SOURCE_DIR) / "scripts"))
    {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".sh") continue;
        ++scripts;
        for (const char* ask : {"--help", "-h"})
        {
            SCOPED_TRACE(name + " " + ask);
            const Run r = run(name, ask);
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_NE(r.out.find("scripts/" + name), std::string::npos) << "the use names the script:\n" << r.out;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.ran, "");
        }
    }
    EXPECT_GE(scripts, 7);
}

TEST_F(Scripts, AnUnknownArgumentIsRefusedBeforeAnyWork)
{
    const struct
    {
        const char* script;
        const char* args;
        const char* said;
    } cases[] = {
        {"setup.sh", "--prefix=/x", "unknown argument '--prefix=/x'"},
        {"test.sh", "-j4", "unknown argument '-j4'"},
        {"sanitize.sh", "asan", "unknown argument 'asan'"},
        {"deps.sh", "--yes", "unknown argument '--yes'"},
        {"fuzz-smoke.sh", "--seconds=5", "unknown option '--seconds=5'"},
        {"fuzz-smoke.sh", "a b", "one build folder at most"},
        {"fuzz-smoke.sh", "no-such-folder", "no build folder 'no-such-folder'"},
        {"store-kill-trial.sh", "--kills=5", "unknown option '--kills=5'"},
        {"real-host-check.sh", "--out out", "unknown option '--out'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.script) + " " + c.args);
        const Run r = run(c.script, c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.ran, "");
    }
    EXPECT_FALSE(fs::exists(folder / "out" / "work")) << "real-host-check made its folder";
}

// A fuzz run over a build folder without fuzz targets (a default build's, or one not built) fails and says why;
// the folder is the caller's, not the checkout's.
TEST_F(Scripts, AFuzzRunThatFindsNoTargetFails)
{
    fs::create_directories(folder / "empty");
    fs::create_directories(folder / "built/fuzz/fuzz_reader.dir");
    std::ofstream(folder / "built/fuzz/fuzz_notes.txt") << "not a target\n";
    for (const char* build : {"empty", "built"})
    {
        SCOPED_TRACE(build);
        const Run r = run("fuzz-smoke.sh", build);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("no fuzz target in " + fs::canonical(folder / build).string() + "/fuzz"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
