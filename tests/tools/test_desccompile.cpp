// The description compiler and the resource embedder: their output as built for this suite, and the
// compiler's refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CResourceDirectory.h"

// The directory embedded for this suite. It ends at an entry whose blob is null; every other blob
// starts with a four-byte size, followed by the data.
extern const ulm::CResourceDirEntry ulm_testResources[];

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A view into the embedded data, which it does not own.
struct Blob
{
    const uint8_t* data;
    uint32_t size;
};

// Puts the little-endian value together byte by byte, so p needs no alignment: 0d 00 00 00 gives
// 13. The casts come before the shifts because a byte promoted to int could overflow when shifted
// by 24.
uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Blob resource(const char* name)
{
    // The first entry of that name, as the directory lists it.
    for (const ulm::CResourceDirEntry* e = ulm_testResources; e->blob; ++e)
        if (std::string(e->name) == name)
            return {e->blob + 4, u32(e->blob)};
    ADD_FAILURE() << "no resource " << name;
    // Callers that read through data check it for null first.
    return {nullptr, 0};
}

// The strings of a compiled description, by index.
std::vector<std::string> strings(const Blob& b)
{
    // A compiled description starts with the string count N and the size D of the string block.
    // The block holds N offsets, counted from its own start, and then the zero-terminated texts;
    // the element tree begins at 8 + D.
    const uint32_t n = u32(b.data);
    const uint8_t* block = b.data + 8;
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i)
        out.emplace_back(reinterpret_cast<const char*>(block + u32(block + 4 * i)));
    return out;
}

} // namespace

// Pins the exact bytes of the compiled form, so a change of the format shows here before the
// loader tests run into it.
TEST(DescCompile, WorkedExampleBytes)
{
    const Blob b = resource("worked_example.xml");
    ASSERT_TRUE(b.data);
    const auto s = strings(b);
    ASSERT_EQ(s.size(), 28u);
    EXPECT_EQ(s[0], "");
    EXPECT_EQ(s[1], "template");
    EXPECT_EQ(s[24], "interval");
    EXPECT_EQ(s[26], "ui:interval-timer");
    EXPECT_EQ(s[27], "1.0");

    // Root: tag 0, name 0, kind 0, no attributes, two children.
    const uint8_t* p = b.data + 8 + u32(b.data + 4);
    // Little-endian fields: tag, name, a one-byte kind, attribute count and child count, with two
    // bytes for each but the kind.
    const uint8_t root[] = {0, 0, 0, 0, 0, 0, 0, 2, 0};
    ASSERT_EQ(std::vector<uint8_t>(p, p + 9), std::vector<uint8_t>(root, root + 9));
    p += 9;
    // Skip the first template: head, class, body length, body.
    p += 5 + 2 + 4 + u32(p + 7);
    // The second template. Its head is tag 1 ("template"), name 0x1a and kind 1; then come class
    // 0x1a (string 26, "ui:interval-timer") and body length 0x0d. The 13 body bytes are an element
    // in the root's form: tag 0x1a, no name, kind 0, one attribute (0x18 "interval" with value
    // 0x1b "1.0") and no children.
    const uint8_t example[] = {0x01, 0x00, 0x1a, 0x00, 0x01, 0x1a, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x1a,
                               0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x1b, 0x00, 0x00, 0x00};
    ASSERT_EQ(std::vector<uint8_t>(p, p + sizeof example), std::vector<uint8_t>(example, example + sizeof example));
    // The second template is the last child, so the data must end with it.
    EXPECT_EQ(p + sizeof example, b.data + b.size);
}

TEST(DescCompile, StringBlockLayout)
{
    const Blob b = resource("tree.xml");
    ASSERT_TRUE(b.data);
    const uint32_t n = u32(b.data), d = u32(b.data + 4);
    const auto s = strings(b);
    // Unique, string 0 empty, texts ascending right after the offsets, block ending at 8 + D.
    std::vector<std::pair<uint32_t, std::string>> byOffset;
    for (uint32_t i = 0; i < n; ++i)
        byOffset.emplace_back(u32(b.data + 8 + 4 * i), s[i]);
    // The index order is that of first use while the texts lie sorted, so sorting by offset gives
    // the order in which they are stored.
    std::sort(byOffset.begin(), byOffset.end());
    // The first text lies right behind the N four-byte offsets. With 3 strings it would be at 12,
    // and as the empty string takes one byte for its terminator, the next would be at 13.
    uint32_t expect = 4 * n;
    for (size_t i = 0; i < byOffset.size(); ++i)
    {
        EXPECT_EQ(byOffset[i].first, expect);
        expect += uint32_t(byOffset[i].second.size()) + 1;
        if (i > 0)
        {
            // Strictly less, which proves the texts unique as well as ascending.
            EXPECT_LT(byOffset[i - 1].second, byOffset[i].second);
        }
    }
    EXPECT_EQ(expect, d);
    EXPECT_EQ(s[0], "");
    // First use order: root attributes come before the first child's tag.
    EXPECT_EQ(s[1], "root-attr");
    EXPECT_EQ(s[2], "r");
    EXPECT_EQ(s[3], "empty");
    EXPECT_EQ(s[4], "off");
    EXPECT_EQ(s[5], "false");
    EXPECT_EQ(s[6], "core:object");
    EXPECT_EQ(s[7], "a");
    // Character references arrive as UTF-8.
    EXPECT_NE(std::find(s.begin(), s.end(), "\xC3\xA9\xE2\x86\x92"), s.end());
}

TEST(ResEmbed, DirectoryHoldsFilesInOrder)
{
    std::vector<std::string> names;
    // Declared outside the loop because the closing entry is looked at afterwards.
    const ulm::CResourceDirEntry* e = ulm_testResources;
    for (; e->blob; ++e)
        names.emplace_back(e->name);
    // "tree.xml" is listed twice on purpose, for the lookup checks at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"worked_example.xml", "tree.xml", "raw.txt", "tree.xml"}));
    ASSERT_TRUE(e->name);
    EXPECT_STREQ(e->name, "");

    // raw.txt holds the uncompiled source of tree.xml, byte for byte.
    const std::string raw = readFile(std::string(ULM_TOOLS_TEST_DATA) + "/tree.xml");
    const Blob b = resource("raw.txt");
    ASSERT_EQ(b.size, raw.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data), b.size), raw);

    // A name listed twice keeps the later data in the map.
    ulm::CEmbeddedResourceMap map;
    map.addDirectory(ulm_testResources);
    // Four entries but three names.
    EXPECT_EQ(map.count(), 3u);
    ulm::SResourceData tree;
    ASSERT_TRUE(map.find("tree.xml", tree));
    EXPECT_EQ(tree.data, ulm_testResources[3].blob + 4);
    // The later "tree.xml" is as large as the worked example, while resource("tree.xml") would
    // give the first one.
    EXPECT_EQ(tree.size, resource("worked_example.xml").size);
    // The closing entry has an empty name, which must not become a resource.
    EXPECT_FALSE(map.find("", tree));
}

// Runs the compiler as a separate process in a temporary directory and judges it by its exit
// status and by whether it left an output file.
class DescCompileErrors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ulm_desccompile_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // The compiler's exit status for a document; output says whether an output file exists afterwards. With
    // an include folder (relative to the case's folder) the document's includes are read from there.
    int compile(const std::string& xml, bool& output, const std::string& folder = "",
                const std::string& out = "out.bin")
    {
        const std::string in = m_dir + "/in.xml", bin = m_dir + "/" + out;
        // The temporary stream closes at the end of this statement, so the document is complete on
        // disk before the compiler starts.
        std::ofstream(in, std::ios::binary) << xml;
        // Removes what an earlier case left, which would otherwise count as this run's output.
        std::remove(bin.c_str());
        const std::string extra = folder.empty() ? "" : " '" + m_dir + "/" + folder + "'";
        const int status = std::system(
            ("'" + std::string(ULM_DESCCOMPILE) + "' '" + in + "' '" + bin + "'" + extra + " 2>/dev/null")
                .c_str());
        output = access(bin.c_str(), F_OK) == 0;
        // A run that did not exit normally gives -1 and so fails both the 0 and the 1 the tests
        // ask for.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void write(const std::string& file, const std::string& text)
    {
        std::ofstream(m_dir + "/" + file, std::ios::binary) << text;
    }

    std::string m_dir;
};

TEST_F(DescCompileErrors, RefusesWhatIsNoDescription)
{
    const char* cases[] = {
        "<root><a name='x'>",                                     // not well-formed
        "<root><template name='t' x='1'/></root>",                // template without class
        "<root><template name='t' class=''/></root>",             // empty class
        "<root>some text</root>",                                 // text content
        "",                                                       // no document element
    };
    for (const char* xml : cases)
    {
        bool output = true;
        EXPECT_EQ(compile(xml, output), 1) << xml;
        EXPECT_FALSE(output) << xml;
    }
    // The counter-check: line breaks, indentation and comments between elements are no text
    // content and must pass.
    bool output = false;
    EXPECT_EQ(compile("<root>\n  <!-- fine -->\n  <a name='x'/>\n</root>", output), 0);
    EXPECT_TRUE(output);
}

// An include stands for its file's elements: the same bytes as the document written whole. Includes nest,
// stay in their folder and make no cycle.
TEST_F(DescCompileErrors, IncludesStandForTheirFilesAndStayInTheirFolder)
{
    ASSERT_EQ(mkdir((m_dir + "/ui").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_dir + "/ui/sub").c_str(), 0755), 0);
    write("ui/one.xml", "<fragment>\n  <c name='c' v='1'/>\n  <include file='sub/two.xml'/>\n</fragment>");
    write("ui/sub/two.xml", "<fragment><d name='d'/></fragment>");
    write("ui/three.xml", "<fragment/>");
    write("outside.xml", "<fragment><e name='e'/></fragment>");
    // The link lies in the folder while its target, itself a proper fragment, lies outside.
    ASSERT_EQ(symlink((m_dir + "/outside.xml").c_str(), (m_dir + "/ui/link.xml").c_str()), 0);
    bool output = false;
    // The two compilations write to different files, as compile() removes its output file first
    // and the results are compared afterwards.
    ASSERT_EQ(
        compile("<root><a name='x'><include file='one.xml'/></a><b name='y'/></root>", output, "ui", "a.bin"),
        0);
    ASSERT_EQ(compile("<root><a name='x'><c name='c' v='1'/><d name='d'/></a><b name='y'/></root>", output,
                      "", "b.bin"),
              0);
    // Equal bytes mean that neither the include elements nor the fragment elements leave anything
    // in the string table or the tree.
    EXPECT_EQ(readFile(m_dir + "/a.bin"), readFile(m_dir + "/b.bin"));

    // Only two.xml changes between the cases, and one.xml pulls it in, so each fault sits one
    // include below the document. In the first case the fragment is fine and the folder argument
    // is what is absent.
    const struct
    {
        const char* two; // ui/sub/two.xml, which one.xml includes
        const char* folder;
    } refused[] = {
        {"<fragment/>", ""},                                                // no include folder
        {"<fragment><include file='../../outside.xml'/></fragment>", "ui"}, // a path out of the folder
        {"<fragment><include file='/etc/hostname'/></fragment>", "ui"},     // an absolute path
        {"<fragment><include file='link.xml'/></fragment>", "ui"},          // a link out of the folder
        {"<fragment><include file='sub/two.xml'/></fragment>", "ui"},       // itself
        {"<fragment><include file='one.xml'/></fragment>", "ui"},           // its includer
        {"<fragment><include file='none.xml'/></fragment>", "ui"},          // a missing file
        {"<fragment><include/></fragment>", "ui"},                          // no file named
        {"<fragment><include file='three.xml'><d name='d'/></include></fragment>", "ui"}, // content
        {"<fragment a='1'/>", "ui"}, // attributes that would be lost
    };
    for (const auto& c : refused)
    {
        write("ui/sub/two.xml", c.two);
        output = true;
        EXPECT_EQ(compile("<root><include file='one.xml'/></root>", output, c.folder), 1) << c.two;
        EXPECT_FALSE(output) << c.two;
    }
}

// ---- Round trip: compiled by the tool, read by the loader

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Core/CXMLData.h"

namespace {

// Keeps the low byte of each character, which is enough for ASCII names and messages; the test of
// the "utf" attribute looks at the characters themselves instead.
std::string text(const ulm::CString& s)
{
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i)
        out += char(s.at(i) & 0xFF);
    return out;
}

// Puts the embedded directory in place as the resource map, so that the loader finds the suite's
// compiled files by name, and restores the earlier map at the end.
class RoundTrip : public ::testing::Test
{
protected:
    RoundTrip() : m_previous(ulm::CResourceMap::install(&m_map)) { m_map.addDirectory(ulm_testResources); }
    ~RoundTrip() override
    {
        // Taken down in the reverse of the order of use: root, shared object, then the map they
        // were read through. The root is null if a test failed before making it.
        if (m_root)
            m_root->destroy();
        ulm::CApplication::destroySharedObject();
        ulm::CResourceMap::install(m_previous);
    }

    // The first child of that name, or null. Children are filed by name and then by number,
    // counted from 0.
    ulm::CObject* child(const ulm::CObject* parent, const char* name)
    {
        const auto* numbers = parent->getChildNames().findValue(ulm::CString(name));
        ulm::CObject* const* c = numbers ? numbers->findValue(0) : nullptr;
        return c ? *c : nullptr;
    }

    // Must stay declared before m_previous, whose initializer installs this map: members are
    // constructed in order of declaration.
    ulm::CEmbeddedResourceMap m_map;
    const ulm::CResourceMap* m_previous;
    ulm::CObject* m_root = nullptr;
};

} // namespace

TEST_F(RoundTrip, WorkedExampleTemplateMakesIntervalTimers)
{
    ulm::CError* e = ulm::CApplication::initSharedObject(ulm::CString("worked_example.xml"));
    ASSERT_EQ(e, nullptr) << text(ulm::CError::getText(e));
    ulm::CObject* shared = ulm::CObject::getSharedRoot();
    ulm::CObject* holder = child(shared, "ui:interval-timer");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->getState(), ulm::CObject::kStateRead);
    auto* record = dynamic_cast<const ulm::CRunTimeTemplate*>(holder->getOwnTemplate());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getTemplateClass(), "ui:interval-timer");
    EXPECT_TRUE(record->isBorrowed());
    // The same 13 bytes as the template body in WorkedExampleBytes; they are indices into the
    // string table of the description, not texts.
    const uint8_t body[] = {0x1a, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x1b, 0x00, 0x00, 0x00};
    ASSERT_EQ(record->getBodySize(), sizeof body);
    EXPECT_EQ(std::memcmp(record->getBody(), body, sizeof body), 0);

    e = ulm::CApplication::initRootObject(m_root, ulm::CString());
    ASSERT_EQ(e, nullptr);
    ulm::CObject* timer = nullptr;
    e = m_root->addChild(timer, ulm::CString("ui:interval-timer"), ulm::CString("t"), true);
    ASSERT_EQ(e, nullptr);
    // The three calls run in this order while the list is built, before the first check, so a
    // failing init() does not keep the later steps from running. Each error is reported and then
    // released.
    for (ulm::CError* step : {timer->init(), timer->postInit(), timer->initChilds()})
    {
        EXPECT_EQ(step, nullptr) << text(ulm::CError::getText(step));
        ulm::CError::release(step);
    }
    EXPECT_EQ(timer->getTag(), "ui:interval-timer");
    // The text "1.0" from the template's body, read as a number.
    EXPECT_DOUBLE_EQ(timer->getAttrDouble("interval"), 1.0);
}

TEST_F(RoundTrip, TreeReadsBack)
{
    ulm::CError* e = ulm::CApplication::initSharedObject(ulm::CString());
    ASSERT_EQ(e, nullptr);
    e = ulm::CApplication::initRootObject(m_root, ulm::CString("tree.xml"));
    ASSERT_EQ(e, nullptr) << text(ulm::CError::getText(e));
    // The directory lists "tree.xml" twice: the later entry (the worked example) is the one read.
    EXPECT_TRUE(child(m_root, "ui:interval-timer"));
    m_root->destroy();
    // Reset so that the fixture's destructor does not destroy the same object again should the
    // next step fail.
    m_root = nullptr;

    // Puts the real tree under the name: entry 1 is the first "tree.xml", with its size in the
    // four bytes before the data.
    m_map.add(ulm::CString("tree.xml"), ulm_testResources[1].blob + 4, u32(ulm_testResources[1].blob));
    e = ulm::CApplication::initRootObject(m_root, ulm::CString("tree.xml"));
    ASSERT_EQ(e, nullptr) << text(ulm::CError::getText(e));
    EXPECT_EQ(m_root->getAttrString("root-attr"), "r");
    // "empty" and "off" are in the compiled string table (see StringBlockLayout), yet the loaded
    // object has neither: it is the loader that leaves out such attributes.
    EXPECT_EQ(m_root->getAttributes().find("empty"), nullptr);
    EXPECT_EQ(m_root->getAttributes().find("off"), nullptr);
    ulm::CObject* a = child(m_root, "a");
    ASSERT_TRUE(a);
    // Case matters in values and names alike: "False" is kept where "false" is dropped, and
    // looking for "flag" does not find "Flag". "0" and a single blank are kept too.
    EXPECT_EQ(text(a->getAttrString("Flag")), "False");
    EXPECT_EQ(a->getAttributes().find("flag"), nullptr);
    EXPECT_EQ(text(a->getAttrString("zero")), "0");
    EXPECT_EQ(text(a->getAttrString("blank")), " ");
    // The five bytes C3 A9 E2 86 92 of the string table become two characters, U+00E9 and U+2192.
    ASSERT_EQ(a->getAttrString("utf").length(), 2);
    EXPECT_EQ(a->getAttrString("utf").at(1), 0x2192u);
    EXPECT_TRUE(child(a, "leaf"));
    ulm::CObject* holder = child(a, "holder");
    ASSERT_TRUE(holder);
    // The template is found by name through its parent, but its holder gets no children from it.
    EXPECT_EQ(holder->getChildCount(), 0);
    EXPECT_TRUE(a->findTemplate(ulm::CString("holder")));
    // Number 1 is the second child called "a", and the full name carries that number after the
    // '#'.
    const auto* second = m_root->getChildNames().findValue(ulm::CString("a"))->findValue(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(text((*second)->getFullName()), "a#1");
    EXPECT_EQ(text((*second)->getAttrString("second")), "yes");
}
