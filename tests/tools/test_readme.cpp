// The README and its reference page for the command-line host as a new user reads them beside the tree: the
// layout table names every folder there is, the host's exit codes it lists are every code the host's commands
// return, every script is named with what it reads, terms are said where they are first used, the parameter tables
// hold what the plug-in declares, and the real-host check takes the display range it says.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pages a reader is given: the README and the reference pages it links to.
const char* const kPages[] = {"README.md", "docs/vst3host.md"};

// The README's section from its heading ("##", or "###" for a subsection) to the next heading of its level or
// above.
std::string section(const std::string& readme, const std::string& heading, const std::string& marks = "##")
{
    const size_t start = readme.find("\n" + marks + " " + heading + "\n");
    if (start == std::string::npos)
        return "";
    size_t end = readme.find("\n#", start + 1);
    while (end != std::string::npos && readme.find_first_not_of('#', end + 1) - end - 1 > marks.size())
        end = readme.find("\n#", end + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The text with every run of blanks and line ends as one space: what a reader sees, whatever the wrapping.
std::string flowed(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    return out;
}

// The README's heading lines, "#" marks included.
std::vector<std::string> headings(const std::string& readme)
{
    std::vector<std::string> found;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("#", 0) == 0)
            found.push_back(line);
    return found;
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
    const std::string listed = section(host, "Exit codes", "###");
    ASSERT_FALSE(listed.empty());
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
    // Each code on a line of its own, as a list a reader scans for the number they got.
    for (const std::string& c : codes)
        EXPECT_NE(listed.find("\n- `" + c + "`: "), std::string::npos) << c << " in: " << listed;
}

// The host's section opens with its synopsis, every option its usage names, before the commands' own pages.
TEST(Readme, TheHostsSynopsisHoldsEveryOptionOfItsUsage)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string host = section(textOf(root / "README.md"), "The command-line VST3 host");
    const std::string synopsis = section(host, "Synopsis", "###");
    ASSERT_FALSE(synopsis.empty());
    EXPECT_EQ(host.find("\n### "), host.find("\n### Synopsis\n")) << "the synopsis comes first";
    const std::string source = textOf(root / "tools/vst3host/main.cpp");
    const size_t from = source.find("\"usage: vst3host");
    ASSERT_NE(from, std::string::npos);
    const std::string usage = source.substr(from, source.find("\"SIGNAL:", from) - from);
    const std::regex option(R"(--[a-z][a-z-]*)");
    int options = 0;
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it, ++options)
        EXPECT_TRUE(std::regex_search(synopsis, std::regex((*it).str() + "(?![a-z-])"))) << (*it).str();
    EXPECT_GE(options, 20);
}

// A reader finds a subject by its heading: no two of a page read alike (what stands before a bracket is the name).
TEST(Readme, NoTwoHeadingsAreAlike)
{
    for (const char* page : kPages)
    {
        std::set<std::string> seen;
        for (const std::string& line : headings(textOf(fs::path(ULM_SOURCE_DIR) / page)))
        {
            std::string name = line.substr(line.find_first_not_of("# "));
            name = name.substr(0, name.find(" ("));
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(seen.insert(name).second) << page << ": " << line;
        }
    }
}

// The README leads with first use: what the plug-in does, set-up, the first render and a pipeline, the parameters
// and the editor, in that order, before the limits, the data and the command-line host's reference; the first
// command a reader can run after set-up stands in its first 100 lines.
TEST(Readme, TheReadmeLeadsWithFirstUse)
{
    const std::string readme = textOf(fs::path(ULM_SOURCE_DIR) / "README.md");
    std::vector<std::string> order;
    for (const std::string& line : headings(readme))
        if (line.rfind("## ", 0) == 0 && line != "## Contents")
            order.push_back(line.substr(3));
    const std::vector<std::string> first = {"What it does",
                                            "Set up, build and test (fresh Debian 12)",
                                            "First render and a pipeline",
                                            "Parameters",
                                            "The plug-in's editor",
                                            "What it does not do (yet)"};
    ASSERT_GE(order.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + long(first.size())), first);
    const size_t command = readme.find("\n    build/tools/vst3host/vst3host ");
    ASSERT_NE(command, std::string::npos);
    EXPECT_LT(std::count(readme.begin(), readme.begin() + long(command), '\n'), 100);
}

// Every file in scripts/ is named in a heading of the README, and what the scripts read from the environment,
// and the packages the real-host check needs, are said there too.
TEST(Readme, EveryScriptIsNamedUnderAHeadingWithItsSettings)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string readme = textOf(root / "README.md");
    std::string titles;
    for (const std::string& line : headings(readme))
        titles += line + "\n";
    int scripts = 0;
    const std::regex setting(R"(\$\{([A-Z_][A-Z0-9_]*):-)");
    for (const auto& entry : fs::directory_iterator(root / "scripts"))
    {
        const std::string name = entry.path().filename().string();
        ++scripts;
        EXPECT_NE(titles.find("scripts/" + name), std::string::npos) << name;
        const std::string text = textOf(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), setting), end; it != end; ++it)
            EXPECT_NE(readme.find("`" + (*it)[1].str()), std::string::npos) << name << ": " << (*it)[1].str();
    }
    EXPECT_GE(scripts, 9);
    const std::string check = textOf(root / "scripts/real-host-check.sh");
    const size_t needs = check.find("# Needs: apt-get install ");
    ASSERT_NE(needs, std::string::npos);
    std::istringstream packages(check.substr(needs + 25, check.find_first_of("(\n", needs) - needs - 25));
    const std::string said = section(readme, "scripts/real-host-check.sh", "###");
    int named = 0;
    for (std::string package; packages >> package; ++named)
        EXPECT_NE(said.find(package), std::string::npos) << package;
    EXPECT_GE(named, 5);
}

// A term is said where a reader first meets it on its page: the paragraph of its first use says what it is.
TEST(Readme, TermsAreSaidWhereTheyAreFirstUsed)
{
    struct Term
    {
        const char* page;
        std::regex term;
        const char* saying;
    };
    const Term terms[] = {
        {"README.md", std::regex("preferences folder"), "The preferences folder is "},
        {"README.md", std::regex("settings folder"), "the settings folder is "},
        {"README.md", std::regex("\\bstore\\b"), "A store is "},
        {"README.md", std::regex("\\bbundle\\b"),
         "bundle \"Brindlecrest 3.vst3\" (the folder a VST3 host loads a plug-in from"},
        {"README.md", std::regex("channel group"), "in channel groups (up to 8 groups of its channels"},
        {"README.md", std::regex("MODE preset"),
         "the user's own compressor settings that a channel group's MODE list"},
        {"README.md", std::regex("\\b[Tt]he maker\\b"), "The maker is Ulmerin"},
        {"README.md", std::regex("static TLS"),
         "the C library's room for the thread-local data of libraries loaded late"},
        {"docs/vst3host.md", std::regex("RF64"), "RF64 is the WAV form "},
        {"docs/vst3host.md", std::regex("ds64"), "real lengths are 64-bit numbers in a `ds64` chunk"},
        {"docs/vst3host.md", std::regex("block align"), "the block align, the bytes a frame takes"},
    };
    for (const Term& entry : terms)
    {
        const std::string text = textOf(fs::path(ULM_SOURCE_DIR) / entry.page);
        std::vector<std::string> paragraphs;
        for (size_t at = 0; at < text.size();)
        {
            const size_t end = std::min(text.find("\n\n", at), text.size());
            paragraphs.push_back(flowed(text.substr(at, end - at)));
            at = end + 2;
        }
        const auto first = std::find_if(paragraphs.begin(), paragraphs.end(),
                                        [&](const std::string& p) { return std::regex_search(p, entry.term); });
        ASSERT_NE(first, paragraphs.end()) << entry.page << ": " << entry.saying;
        EXPECT_NE(first->find(entry.saying), std::string::npos)
            << entry.page << ": " << entry.saying << " in: " << first->substr(0, 300);
    }
}

// The anchor a Markdown viewer gives a heading: its words in lower case, joined by "-", without punctuation.
std::string anchorOf(const std::string& heading)
{
    std::string out;
    for (char c : heading.substr(heading.find_first_not_of("# ")))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
            out += char(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ')
            out += '-';
    return out;
}

// The contents at the top of each page lead to every section, and each of its links to a heading there is; the
// README's links to other pages lead to pages there are, and every reference page is linked from the README.
TEST(Readme, TheContentsLeadToEverySection)
{
    const fs::path root = ULM_SOURCE_DIR;
    for (const char* page : kPages)
    {
        const std::string text = textOf(root / page);
        const std::string contents = section(text, "Contents");
        ASSERT_FALSE(contents.empty()) << page;
        EXPECT_EQ(text.find("\n## "), text.find("\n## Contents\n")) << page << ": the contents come first";
        std::set<std::string> anchors;
        for (const std::string& line : headings(text))
        {
            anchors.insert(anchorOf(line));
            if (line.rfind("## ", 0) == 0 && line != "## Contents")
            {
                EXPECT_NE(contents.find("(#" + anchorOf(line) + ")"), std::string::npos) << page << ": " << line;
            }
        }
        const std::regex link(R"(\]\(#([^)]*)\))");
        int links = 0;
        for (std::sregex_iterator it(contents.begin(), contents.end(), link), end; it != end; ++it, ++links)
            EXPECT_EQ(anchors.count((*it)[1].str()), 1u) << page << ": " << (*it)[1].str();
        EXPECT_GE(links, 4) << page;
    }
    const std::string readme = textOf(root / "README.md");
    const std::regex file(R"(\]\(([^)#:]+)\))");
    std::set<std::string> linked;
    for (std::sregex_iterator it(readme.begin(), readme.end(), file), end; it != end; ++it)
    {
        linked.insert((*it)[1].str());
        EXPECT_TRUE(fs::is_regular_file(root / (*it)[1].str())) << (*it)[1].str();
    }
    for (const char* page : kPages)
    {
        if (std::string(page) != "README.md")
        {
            EXPECT_EQ(linked.count(page), 1u) << page << " is not linked from the README";
        }
    }
}

// A reference a new user can scan: no paragraph or list item of a page runs past about 250 words (a table's rows
// and the commands set in code blocks are read line by line, and are left out).
TEST(Readme, NoParagraphOrListItemIsAWallOfText)
{
    std::string pages;
    for (const char* page : kPages)
        pages += textOf(fs::path(ULM_SOURCE_DIR) / page) + "\n";
    std::vector<std::string> blocks(1);
    std::istringstream lines(pages);
    for (std::string line; std::getline(lines, line);)
    {
        const bool apart = line.empty() || line.rfind("    ", 0) == 0 || line.rfind("|", 0) == 0 ||
                           line.rfind("#", 0) == 0 || line.rfind("- ", 0) == 0;
        if (apart)
            blocks.emplace_back();
        if (line.rfind("- ", 0) == 0)
            blocks.back() = line;
        else if (!apart)
            blocks.back() += " " + line;
    }
    for (const std::string& block : blocks)
    {
        std::istringstream words(block);
        const auto count = std::distance(std::istream_iterator<std::string>(words), {});
        EXPECT_LE(count, 250) << block.substr(0, 120);
    }
}

// Every action a script for "vst3host editor --script" takes is in the README, not only in --help.
TEST(Readme, TheEditorsScriptActionsAreListed)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string host = section(textOf(root / "README.md"), "The command-line VST3 host");
    const std::string parser = textOf(root / "tools/vst3host/EditorScript.cpp");
    const std::regex verb(R"re(verb == "([a-z-]+)")re");
    int actions = 0;
    for (std::sregex_iterator it(parser.begin(), parser.end(), verb), end; it != end; ++it, ++actions)
        EXPECT_NE(host.find("`" + (*it)[1].str()), std::string::npos) << (*it)[1].str();
    EXPECT_GE(actions, 14);
}

// The attribute value of the first element holding marker in an editor description: attribute="VALUE".
std::string attributeNear(const std::string& text, const std::string& marker, const std::string& attribute)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return "";
    const size_t end = text.find("/>", at);
    const std::string element = text.substr(at, end - at);
    std::smatch m;
    return std::regex_search(element, m, std::regex("\\b" + attribute + "=\"([^\"]*)\"")) ? m[1].str() : "";
}

// The files the data section names are the ones the editor's descriptions use: the preset manager's store for
// the user banks (with its lock, turn and damaged files), the MODE selector's own store, and the stores the
// maker's plug-ins share in the maker's folder itself.
TEST(Readme, TheDataSectionNamesTheStoresTheProductUses)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string data = section(textOf(root / "README.md"), "Where its data lives, and removing it");
    ASSERT_FALSE(data.empty());
    const std::string banks =
        attributeNear(textOf(root / "product/ui/preset-manager-window.xml"), "title=\"Preset Manager\"", "store-name");
    const std::string row = textOf(root / "product/ui/main-window-row2.xml");
    const std::string mode = attributeNear(row, "quick-preset-selector name=\"comp\"", "store-name-user");
    ASSERT_FALSE(banks.empty());
    ASSERT_FALSE(mode.empty());
    const std::string read = flowed(data);
    EXPECT_NE(read.find("the user banks are the store `" + banks + "`"), std::string::npos) << data;
    for (const std::string& file : {banks + ".lock", banks + ".turn", banks + ".damaged"})
        EXPECT_NE(data.find("`" + file + "`"), std::string::npos) << file;
    EXPECT_NE(read.find("MODE presets are the store `" + mode + "`"), std::string::npos) << data;
    // Every user store of the maker's (is-global-data) sits in "Ulmerin/" itself.
    int shared = 0;
    const std::regex global("store-name-user=\"([^\"]+)\"\\s+is-global-data=\"true\"");
    for (std::sregex_iterator it(row.begin(), row.end(), global), end; it != end; ++it, ++shared)
        EXPECT_NE(data.find("`Ulmerin/" + (*it)[1].str() + "`"), std::string::npos) << (*it)[1].str();
    EXPECT_GE(shared, 2);
}

// The data section says where each interface setting lives, by who shares it: the user's for every plug-in of the
// maker's in "Ulmerin/", the maker's audio plug-ins' in "Ulmerin/Audio Plug-Ins/", the plug-in's own in its settings
// folder. Counted from the editor's description, each scope's list item names as many and the shared ones by name.
TEST(Readme, TheDataSectionSaysWhereEachSettingLives)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string data = section(textOf(root / "README.md"), "Where its data lives, and removing it");
    const std::string described = textOf(root / "product/ui/editor-data.xml");
    std::map<std::string, std::vector<std::string>> names;
    const std::regex setting(R"re(<core:shared-attribute [^>]*?storage-type="(\w+)"[^>]*?data-name="([^"]+)")re");
    for (std::sregex_iterator it(described.begin(), described.end(), setting), end; it != end; ++it)
        names[(*it)[1].str()].push_back((*it)[2].str());
    size_t total = 0;
    for (const auto& scope : names)
        total += scope.second.size();
    ASSERT_EQ(names.size(), 3u);
    const std::string read = flowed(data);
    EXPECT_NE(read.find("Of the " + std::to_string(total) + " interface settings:"), std::string::npos) << read;
    const std::pair<const char*, const char*> places[] = {
        {"global", "in `Ulmerin/` itself"}, {"group", "in `Ulmerin/Audio Plug-Ins/`"}, {"local", "in its settings folder"}};
    for (const auto& [scope, place] : places)
    {
        const std::vector<std::string>& list = names[scope];
        const size_t item = data.find("\n- " + std::to_string(list.size()) + " ");
        ASSERT_NE(item, std::string::npos) << scope << ": " << list.size();
        const std::string said =
            flowed(data.substr(item, std::min(data.find("\n- ", item + 1), data.find("\n\n", item)) - item));
        EXPECT_NE(said.find(place), std::string::npos) << said;
        // The user's are too many to list: one stands for them.
        for (const std::string& name : std::string(scope) == "global" ? std::vector<std::string>{"frames-per-second"}
                                                                      : list)
        {
            EXPECT_NE(said.find("`" + name + "`"), std::string::npos) << name << " in: " << said;
            EXPECT_NE(std::find(list.begin(), list.end(), name), list.end()) << name;
        }
    }
}

// The removal commands, run on a home of their own, remove the product's data where the plug-in keeps it (a
// relative XDG_CONFIG_HOME counting as unset, "Ulmerin Settings" beside the bundle included) and nothing of
// the maker's (its stores, the settings its plug-ins share) until the last line.
TEST(Readme, TheRemovalCommandsRemoveWhatThePlugInKeeps)
{
    const std::string readme = textOf(fs::path(ULM_SOURCE_DIR) / "README.md");
    const size_t at = readme.find("To remove the plug-in and its data");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> lines;
    for (size_t line = readme.find("\n    ", at); line != std::string::npos && readme.compare(line, 5, "\n    ") == 0;
         line = readme.find('\n', line + 1))
        lines.push_back(readme.substr(line + 5, readme.find('\n', line + 1) - line - 5));
    ASSERT_GE(lines.size(), 3u);
    std::string made = ::testing::TempDir() + "ulm-readme-home-XXXXXX";
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const fs::path home = made;
    for (const char* xdg : {"", "relative/config", "ABSOLUTE"})
    {
        const fs::path config = std::string(xdg) == "ABSOLUTE" ? home / "xdg" : home / ".config";
        const std::string env = std::string(xdg) == "ABSOLUTE" ? config.string() : xdg;
        const fs::path product = config / "Ulmerin/Audio Plug-Ins/Brindlecrest 3";
        const fs::path beside = home / ".vst3/Ulmerin Settings/Audio Plug-Ins/Brindlecrest 3";
        for (const fs::path& folder : {product, beside, home / ".vst3/Brindlecrest 3.vst3", home / "work"})
            fs::create_directories(folder);
        std::ofstream(product / "shared-banks") << "banks";
        std::ofstream(beside / "shared-banks") << "banks";
        std::ofstream(config / "Ulmerin/routing-presets") << "routing";
        // A setting of each scope: the product's own goes with its folder, the shared ones with the maker's.
        std::ofstream(product / "ui-scale") << "2";
        std::ofstream(config / "Ulmerin/frames-per-second") << "60";
        std::ofstream(config / "Ulmerin/Audio Plug-Ins/dont-show-latency-changes") << "true";
        std::string script = "cd '" + (home / "work").string() + "' && export HOME='" + home.string() +
                             "' XDG_CONFIG_HOME='" + env + "'";
        if (!*xdg)
            script += " && unset XDG_CONFIG_HOME";
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            script += "\n" + lines[i];
        std::ofstream(home / "remove.sh") << script << "\n";
        EXPECT_EQ(std::system(("bash '" + (home / "remove.sh").string() + "'").c_str()), 0);
        EXPECT_FALSE(fs::exists(product)) << xdg;
        EXPECT_FALSE(fs::exists(beside)) << xdg;
        EXPECT_FALSE(fs::exists(home / ".vst3/Brindlecrest 3.vst3")) << xdg;
        for (const char* shared : {"routing-presets", "frames-per-second", "Audio Plug-Ins/dont-show-latency-changes"})
            EXPECT_TRUE(fs::exists(config / "Ulmerin" / shared)) << xdg << " " << shared;
        EXPECT_EQ(std::distance(fs::directory_iterator(home / "work"), {}), 0) << xdg;
        std::ofstream(home / "remove.sh") << script << "\n" << lines.back() << "\n";
        EXPECT_EQ(std::system(("bash '" + (home / "remove.sh").string() + "'").c_str()), 0);
        EXPECT_FALSE(fs::exists(config / "Ulmerin")) << xdg;
        EXPECT_FALSE(fs::exists(home / ".vst3/Ulmerin Settings")) << xdg;
        for (const auto& entry : fs::directory_iterator(home))
            fs::remove_all(entry.path());
    }
    fs::remove_all(home);
}

// An element's attributes: name="value" pairs from its tag to its end.
std::map<std::string, std::string> attributesOf(const std::string& element)
{
    std::map<std::string, std::string> found;
    const std::regex attribute(R"re(([a-z][a-z-]*)="([^"]*)")re");
    for (std::sregex_iterator it(element.begin(), element.end(), attribute), end; it != end; ++it)
        found[(*it)[1].str()] = (*it)[2].str();
    return found;
}

// Every element of a tag in a description, by the value of one of its attributes.
std::map<std::string, std::map<std::string, std::string>> elementsBy(const std::string& text, const std::string& tag,
                                                                     const std::string& key)
{
    std::map<std::string, std::map<std::string, std::string>> found;
    for (size_t at = text.find("<" + tag + " "); at != std::string::npos; at = text.find("<" + tag + " ", at + 1))
    {
        auto attributes = attributesOf(text.substr(at, text.find('>', at) - at));
        if (attributes.count(key))
            found[attributes[key]] = attributes;
    }
    return found;
}

// A Markdown table's cells, row by row, the header first; leading and trailing blanks of a cell dropped.
std::vector<std::vector<std::string>> tableRows(const std::string& table)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("|", 0) != 0 || line.rfind("|---", 0) == 0)
            continue;
        std::vector<std::string> cells;
        for (size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
        {
            const std::string cell = line.substr(at, bar - at);
            const size_t from = cell.find_first_not_of(' ');
            const size_t to = cell.find_last_not_of(' ');
            cells.push_back(from == std::string::npos ? "" : cell.substr(from, to - from + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// The parameter tables say of each control what the plug-in's description declares: its range (a list's entries),
// its default and its unit, and the host name of the parameter the host list gives that title. Every control the
// main window, its switches and the settings window bind has a row.
TEST(Readme, TheParameterTablesHoldThePlugInsDeclarations)
{
    const fs::path root = ULM_SOURCE_DIR;
    const std::string shared = textOf(root / "product/SharedData.xml");
    const auto params = elementsBy(shared, "audio:param", "visual-name");
    std::map<std::string, std::map<std::string, std::string>> converters;
    const std::regex converter(R"re(<audio:cvt-[a-z]+ [^>]*>)re");
    for (std::sregex_iterator it(shared.begin(), shared.end(), converter), end; it != end; ++it)
    {
        auto attributes = attributesOf((*it).str());
        converters["shared::audio.paramcvt." + attributes["name"]] = attributes;
    }
    // The controls with a unit their converter does not label: the gain computer takes these values in dB. Every
    // other control without a converter label has no unit.
    std::map<std::string, std::string> unlabeledUnits = {{"Threshold", "dB"}, {"Knee", "dB"}};
    std::map<std::string, std::string> hostNames; // parameter path's last name -> host title
    for (const auto& [title, attributes] : elementsBy(shared, "audio:ext-param", "ext-name"))
        hostNames[attributes.at("param-name").substr(attributes.at("param-name").rfind('.') + 1)] = title;
    ASSERT_GE(params.size(), 20u);
    ASSERT_EQ(hostNames.size(), 7u);

    const std::string described = section(textOf(root / "README.md"), "Parameters");
    ASSERT_FALSE(described.empty());
    std::set<std::string> rows;
    std::set<std::string> hostRows;
    int tables = 0;
    for (size_t at = described.find("\n|"); at != std::string::npos; at = described.find("\n|", at + 1))
    {
        const size_t end = described.find("\n\n", at);
        const auto table = tableRows(described.substr(at, end - at));
        at = end == std::string::npos ? described.size() - 2 : end;
        ++tables;
        ASSERT_GE(table.size(), 2u);
        std::map<std::string, size_t> column;
        for (size_t i = 0; i < table[0].size(); ++i)
            column[table[0][i]] = i;
        for (const char* name : {"control", "what it does", "range", "default", "unit"})
            ASSERT_EQ(column.count(name), 1u) << name;
        for (size_t r = 1; r < table.size(); ++r)
        {
            const auto& row = table[r];
            ASSERT_EQ(row.size(), table[0].size()) << row[0];
            const std::string control = row[0].substr(0, row[0].find(" ("));
            rows.insert(control);
            const auto found = params.find(control);
            ASSERT_NE(found, params.end()) << control << ": no parameter of that name in the description";
            const auto& declared = found->second;
            const auto& cvt = converters[declared.at("converter")];
            // A list's entries are the parameter's own, else its converter's; "Lo-shelf|Lo-shlf" shows the first.
            std::string names = declared.count("state-names") ? declared.at("state-names") : "";
            if (names.empty() && cvt.count("state-names"))
                names = cvt.at("state-names");
            std::vector<std::string> entries;
            for (std::istringstream list(names); std::getline(list, names, ';');)
                entries.push_back(names.substr(0, names.find('|')));
            std::string range, byDefault = declared.count("def-values") ? declared.at("def-values") : "";
            if (!entries.empty())
            {
                for (const std::string& entry : entries)
                    range += (range.empty() ? "" : ", ") + entry;
                byDefault = entries.at(size_t(std::stoi(byDefault)));
            }
            else if (declared.count("min-values"))
                range = declared.at("min-values") + " to " + declared.at("max-values");
            EXPECT_EQ(row[column["range"]], range) << control;
            EXPECT_EQ(row[column["default"]], byDefault) << control;
            // The unit is the converter's label, else the one listed above, else none.
            const std::string label = cvt.count("label") ? cvt.at("label") : "";
            const auto unlabeled = unlabeledUnits.find(control);
            if (unlabeled != unlabeledUnits.end())
            {
                EXPECT_EQ(label, "") << control << ": its converter labels the unit now";
                EXPECT_EQ(row[column["unit"]], unlabeled->second) << control;
                unlabeledUnits.erase(unlabeled);
            }
            else
            {
                EXPECT_EQ(row[column["unit"]], label) << control;
            }
            EXPECT_FALSE(row[column["what it does"]].empty()) << control;
            if (column.count("host"))
            {
                const auto host = hostNames.find(declared.at("name"));
                EXPECT_EQ(row[column["host"]], host == hostNames.end() ? "" : "`" + host->second + "`") << control;
                if (host != hostNames.end())
                    hostRows.insert(host->second);
            }
        }
    }
    EXPECT_EQ(tables, 2);
    EXPECT_EQ(hostRows.size(), hostNames.size()) << "a host parameter has no row";
    EXPECT_TRUE(unlabeledUnits.empty()) << unlabeledUnits.begin()->first << " has no row";

    // The controls the editor binds, through their bridges, each with a row.
    const std::string bridges = textOf(root / "product/ui/parameters.xml");
    const auto bridged = elementsBy(bridges, "ui:param-bridge", "name");
    int controls = 0;
    for (const char* window : {"main-window.xml", "main-window-row1.xml", "main-window-row2.xml",
                               "main-window-switches.xml", "main-window-top-bar.xml", "settings-window.xml"})
    {
        const std::string text = textOf(root / "product/ui" / window);
        const std::regex bridge(R"re(\bbridge="ui\.([a-z0-9-]+)")re");
        for (std::sregex_iterator it(text.begin(), text.end(), bridge), end; it != end; ++it, ++controls)
        {
            const auto found = bridged.find((*it)[1].str());
            ASSERT_NE(found, bridged.end()) << (*it)[1].str();
            const std::string path = found->second.at("param");
            const std::string name = path.substr(path.rfind('.') + 1);
            const auto param = std::find_if(params.begin(), params.end(),
                                            [&](const auto& p) { return p.second.at("name") == name; });
            ASSERT_NE(param, params.end()) << path;
            EXPECT_EQ(rows.count(param->first), 1u) << window << ": " << param->first << " has no row";
        }
    }
    EXPECT_GE(controls, 20);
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
