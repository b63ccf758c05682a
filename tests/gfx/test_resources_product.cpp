// The product's fonts and image sets together: their place in the resource directory, the shared description's
// font and image-set objects over them, the size budget, and a second run of the builders giving the same bytes.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Other/CFont.h"
#include "Other/CGfxCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "core/object_test_support.h"
#include "gfx/gfx_classes_fixture.h"
#include "gfx/product_resources_support.h"

// POSIX leaves it to the program to declare this variable; it is passed on so that the child
// process gets the same environment as the test.
extern char** environ;

using namespace restest;
using objtest::errorText;
using ulm::CString;

namespace {

using ProductDescription = ulm_test::WithGfxClasses<ProductResources>;

using ProductGfxFiles = ProductResources;

// Runs a program with its arguments; its exit status, or -1 when it could not run.
int run(std::vector<std::string> args)
{
    // The pointers lead into the strings of args, which is taken by value, so they stay valid and
    // writable until the child has been started.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The argument array must end with a null pointer, because posix_spawn is given no count.
    argv.push_back(nullptr);
    pid_t pid;
    // The first argument is used as a path as it stands, with no search through PATH. Depending on
    // the system, a program that cannot be executed may show up here or as exit status 127.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A child ended by a signal has no exit status and also gives -1. Real statuses run from 0 to
    // 255, so the two cannot be mixed up.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A file that cannot be opened gives an empty vector, which then differs from the non-empty
// embedded bytes. Binary mode keeps the content unconverted.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The fonts open the directory, then the image sets, each in its place.
TEST_F(ProductGfxFiles, DirectoryOrder)
{
    std::vector<std::string> expected;
    for (const std::string& f : fontFiles())
        expected.push_back(fontResource(f));
    for (const std::string& s : setFiles())
        expected.push_back(setResource(s));
    // Fixes the total, so a file added to or dropped from either list fails here before the order
    // is compared.
    ASSERT_EQ(expected.size(), 38u);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Stops at a row without data, so the name is only read from a row that holds a file.
        ASSERT_NE(ulm_productResources[i].blob, nullptr);
        EXPECT_EQ(std::string(ulm_productResources[i].name), expected[i]);
    }
}

// All 38 files within 4 MiB embedded, and their payloads within 16 MiB once loaded.
TEST_F(ProductGfxFiles, SizeBudget)
{
    uint64_t embedded = 0, payloads = 0;
    for (const std::string& f : fontFiles())
    {
        // Two sums are kept: the bytes as stored in the program, and below, the size of the
        // payload after loading, which has its own limit.
        embedded += bytes(fontResource(f)).size();
        // The font lives for one pass of the loop, so the test holds one loaded file at a time
        // while it adds up the sizes.
        ulm::CFont font;
        ulm::CError* e = font.load(CString(fontResource(f).c_str()));
        ASSERT_EQ(e, nullptr) << errorText(e);
        payloads += font.getPayload().size();
    }
    for (const std::string& s : setFiles())
    {
        embedded += bytes(setResource(s)).size();
        ulm::CImageSet set;
        ulm::CError* e = set.load(CString(setResource(s).c_str()));
        ASSERT_EQ(e, nullptr) << errorText(e);
        payloads += set.getPayload().size();
    }
    // The limits are 4194304 and 16777216 bytes, and a total exactly at the limit still passes.
    EXPECT_LE(embedded, 4u << 20);
    EXPECT_LE(payloads, 16u << 20);
}

// Building again gives identical bytes.
TEST_F(ProductGfxFiles, BuildersAreDeterministic)
{
    // The process id in the folder name keeps test runs that happen at the same time from writing
    // over each other's output.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ulm_gfx_rebuild_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sheets");
    // A failed builder ends the test here, so the comparisons below do not run on files that were
    // not written.
    ASSERT_EQ(run({ULM_TEST_FONTBUILD, ULM_TEST_FONT_LIST, ULM_TEST_FACE_FOLDER, dir.string(),
                   (dir / "sheets").string()}),
              0);
    std::vector<std::string> isArgs = {ULM_TEST_ISBUILD, dir.string(), (dir / "sheets").string()};
    for (const std::string& s : setFiles())
        isArgs.push_back(s);
    ASSERT_EQ(run(isArgs), 0);
    // The equality is tested inside EXPECT_TRUE so that a mismatch prints the file name instead of
    // dumping two whole byte vectors.
    for (const std::string& f : fontFiles())
        EXPECT_TRUE(fileBytes(dir / f) == bytes(fontResource(f))) << f;
    // Set names are listed without their extension, which is added here, while the font names
    // above are used as they are.
    for (const std::string& s : setFiles())
        EXPECT_TRUE(fileBytes(dir / (s + ".is")) == bytes(setResource(s))) << s;
    std::filesystem::remove_all(dir);
}

// The description loads seven font objects with their styles and 28 image-set objects with their sets.
TEST_F(ProductDescription, LoadsTheFontAndImageSetObjects)
{
    ulm::CError* e = ulm::CApplication::initSharedObject(CString("SharedData.xml"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    const ulm::CObject* root = ulm::CObject::getSharedRoot();

    const ulm::CObject* fonts = root->findChild(CString("font"));
    ASSERT_NE(fonts, nullptr);
    ASSERT_EQ(fonts->getChildCount(), 7);
    // Slots: 0 bold, 3 regular, 4 superscript.
    const struct
    {
        // Every font must have a regular style, so the table only records whether the two optional
        // ones, bold and superscript, are present.
        const char* name;
        bool bold, superscript;
    } fontCases[] = {{"base", true, true},      {"micro", false, false}, {"micro-sm", true, true},
                     {"micro-sm2", false, false}, {"small", false, false}, {"compact", false, true},
                     {"title", false, false}};
    for (const auto& c : fontCases)
    {
        // Adds the font's name to any failure inside the loop, since the checks themselves show
        // only slot numbers.
        SCOPED_TRACE(c.name);
        const auto* font = dynamic_cast<const ulm::CFontObject*>(fonts->findChild(CString(c.name)));
        ASSERT_NE(font, nullptr);
        ASSERT_NE(font->getFont(3), nullptr);
        EXPECT_GE(font->getFont(3)->getImageCount(), 165);
        // Compares presence with the table in both directions, so a style that is there but not
        // expected fails just like a missing one.
        EXPECT_EQ(font->getFont(0) != nullptr, c.bold);
        EXPECT_EQ(font->getFont(4) != nullptr, c.superscript);
        EXPECT_EQ(font->getFont(1), nullptr);
        EXPECT_EQ(font->getFont(2), nullptr);
    }
    // An exact comparison works because 10.5 can be held in binary floating point without
    // rounding.
    EXPECT_EQ(dynamic_cast<const ulm::CFontObject*>(fonts->findChild(CString("base")))->getFont(0)->height, 10.5);

    const ulm::CObject* sets = root->findChild(CString("is"));
    ASSERT_NE(sets, nullptr);
    ASSERT_EQ(sets->getChildCount(), 28);
    // Goes through the children by index, not by name, so each of the 28 must be an image-set
    // object with at least one slot.
    for (int32_t i = 0; i < sets->getChildCount(); ++i)
    {
        const auto* set = dynamic_cast<const ulm::CImageSetObject*>(sets->getChild(i));
        ASSERT_NE(set, nullptr) << i;
        ASSERT_NE(set->getImageSet(), nullptr) << i;
        EXPECT_GT(set->getImageSet()->getImageCount(), 0) << i;
    }
    // knob2 is the pointer knob of knob3.is.
    EXPECT_NE(ulm::CImageSetObject::findImage(CString("shared::is.knob2"), CString("KnobTeeth"), false), nullptr);
    EXPECT_NE(ulm::CImageSetObject::findImage(CString("shared::is.button"), CString("DynListArrow"), false),
              nullptr);
    // The lookup passes false for use-first, but an unknown range name would still give slot 0, so
    // this shows that an image is found and not which one.
    EXPECT_NE(ulm::CImageSetObject::findImage(CString("shared::is.knob4"), CString("HairlineZero"), false),
              nullptr);
}
