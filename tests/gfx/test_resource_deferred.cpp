// Fonts and image sets with deferred loading: declared without reading their files, each read once at first
// use (from any thread), a file that fails leaving the object as it was; a wrong style name still fails at load.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CDeferredLoad.h"
#include "Core/CObject.h"
#include "Other/CGfxCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "core/object_test_support.h"
#include "core/xml_test_support.h"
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

// These names serve as keys in the resource map, as "file" attributes in the description and as
// arguments to opened(), so the spelling must agree exactly in all three places.
const std::string kFont = "../../../Gfx/Fonts/base.fnt";
const std::string kRuler = "../../../Gfx/Imagesets/ruler.is";
const std::string kHollow = "../../../Gfx/Imagesets/hollow.is";
const std::string kBroken = "../../../Gfx/Imagesets/broken.is";
const std::string kBrokenFont = "../../../Gfx/Fonts/broken.fnt";

// The test resources, counting how often each is opened.
class CountingResources : public xmltest::TestResources
{
public:
    // The request is counted before the lookup, so a name that is not in the map counts as well.
    // The lock covers only the counter and is released before the base lookup runs.
    bool find(const CString& name, ulm::SResourceData& out) const override
    {
        std::string key;
        for (int32_t i = 0; i < name.length(); ++i)
            key += char(name.at(i));
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_opened[key];
        }
        return TestResources::find(name, out);
    }
    // Looks the name up without inserting it, so a file nobody asked for gives 0 and asking leaves
    // the map as it was.
    int opened(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_opened.find(name);
        return it == m_opened.end() ? 0 : it->second;
    }

private:
    // Both members are mutable because find() is const yet has to lock and count.
    mutable std::mutex m_mutex;
    mutable std::map<std::string, int> m_opened;
};

// The deferral switch is static, so it outlives a single test: the constructor turns it on and the
// destructor must turn it off again for the tests that follow in the same process.
class DeferredResources : public ulm_test::WithGfxClasses<>
{
public:
    DeferredResources()
    {
        const Bytes font = fontFile(setFile(smallPayload()), {14.5, 3.25, 3.0, 10.5});
        resources.blobs[kFont] = str(font);
        // The last byte is cut off, so the name is found but the content cannot be loaded as a
        // font.
        resources.blobs[kBrokenFont] = str(Bytes(font.begin(), font.end() - 1));
        // Images sit in slots 0 and 2 and the range "ticks" starts at slot 2, so a lookup of
        // "ticks" must give image 2 and cannot be confused with the fallback in slot 0.
        resources.blobs[kRuler] = str(setFile(payload({{"ticks", 2, 3}}, {{0, {Layer{}}}, {2, {Layer{}}}})));
        resources.blobs[kHollow] = str(setFile(payload({{"one", 1, 1}}, {{1, {Layer{}}}})));
        const Bytes whole = setFile(smallPayload());
        resources.blobs[kBroken] = str(Bytes(whole.begin(), whole.end() - 1));
        ulm::CDeferredLoad::setEnabled(true);
    }

    ~DeferredResources() override
    {
        // The destructor body runs before the members are destroyed, so the shared tree goes while
        // the resources it was loaded from still exist.
        ulm::CApplication::destroySharedObject();
        ulm::CDeferredLoad::setEnabled(false);
    }

    // Replaces the shared tree, so pointers found in an earlier tree must not be used after a
    // second call. Gives null on success; otherwise the caller releases the error.
    CError* load(const Node& root)
    {
        ulm::CApplication::destroySharedObject();
        resources.blobs["Test.xml"] = xmltest::compile(root);
        return ulm::CApplication::initSharedObject(CString("Test.xml"));
    }

    CError* loadFontAndSets()
    {
        return load(Node{"", "", {}, {
            Node{"font", "base", {}, {Node{"core:object", "regular", {{"is-font-style", "true"}, {"file", kFont}}}}},
            Node{"core:object", "is", {}, {
                Node{"imageset", "ruler", {{"file", kRuler}}},
                Node{"imageset", "hollow", {{"file", kHollow}}},
            }},
        }});
    }

    // Gives null both when the path leads nowhere and when the object there is of another class. A
    // shared tree must already be loaded, since the root is used unchecked.
    template <class T>
    static T* find(const char* path)
    {
        return dynamic_cast<T*>(CObject::getSharedRoot()->findObject(CString(path)));
    }

    CountingResources resources;
};

TEST_F(DeferredResources, FilesAreReadOnceAtFirstUse)
{
    CError* e = loadFontAndSets();
    ASSERT_EQ(e, nullptr) << errorText(e);
    for (const std::string& file : {kFont, kRuler, kHollow})
        EXPECT_EQ(resources.opened(file), 0) << file;

    const ulm::CImage* ticks = CImageSetObject::findImage(CString("shared::is.ruler"), CString("ticks"), false);
    ASSERT_NE(ticks, nullptr);
    // The count is remembered instead of compared with 1, because a single load may open its file
    // more than once. What matters is that later uses add nothing to it.
    const int rulerReads = resources.opened(kRuler);
    EXPECT_GT(rulerReads, 0);
    EXPECT_EQ(resources.opened(kHollow), 0);
    EXPECT_EQ(CImageSetObject::findImage(CString("is.ruler"), CString("ticks"), false), ticks);
    EXPECT_EQ(find<CImageSetObject>("is.ruler")->getImageSet()->getImage(2), ticks);
    EXPECT_EQ(resources.opened(kRuler), rulerReads);

    const CFontObject* font = find<CFontObject>("base");
    ASSERT_NE(font, nullptr);
    // Finding the font object is not yet a use of its file; the getFont() call below is what
    // triggers the read.
    EXPECT_EQ(resources.opened(kFont), 0);
    ASSERT_NE(font->getFont(CFontObject::kRegular), nullptr);
    EXPECT_EQ(font->getFont(CFontObject::kRegular)->ascent, 14.5);
    EXPECT_EQ(font->getFont(CFontObject::kBold), nullptr);
    const int fontReads = resources.opened(kFont);
    EXPECT_GT(fontReads, 0);
    // The array has one entry for each of the five style slots, filled or not, and fetching it
    // must not read the file again.
    EXPECT_EQ(font->getFonts().count(), 5);
    EXPECT_EQ(resources.opened(kFont), fontReads);
}

TEST_F(DeferredResources, ThreadsAskingTogetherGetOneSet)
{
    CError* e = loadFontAndSets();
    ASSERT_EQ(e, nullptr) << errorText(e);
    // Holds the threads back until all eight exist, so that their first lookups of the unread set
    // are likely to overlap.
    std::atomic<bool> go{false};
    std::vector<const ulm::CImage*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            // Each thread writes only its own element and the vector is not resized, so no lock is
            // needed; the joins come before the results are read.
            seen[i] = CImageSetObject::findImage(CString("is.hollow"), CString("one"), false);
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const ulm::CImage* image : seen)
        EXPECT_EQ(image, seen[0]);
    // As many reads as one load of another set takes.
    EXPECT_EQ(resources.opened(kRuler), 0);
    // The ruler set is loaded here by one thread as a yardstick. If one load opens a file once,
    // two threads each loading "hollow" would show 2 against 1.
    ASSERT_NE(CImageSetObject::findImage(CString("is.ruler"), CString("ticks"), false), nullptr);
    EXPECT_GT(resources.opened(kHollow), 0);
    EXPECT_EQ(resources.opened(kHollow), resources.opened(kRuler));
}

TEST_F(DeferredResources, FailuresKeepWhatTheObjectHeld)
{
    CError* e = loadFontAndSets();
    ASSERT_EQ(e, nullptr) << errorText(e);
    CImageSetObject* ruler = find<CImageSetObject>("is.ruler");
    // This call makes the declared file load, so there is a real set to keep when the later files
    // fail.
    const ulm::CImageSet* before = ruler->getImageSet();
    ASSERT_NE(before, nullptr);
    // A damaged or missing file is not read when declared; at first use the set read before stays.
    for (const std::string& file : {kBroken, std::string("../../../Gfx/Imagesets/missing.is")})
    {
        e = ruler->setAttr(CString("file"), CString(file.c_str()), true);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        // Asking for the set is what tries the new file. The unchanged pointer shows that the
        // failed read did not replace or clear the set.
        EXPECT_EQ(ruler->getImageSet(), before) << file;
    }
    e = ruler->setAttr(CString("file"), CString(kHollow.c_str()), true);
    EXPECT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(ruler->getImageSet(), nullptr);
    // The only image of "hollow" is in slot 1, yet the count is 2 because the empty slot 0 is
    // included.
    EXPECT_EQ(ruler->getImageSet()->getImageCount(), 2);

    // A font that does not load leaves its slot empty; a wrong style name still fails the load.
    e = load(Node{"", "", {}, {Node{"font", "f", {}, {
        Node{"core:object", "regular", {{"is-font-style", "true"}, {"file", kBrokenFont}}}}}}});
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(find<CFontObject>("f")->getFont(CFontObject::kRegular), nullptr);
    // The font file itself is good here, so the error can only come from the style name, where the
    // capital B matters: "bold" is accepted elsewhere.
    e = load(Node{"", "", {}, {Node{"font", "f", {}, {
        Node{"core:object", "Bold", {{"is-font-style", "true"}, {"file", kFont}}}}}}});
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorText(e).find("Unknown font style 'Bold'."), std::string::npos) << errorText(e);
    CError::release(e);
}

} // namespace
