// The README as a new user reads it beside the tree: its layout table names every folder there is, the
// command-line host's exit codes it lists are every code the host's commands return, and the real-host check
// takes the display range it says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The README's section from its heading to the next one.
std::string section(const std::string& readme, const std::string& heading)
{
    const size_t start = readme.find("\n## " + heading + "\n");
    if (start == std::string::npos)
        return "";
    const size_t end = readme.find("\n## ", start + 4);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The table row of a top-level folder: the line that starts with "| `folder".
std::string rowOf(const std::string& table, const std::string& folder)
{
    const size_t at = table.find("\n| `" + folder);
    return at == std::string::npos ? "" : table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

TEST(Readme, TheLayoutTableNamesEveryFolder)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string layout = section(textOf(root / "README.md"), "Layout");
    ASSERT_FALSE(layout.empty());
    for (const auto& top : fs::directory_iterator(root))
    {
        const std::string name = top.path().filename().string();
        // What the build and the tests make beside the sources (ignored by git) is no part of the layout.
        if (!top.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0 || name == "snapshots")
            continue;
        EXPECT_NE(layout.find("`" + name), std::string::npos) << name;
    }
    // The folders of the kernel library's builds and of the tools, each named in its folder's row.
    for (const char* parent : {"dsp-kernels", "tools"})
    {
        const std::string row = rowOf(layout, parent);
        ASSERT_FALSE(row.empty()) << parent;
        for (const auto& sub : fs::directory_iterator(root / parent))
            if (sub.is_directory())
            {
                const std::string name = sub.path().filename().string();
                EXPECT_TRUE(row.find("`" + name + "`") != std::string::npos ||
                            row.find("`" + name + "/`") != std::string::npos)
                    << parent << "/" << name << " in: " << row;
            }
    }
}

TEST(Readme, EveryExitCodeOfTheHostIsListed)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string host = section(textOf(root / "README.md"), "The command-line VST3 host");
    const size_t at = host.find("Exit codes:");
    ASSERT_NE(at, std::string::npos);
    const std::string listed = host.substr(at, host.find("\n\n", at) - at);
    // The codes the commands' sources name: "kName = N," in their exit enums.
    std::set<std::string> codes;
    const std::regex code(R"(\bk[A-Z][A-Za-z]* = ([0-9]+),?\s*\n)");
    for (const char* source : {"tools/vst3host/main.cpp", "tools/vst3host/EditorCommand.cpp"})
    {
        const std::string text = textOf(root / source);
        const size_t enumAt = text.find("enum Exit");
        ASSERT_NE(enumAt, std::string::npos) << source;
        const std::string body = text.substr(enumAt, text.find("};", enumAt) - enumAt);
        for (std::sregex_iterator it(body.begin(), body.end(), code), end; it != end; ++it)
            codes.insert((*it)[1]);
    }
    EXPECT_GE(codes.size(), 6u);
    for (const std::string& c : codes)
        EXPECT_TRUE(std::regex_search(listed, std::regex("(^|[ ;:(])" + c + " "))) << c << " in: " << listed;
}

// A range of displays that is none is refused before anything is looked for or made.
TEST(Readme, TheRealHostCheckTakesItsDisplayRange)
{
    const std::string out = ::testing::TempDir() + "ulm-real-host-check";
    const std::string command = "DISPLAYS=9-3 bash '" + std::string(ULM_SOURCE_DIR) +
                                "/scripts/real-host-check.sh' '" + out + "' 2>&1";
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << text;
    EXPECT_NE(text.find("DISPLAYS takes FIRST-LAST (display numbers), not '9-3'"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
