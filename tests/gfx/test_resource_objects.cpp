// The font and image-set resource objects: their class rows, font styles, loading "file", the image lookup by
// set path and range, and a description that declares both kinds over a map of small generated files.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Other/CGfxCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "core/xml_test_support.h"
#include "core/object_test_support.h"
#include "gfx/gfx_classes_fixture.h"
#include "gfx/imageset_test_support.h"

using namespace settest;
using objtest::errorText;
using ulm::CError;
using ulm::CFontObject;
using ulm::CImageSetObject;
using ulm::CObject;
using ulm::CString;
using xmltest::Node;

namespace {

// The tests append a file name to these prefixes both when filling the resource map and when
// declaring an object, so both sides form the same key.
const std::string kFonts = "../../../Gfx/Fonts/";
const std::string kSets = "../../../Gfx/Imagesets/";

// Passing "false" for isStyle declares a child that has a file but is not a font style, which lets
// a test check that such a file is left alone.
Node style(const char* name, const std::string& file, const char* isStyle = "true")
{
    return Node{"core:object", name, {{"is-font-style", isStyle}, {"file", file}}};
}

Node imageSet(const char* name, const std::string& file)
{
    return Node{"imageset", name, {{"file", file}}};
}

// Deferred loading is not switched on here, so files are read while the description loads or the
// attribute is set, and a bad file shows up as the error of that call.
class ResourceObjects : public ulm_test::WithGfxClasses<>
{
public:
    ResourceObjects()
    {
        // The two fonts differ in all four numbers, so a test can tell which file filled a slot:
        // the first number comes back as the ascent, 14.5 or 9.875, and the last as the height,
        // 10.5 or 7.5.
        const Bytes regular = fontFile(setFile(smallPayload()), {14.5, 3.25, 3.0, 10.5});
        const Bytes other = fontFile(setFile(payload({}, {{65, {Layer{}}}})), {9.875, 2.375, 1.75, 7.5});
        resources.blobs[kFonts + "base.fnt"] = str(regular);
        resources.blobs[kFonts + "small.fnt"] = str(other);
        // One byte short of a whole file, which is what the "Premature end" case relies on.
        resources.blobs[kFonts + "broken.fnt"] = str(Bytes(regular.begin(), regular.end() - 1));
        // "ruler": ranges "ticks" (2) and "far" (9, past the slots); "hollow": no image in slot 0.
        resources.blobs[kSets + "ruler.is"] =
            str(setFile(payload({{"ticks", 2, 3}, {"far", 9, 9}}, {{0, {Layer{}}}, {2, {Layer{}}}})));
        resources.blobs[kSets + "hollow.is"] = str(setFile(payload({{"one", 1, 1}}, {{1, {Layer{}}}})));
    }

    // Takes the shared tree down before the resources member is destroyed, and leaves no tree
    // behind for the next test.
    ~ResourceObjects() override { ulm::CApplication::destroySharedObject(); }

    // Loads the description as the shared tree; its error, if any.
    CError* load(const Node& root)
    {
        // The old tree goes first, so each call starts afresh and objects found earlier are no
        // longer valid. This is what lets one test load several descriptions in a loop.
        ulm::CApplication::destroySharedObject();
        resources.blobs["Test.xml"] = xmltest::compile(root);
        return ulm::CApplication::initSharedObject(CString("Test.xml"));
    }

    // The cast turns an object of another class into null, so a non-null result proves both that
    // the path exists and that the class is right.
    template <class T>
    static T* find(const char* path)
    {
        return dynamic_cast<T*>(CObject::getSharedRoot()->findObject(CString(path)));
    }

    xmltest::TestResources resources;
};

TEST_F(ResourceObjects, ClassRowsJoinTheirTables)
{
    ulm::CArray<const ulm::CCreatorRow*, 8> rows;
    auto tags = [&rows](int32_t table) {
        ulm::CClassRegistry::collectTableRows(table, rows);
        std::vector<std::string> out;
        for (const ulm::CCreatorRow* row : rows)
            out.emplace_back(row->tag);
        return out;
    };
    // The variable names run one ahead of the table numbers: t4 holds the tags of table 3 and t5
    // those of table 4.
    const auto t4 = tags(3);
    const auto t5 = tags(4);
    EXPECT_NE(std::find(t4.begin(), t4.end(), "font"), t4.end());
    EXPECT_NE(std::find(t5.begin(), t5.end(), "imageset"), t5.end());
    // The tags are compared as std::string, so the order required is plain character order, in
    // which capitals come before small letters.
    EXPECT_TRUE(std::is_sorted(t4.begin(), t4.end()));
    EXPECT_TRUE(std::is_sorted(t5.begin(), t5.end()));
}

TEST_F(ResourceObjects, FontStylesFillTheirSlots)
{
    // The "bold" child has its flag set to false and "italic" has no flag at all. Both name a file
    // that is not in the map, so reading either one would make the whole load fail.
    CError* e = load(Node{"", "", {}, {Node{"core:object", "font", {}, {Node{"font", "base", {}, {
        style("regular", kFonts + "small.fnt"),
        style("superscript", kFonts + "small.fnt"),
        style("regular", kFonts + "base.fnt"),
        style("bold", kFonts + "nothing.fnt", "false"),
        Node{"core:object", "italic", {{"file", kFonts + "nothing.fnt"}}},
    }}}}}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    const CFontObject* font = find<CFontObject>("font.base");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->getFonts().count(), 5);
    for (int32_t slot : {CFontObject::kBold, CFontObject::kBoldItalic, CFontObject::kItalic})
        EXPECT_EQ(font->getFont(slot), nullptr) << slot;
    // The second "regular" replaced the first.
    ASSERT_NE(font->getFont(CFontObject::kRegular), nullptr);
    // The base font has ascent 14.5 and the small one 9.875, so this value shows that the later
    // child won.
    EXPECT_EQ(font->getFont(CFontObject::kRegular)->ascent, 14.5);
    ASSERT_NE(font->getFont(CFontObject::kSuperscript), nullptr);
    EXPECT_EQ(font->getFont(CFontObject::kSuperscript)->height, 7.5);
    // The small font has its single image in slot 65, so finding it there shows that the images
    // were loaded along with the metrics.
    EXPECT_NE(font->getFont(CFontObject::kSuperscript)->getImage(65), nullptr);
}

TEST_F(ResourceObjects, FontObjectErrors)
{
    struct Case
    {
        Node child;
        const char* message;
    };
    // The three cases fail at different stages: the style name is rejected, the file is not found,
    // and the file is found but ends too soon.
    const std::vector<Case> cases = {
        {style("Bold", kFonts + "base.fnt"), "Unknown font style 'Bold'."},
        {style("regular", kFonts + "nothing.fnt"), "nothing.fnt"},
        {style("regular", kFonts + "broken.fnt"), "Premature end"},
    };
    for (const Case& c : cases)
    {
        // A valid "bold" style comes before the faulty child, so the error has to come through
        // even though the object has already loaded one font.
        CError* e = load(Node{"", "", {}, {Node{"font", "f", {}, {style("bold", kFonts + "small.fnt"), c.child}}}});
        ASSERT_NE(e, nullptr) << c.message;
        // The text is copied into a string before the error is released, because the checks below
        // still need it.
        const std::string text = errorText(e);
        CError::release(e);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Besides its own message the error must name the font class's source and the object "f",
        // so that a bad entry in a large description can be traced.
        EXPECT_NE(text.find("UI/Resources/CFontObject"), std::string::npos) << text;
        EXPECT_NE(text.find("// f"), std::string::npos) << text;
    }

    // No style children: five empty slots and no error.
    CError* e = load(Node{"", "", {}, {Node{"font", "empty", {}, {Node{"core:object", "regular"}}}}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    const CFontObject* font = find<CFontObject>("empty");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->getFonts().count(), 5);
    for (const ulm::CFont* f : font->getFonts())
        EXPECT_EQ(f, nullptr);
}

TEST_F(ResourceObjects, DescriptionLoadsFontsAndSetsAndFindsImages)
{
    CError* e = load(Node{"", "", {}, {
        Node{"core:object", "font", {}, {Node{"font", "base", {}, {style("regular", kFonts + "base.fnt")}}}},
        Node{"core:object", "is", {}, {imageSet("ruler", kSets + "ruler.is"), imageSet("hollow", kSets + "hollow.is")}},
    }});
    ASSERT_EQ(e, nullptr) << errorText(e);
    const CImageSetObject* ruler = find<CImageSetObject>("shared::is.ruler");
    ASSERT_NE(ruler, nullptr);
    ASSERT_NE(ruler->getImageSet(), nullptr);
    // The expected images are taken from the loaded set itself, so the table compares addresses:
    // the lookup must return the set's own image and not an equal copy.
    const ulm::CImageSet& set = *ruler->getImageSet();
    ASSERT_NE(find<CFontObject>("font.base"), nullptr);
    EXPECT_NE(find<CFontObject>("font.base")->getFont(CFontObject::kRegular), nullptr);

    struct Case
    {
        const char* path;
        const char* range;
        bool useFirst;
        const ulm::CImage* expected;
    };
    // The ruler set has slots 0 to 2 with slot 1 empty. "ticks" starts at 2 and gives that image,
    // while "far" starts at 9, beyond the last slot, so the result depends on the use-first flag.
    const std::vector<Case> cases = {
        {"shared::is.ruler", "ticks", false, set.getImage(2)},
        {"is.ruler", "ticks", true, set.getImage(2)},
        // An unknown name gives slot 0 whatever use-first says.
        {"is.ruler", "absent", false, set.getImage(0)},
        {"is.ruler", "absent", true, set.getImage(0)},
        // A range past the slots: slot 0 only with use-first.
        {"is.ruler", "far", false, nullptr},
        {"is.ruler", "far", true, set.getImage(0)},
        // Slot 0 empty.
        {"is.hollow", "absent", false, nullptr},
        {"is.hollow", "absent", true, nullptr},
        {"is.hollow", "one", false, find<CImageSetObject>("is.hollow")->getImageSet()->getImage(1)},
        // Not an image-set object, or nothing.
        {"font.base", "", true, nullptr},
        {"is.nothing", "", true, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CImageSetObject::findImage(CString(c.path), CString(c.range), c.useFirst), c.expected)
            << c.path << " " << c.range << " " << c.useFirst;
    // Without these two checks the table could pass with null on both sides, as if a missing image
    // had been found.
    EXPECT_NE(set.getImage(0), nullptr);
    EXPECT_NE(set.getImage(2), nullptr);
}

TEST_F(ResourceObjects, FileThatDoesNotLoadKeepsTheSet)
{
    CError* e = load(Node{"", "", {}, {imageSet("ruler", kSets + "ruler.is")}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    CImageSetObject* object = find<CImageSetObject>("ruler");
    ASSERT_NE(object, nullptr);
    const ulm::CImageSet* before = object->getImageSet();
    ASSERT_NE(before, nullptr);

    // Not embedded: a relative name is never a path. Then every damaged set file.
    std::vector<std::string> files = {kSets + "missing.is", "../../../Gfx/Fonts/base.fnt/../../x.is"};
    // The whole file is kept so that a copy without its last byte can be made; every shorter or
    // altered version goes into the list below.
    const Bytes whole = setFile(smallPayload());
    // The last one fails after an image that reads: the new set is still dropped whole.
    std::vector<Bytes> bad = {Bytes(), Bytes(whole.begin(), whole.end() - 1),
                              setFile(payload({}, {{0, {Layer{}}}, {1, {with([](Layer& l) { l.format = 3; })}}}))};
    for (const BadCase& c : badCases())
        bad.push_back(setFile(c.content));
    // Each damaged file gets its own key, such as "bad0.is" and "bad1.is", so every one is loaded
    // by name through the same path as a good file.
    for (size_t i = 0; i < bad.size(); ++i)
    {
        files.push_back(kSets + "bad" + std::to_string(i) + ".is");
        resources.blobs[files.back()] = str(bad[i]);
    }
    for (const std::string& file : files)
    {
        e = object->setAttr(CString("file"), CString(file.c_str()), true);
        EXPECT_NE(e, nullptr) << file;
        EXPECT_NE(errorText(e).find("UI/Resources/CImageSetObject"), std::string::npos) << errorText(e);
        CError::release(e);
        EXPECT_EQ(object->getImageSet(), before) << file;
        // Reading the count through the old pointer shows that the set is still usable and still
        // has its 3 slots, not merely that the address is the same.
        EXPECT_EQ(before->getImageCount(), 3);
    }

    // An empty name changes nothing; a good one replaces the set.
    e = object->setAttr(CString("file"), CString(""), true);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(object->getImageSet(), before);
    e = object->setAttr(CString("file"), CString((kSets + "hollow.is").c_str()), true);
    EXPECT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(object->getImageSet(), nullptr);
    // The count moves from 3 to 2, which shows that the set now comes from the hollow file.
    EXPECT_EQ(object->getImageSet()->getImageCount(), 2);
}

TEST_F(ResourceObjects, ReadOnlyObjectIgnoresFile)
{
    // Objects built while no shared tree exists become read-only.
    ulm::CApplication::destroySharedObject();
    // This tree is built by hand and is not the shared one, so the fixture does not clean it up
    // and the test has to call destroy() itself.
    CObject* root = new CObject;
    root->initRoot(nullptr);
    CImageSetObject* object = nullptr;
    CError* e = root->createChild(object, CString("imageset"), CString("ro"), false, nullptr, nullptr);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->isReadOnly());
    ulm::CAttribute file;
    file = (kSets + "ruler.is").c_str();
    // The handler is called directly and returns no error. The named file is in the map and would
    // load, so the missing set below is due to the object being read-only.
    EXPECT_EQ(object->attrFile(file), nullptr);
    EXPECT_EQ(object->getImageSet(), nullptr);
    root->destroy();
}

} // namespace
