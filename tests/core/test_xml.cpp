// Compiled descriptions: what the reader stores, template holders, initialisation options, failures and the
// refusal of malformed data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "Core/CXMLData.h"
#include "object_test_support.h"
#include "xml_test_support.h"

using objtest::errorText;
using objtest::journal;
using objtest::str;
using ulm::CError;
using ulm::CObject;
using ulm::CRunTimeTemplate;
using ulm::CString;
using xmltest::Node;

namespace {

// Tests store compiled bytes in resources.blobs under a name and pass the same name to
// loadXMLData; FileLoadCopiesTemplateBodies passes a path on disk instead. GoogleTest builds a new
// fixture object for each test, so blobs set in one test are not there in the next.
class XmlData : public objtest::ObjectFixture
{
protected:
    // Loads the description into a new root (with a server) and expects success.
    CObject* load(const Node& desc, bool runInit = true, const char* name = "test.xml")
    {
        // The blob has to be in place before the load, which finds it by this name. It stays there
        // after the return, so a test can load "test.xml" a second time into another root.
        resources.blobs[name] = xmltest::compile(desc);
        CObject* root = makeRoot(true);
        ulm::CError* e = ulm::loadXMLData(*root, CString(name), runInit);
        // A non-fatal check, so the error is still released below and the root is still returned
        // when the load fails.
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        return root;
    }

    // Goes through two levels: the name leads to a table of numbers, and number 0 leads to the
    // child. Returns null when either level has no entry, so callers must check before
    // dereferencing.
    static CObject* child(const CObject* parent, const char* name)
    {
        const auto* numbers = parent->getChildNames().findValue(CString(name));
        CObject* const* c = numbers ? numbers->findValue(0) : nullptr;
        return c ? *c : nullptr;
    }

    // Holds "holder", a template of class "test:recorder" whose body has alpha=1 and a child "inner".
    static Node withTemplate(uint8_t kind = 1)
    {
        // The outer node stands for the root and holds one child. In that child, kind is what
        // marks a template, and the last field names the class of the objects made from it; alpha
        // and "inner" belong to the template's body.
        return Node{"", "", {}, {Node{"template", "holder", {{"alpha", "1"}}, {Node{"test:recorder", "inner"}}, kind,
                                      "test:recorder"}}};
    }

    xmltest::TestResources resources;
};

} // namespace

TEST_F(XmlData, StoresEveryValueButEmptyAndFalse)
{
    // The root's own tag and name are deliberately useless here, since the target object already
    // exists; only its attributes and children count. Dropping a value depends on the exact text:
    // "false" and "" go, while "False", "0" and a single blank stay.
    CObject* root = load(Node{"ignored-tag", "ignored-name", {{"root-attr", "r"}, {"gone", "false"}},
                              {Node{"core:object", "a",
                                    {{"flag", "false"}, {"text", ""}, {"Flag", "False"}, {"zero", "0"},
                                     {"blank", " "}, {"utf", "\xC3\xA9"}}}}});
    EXPECT_EQ(root->getAttrString("root-attr"), "r");
    EXPECT_EQ(root->getAttributes().find("gone"), nullptr);
    EXPECT_EQ(root->getState(), CObject::kStateRead);
    CObject* a = child(root, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getState(), CObject::kStateRead);
    EXPECT_EQ(a->getAttributes().find("flag"), nullptr);
    EXPECT_EQ(a->getAttributes().find("text"), nullptr);
    EXPECT_EQ(a->getAttrString("Flag"), "False");
    EXPECT_EQ(a->getAttrString("zero"), "0");
    EXPECT_EQ(a->getAttrString("blank"), " ");
    // Strings are decoded from UTF-8.
    EXPECT_EQ(a->getAttrString("utf").length(), 1);
    // The two bytes C3 A9 make one character: the low five bits of C3 give 3, shifted left by six
    // that is C0, and the low six bits of A9 add 29, which makes E9.
    EXPECT_EQ(a->getAttrString("utf").at(0), 0xE9u);
}

TEST_F(XmlData, TemplateNodeBecomesAHolder)
{
    // Three different nonzero kinds must give the same result; kind 0 is the one used for plain
    // elements.
    for (uint8_t kind : {uint8_t(1), uint8_t(2), uint8_t(0xFF)})
    {
        CObject* root = load(withTemplate(kind));
        CObject* holder = child(root, "holder");
        ASSERT_TRUE(holder) << int(kind);
        EXPECT_EQ(holder->getState(), CObject::kStateRead);
        // The "inner" node must not become a child of the holder: the body is kept unread until an
        // object is made from the template.
        EXPECT_EQ(holder->getChildCount(), 0);
        EXPECT_EQ(holder->getAttributes().count(), 1u); // "full-name" only
        ASSERT_TRUE(holder->getOwnTemplate());
        EXPECT_EQ(holder->getOwnTemplate()->getTemplateClass(), "test:recorder");
        CObject* const* entry = root->getTemplates().findValue(CString("holder"));
        // The root's template table must point at the very object found among its children, not at
        // a second one.
        ASSERT_TRUE(entry);
        EXPECT_EQ(*entry, holder);
    }
}

TEST_F(XmlData, ObjectMadeFromATemplateGetsItsBody)
{
    CObject* root = load(withTemplate());
    journal().clear();
    CObject* viaTemplate = add(root, "holder", "fromTemplate", true);
    ASSERT_TRUE(viaTemplate);
    // The braced list runs all three steps from left to right before the loop body starts, so a
    // later step runs even if an earlier one failed, and each returned error is then checked and
    // released.
    for (CError* err : {viaTemplate->init(), viaTemplate->postInit(), viaTemplate->initChilds()})
    {
        EXPECT_EQ(err, nullptr) << errorText(err);
        CError::release(err);
    }
    EXPECT_EQ(viaTemplate->getTag(), "test:recorder");
    EXPECT_EQ(viaTemplate->getAttrString("alpha"), "1");
    CObject* inner = child(viaTemplate, "inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getState(), CObject::kStateRead);
    // The attribute must also reach the handler of the new object, under that object's own name
    // and not the holder's.
    EXPECT_NE(std::find(journal().begin(), journal().end(), "fromTemplate:alpha=1"), journal().end());
}

TEST_F(XmlData, RunInitClearLeavesTheTargetItself)
{
    resources.blobs["t.xml"] =
        xmltest::compile(Node{"", "", {{"alpha", "x"}}, {Node{"test:recorder", "kid", {{"beta", "y"}}}}});
    CObject* target = add(makeRoot(true), "test:recorder", "target");
    ASSERT_TRUE(target);
    journal().clear();
    // With the last argument false, the target gets its attributes and children but stays in the
    // created state, while the new child goes through all of its steps.
    CError* e = ulm::loadXMLData(*target, CString("t.xml"), false);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(target->getState(), CObject::kStateCreated);
    EXPECT_EQ(target->getAttrString("alpha"), "x");
    CObject* kid = child(target, "kid");
    ASSERT_TRUE(kid);
    EXPECT_EQ(kid->getState(), CObject::kStateRead);
    // The target's own init never ran and its handler is still queued; the child's ran.
    EXPECT_EQ(journal(), (std::vector<std::string>{"kid:init", "kid:beta=y", "kid:postInit", "kid:initChilds"}));
    // Running the queue by hand delivers the change that the load stored but did not announce to
    // the target's handler.
    e = target->runDeferredAttrHandlers();
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(journal().back(), "target:alpha=x");
}

TEST_F(XmlData, FailingThirdChildIsDestroyedAndTheFirstTwoStay)
{
    // The attribute fail=1 makes the handler of c3 return an error. The nodes before it show what
    // is kept, and c4 after it shows that reading stops at the first failure.
    resources.blobs["f.xml"] = xmltest::compile(
        Node{"", "", {}, {Node{"test:recorder", "c1"}, Node{"test:recorder", "c2"},
                          Node{"test:recorder", "c3", {{"fail", "1"}}}, Node{"test:recorder", "c4"}}});
    CObject* root = makeRoot(true);
    journal().clear();
    CError* e = ulm::loadXMLData(*root, CString("f.xml"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorText(e).find("Handler failed."), std::string::npos);
    CError::release(e);
    ASSERT_EQ(root->getChildCount(), 2);
    EXPECT_EQ(root->getChild(0)->getName(), "c1");
    EXPECT_EQ(root->getChild(1)->getName(), "c2");
    EXPECT_EQ(root->getChild(1)->getState(), CObject::kStateRead);
    // Being absent from the child list would not prove destruction, so the journal is searched for
    // the deletion entry as well.
    EXPECT_NE(std::find(journal().begin(), journal().end(), "c3:deleted"), journal().end());
    EXPECT_EQ(std::find(journal().begin(), journal().end(), "c4:init"), journal().end());
    EXPECT_EQ(child(root, "c3"), nullptr);
}

TEST_F(XmlData, TwoLoadsGiveTwoStringTables)
{
    CObject* first = load(withTemplate());
    CObject* second = makeRoot(true);
    CError* e = ulm::loadXMLData(*second, CString("test.xml"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    // Reaches the string table through the holder's template, the object that keeps a reference to
    // it once the load has ended.
    auto table = [&](CObject* root) {
        auto* t = dynamic_cast<const CRunTimeTemplate*>(child(root, "holder")->getOwnTemplate());
        EXPECT_TRUE(t);
        return t ? t->getTable() : nullptr;
    };
    // A fatal check, because the lines below dereference the first table.
    ASSERT_TRUE(table(first) && table(second));
    EXPECT_NE(table(first), table(second));
    // The load's own reference is gone; the holder's remains.
    EXPECT_EQ(table(first)->refCount(), 1u);
    auto* t = dynamic_cast<const CRunTimeTemplate*>(child(first, "holder")->getOwnTemplate());
    EXPECT_TRUE(t->isBorrowed());
}

TEST_F(XmlData, FileLoadCopiesTemplateBodies)
{
    Node desc = withTemplate();
    // A second template whose body is longer than the inline room.
    Node big{"template", "big", {}, {}, 1, "test:recorder"};
    // Attributes k0 to k19 take two 16-bit indices each, so they alone fill 80 bytes of the body.
    for (int i = 0; i < 20; ++i)
        big.attrs.emplace_back("k" + std::to_string(i), "v");
    desc.kids.push_back(big);
    // Must be a writable array: mkstemp replaces the six X characters in place with the name it
    // chose.
    char path[] = "/tmp/ulm_xml_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load opens it.
    std::ofstream(path, std::ios::binary) << xmltest::compile(desc);

    CObject* root = makeRoot(true);
    CError* e = ulm::loadXMLData(*root, CString(path), true);
    // Removed before the fatal check, so a failed load leaves no file behind. The objects made
    // below therefore depend on the copied bodies alone.
    unlink(path);
    ASSERT_EQ(e, nullptr) << errorText(e);
    for (const char* name : {"holder", "big"})
    {
        auto* t = dynamic_cast<const CRunTimeTemplate*>(child(root, name)->getOwnTemplate());
        ASSERT_TRUE(t) << name;
        EXPECT_FALSE(t->isBorrowed()) << name;
    }
    CObject* made = add(root, "big", "made", true);
    for (CError* err : {made->init(), made->postInit(), made->initChilds()})
    {
        EXPECT_EQ(err, nullptr) << errorText(err);
        CError::release(err);
    }
    // The last of the twenty attributes shows that the body was copied to its end.
    EXPECT_EQ(made->getAttrString("k19"), "v");
}

TEST_F(XmlData, LogsTheLoadTime)
{
    resources.blobs["log.xml"] = xmltest::compile(Node{});
    CObject* root = makeRoot(true);
    CObject* a = addInit(root, "core:object", "a");
    // Capturing starts after both objects exist, so the two loads below account for the two
    // expected lines.
    objtest::LogCapture log;
    for (CObject* target : {root, a})
    {
        CError* e = ulm::loadXMLData(*target, CString("log.xml"), false);
        ASSERT_EQ(e, nullptr) << errorText(e);
    }
    ASSERT_EQ(log.lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.rfind("loadXMLData \"log.xml\" init time: ", 0), 0u) << line;
    EXPECT_EQ(log.lines[0].substr(log.lines[0].size() - 2), " s");
    EXPECT_EQ(log.lines[1].substr(log.lines[1].size() - 5), " // a");
}

TEST_F(XmlData, MissingResourceLeavesTheObject)
{
    CObject* root = makeRoot(true);
    CError* e = ulm::loadXMLData(*root, CString("nothing.xml"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorText(e).find("nothing.xml"), std::string::npos);
    CError::release(e);
    EXPECT_EQ(root->getState(), CObject::kStateCreated);
}

TEST_F(XmlData, EveryTruncationIsRefused)
{
    const std::string full = xmltest::compile(withTemplate());
    // Stops one byte short of the full size, because the complete description is valid and would
    // load.
    for (size_t n = 0; n < full.size(); ++n)
    {
        resources.blobs["cut.xml"] = full.substr(0, n);
        CObject* root = makeRoot(true);
        CError* e = ulm::loadXMLData(*root, CString("cut.xml"), true);
        EXPECT_NE(e, nullptr) << n;
        CError::release(e);
    }
}

namespace {

// A description with the given strings (in index order) and node bytes.
std::string description(const std::vector<std::string>& strings, const std::string& nodes)
{
    std::string offsets, texts;
    for (const std::string& t : strings)
    {
        // Offsets count from the start of the offset table, not from the first text. For "" and
        // "t" the table takes 8 bytes, so the offsets are 8 and 9, and the block size written
        // below is 8 + 3 = 11.
        xmltest::put32(offsets, uint32_t(4 * strings.size() + texts.size()));
        texts += t;
        texts += '\0';
    }
    std::string out;
    xmltest::put32(out, uint32_t(strings.size()));
    xmltest::put32(out, uint32_t(offsets.size() + texts.size()));
    return out + offsets + texts + nodes;
}

// Node bytes: u16 fields and u8 kinds written in order ("h" u16, "b" u8, "w" u32).
std::string packed(const char* format, std::initializer_list<uint32_t> values)
{
    std::string out;
    // The format and the values advance together, so the list needs one value for each letter; a
    // shorter list would be read past its end. For example, "hhb" with three values gives 5 bytes.
    auto v = values.begin();
    for (const char* f = format; *f; ++f, ++v)
    {
        if (*f == 'b')
            out += char(*v);
        else if (*f == 'h')
            xmltest::put16(out, *v);
        else
            xmltest::put32(out, *v);
    }
    return out;
}

} // namespace

TEST_F(XmlData, MalformedDescriptionsAreRefused)
{
    // Two strings make 0 and 1 the valid indices, so the cases below use 2, 5, 7 and 9 as bad
    // ones.
    const std::vector<std::string> two{"", "t"};
    // Root head (tag, name, kind 0) and an empty element body.
    const std::string head = packed("hhb", {0, 0, 0});
    const std::string empty = packed("hh", {0, 0});
    std::string deep = head;
    // Each turn adds an attribute count of 0, a child count of 1 and the head of that child. The
    // loop runs kMaxXMLNodeDepth + 2 times.
    for (int i = 0; i <= ulm::kMaxXMLNodeDepth + 1; ++i)
        deep += packed("hhhhb", {0, 1, 0, 1, 0});

    struct Case
    {
        const char* what;
        std::string data;
    };
    // Some numbers aim at arithmetic. 0x40000000 offsets of 4 bytes come to 2^32, which wraps to 0
    // in 32 bits and would seem to fit a block of 5. An offset of 5 in a block of 5 is the first
    // position outside it. A body size of 0x80000000 turns negative as a signed 32-bit number.
    const Case cases[] = {
        {"empty", ""},
        {"header only", std::string(8, '\0')},
        {"D past the end", packed("ww", {1, 0xFFFFFFFF}) + packed("wb", {4, 0})},
        {"N offsets beyond D", packed("ww", {0x40000000, 5}) + packed("wb", {4, 0}) + head + empty},
        {"offset past the block", packed("ww", {1, 5}) + packed("wb", {5, 0}) + head + empty},
        {"unterminated string", packed("ww", {1, 5}) + packed("wb", {4, 'x'}) + head + empty},
        {"attribute count past the end", description(two, head + packed("hhhh", {3, 0, 0, 0}))},
        {"attribute name index", description(two, head + packed("hhhh", {1, 2, 0, 0}))},
        {"attribute value index", description(two, head + packed("hhhh", {1, 1, 9, 0}))},
        {"child count past the end",
         description(two, head + packed("hh", {0, 2}) + packed("hhbhh", {0, 1, 0, 0, 0}))},
        {"child tag index", description(two, head + packed("hh", {0, 1}) + packed("hhbhh", {5, 1, 0, 0, 0}))},
        {"child name index",
         description(two, head + packed("hh", {0, 1}) + packed("hhbhh", {0, 5, 0, 0, 0}))},
        {"template class index",
         description(two, head + packed("hh", {0, 1}) + packed("hhbhw", {1, 1, 1, 7, 0}))},
        {"template body past the end",
         description(two, head + packed("hh", {0, 1}) + packed("hhbhw", {1, 1, 1, 1, 100}) +
                              std::string(10, '\0'))},
        {"template body of 2 GB",
         description(two, head + packed("hh", {0, 1}) + packed("hhbhw", {1, 1, 1, 1, 0x80000000u}))},
        {"nesting too deep", description(two, deep)},
    };
    for (const Case& c : cases)
    {
        resources.blobs["bad.xml"] = c.data;
        CObject* root = makeRoot(true);
        CError* e = ulm::loadXMLData(*root, CString("bad.xml"), true);
        EXPECT_NE(e, nullptr) << c.what;
        EXPECT_NE(errorText(e).find("Core/CObject"), std::string::npos) << c.what;
        CError::release(e);
    }

    // A template whose body is cut short loads (its body is read later) and is refused when an object is made
    // from it.
    resources.blobs["short.xml"] = description(
        two, head + packed("hh", {0, 1}) + packed("hhbhw", {0, 1, 1, 1, 2}) + packed("hh", {1, 0}));
    // The template states a body size of 2, which covers just the first 16-bit field after it, too
    // little for a node.
    CObject* root = makeRoot(true);
    CError* e = ulm::loadXMLData(*root, CString("short.xml"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    CObject* made = add(root, "t", "m", true);
    ASSERT_TRUE(made);
    e = made->init();
    EXPECT_NE(e, nullptr);
    CError::release(e);

    // A body that is itself a template node is refused rather than making the object a holder of itself.
    const std::string selfBody = packed("hhbhw", {1, 0, 1, 1, 0});
    // The inner bytes are 2 + 2 + 1 + 2 + 4 = 11 long, and the outer node states that size
    // correctly, so the load itself has nothing to refuse.
    resources.blobs["self.xml"] =
        description(two, head + packed("hh", {0, 1}) +
                             packed("hhbhw", {1, 1, 1, 1, uint32_t(selfBody.size())}) + selfBody);
    root = makeRoot(true);
    e = ulm::loadXMLData(*root, CString("self.xml"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    made = add(root, "t", "m", true);
    ASSERT_TRUE(made);
    // Both calls run before the loop, so postInit is also tested on an object whose init has
    // failed; each must return an error, and each is released.
    for (CError* step : {made->init(), made->postInit()})
    {
        EXPECT_NE(step, nullptr);
        CError::release(step);
    }
    EXPECT_EQ(made->getOwnTemplate(), nullptr);
}
