// The view debug dump: header, extra lines, the area's lines, attributes in name order, children with their own
// dumps, indentation by depth, and lines cut at the log's limit without splitting a character.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "UI/CView.h"
#include "view_rows_fixture.h"

using namespace ulm;
using namespace uitest;

namespace {

// "test:view-dump-fail": its own dump fails.
class FailingDumpView : public CView
{
public:
    static CObject* create() { return new FailingDumpView; }
    CError* writeDebugXml(CObject*, int32_t, const CPtrArray<CString>*) override
    {
        return ULM_ERROR(nullptr, "Test/FailingDumpView", emptyString(), "@ulmstr_Test_dump_Failed No dump.");
    }
};

// Only the table's address goes into the area, without a length, so the row with the empty name
// and null functions has to stay last.
const CCreatorRow kDebugRows[] = {
    {"test:knob", &CView::create, &CView::setupClass},
    {"test:view-dump-fail", &FailingDumpView::create, &CView::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kDebugArea = {"ui-debug-test", {kDebugRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class ViewDebug : public ViewFixtureWithRows<kDebugArea>
{
public:
    // A window whose root view "ui.main" holds views.
    static Node mainWindow(std::vector<Node> views)
    {
        // The given views become children of "main", so a node named "knob" is reached as
        // "ui.main.knob".
        return Node{"", "", {},
                    {Node{"ui:ui-event-bridge", "ui", {},
                          {Node{"ui:window-shared-data", "window-shared-data"}, palette(),
                           Node{"ui:view", "main", {{"is-root-view", "1"}}, std::move(views)}}}}};
    }

    // The dump's lines, with the area's lines ("* ...") replaced by their indentation and "*".
    std::vector<std::string> dump(CView* v, int32_t depth, const CPtrArray<CString>* extra = nullptr)
    {
        // Loading and earlier dumps log here too; after this the log holds the lines of this dump
        // alone, which callers may also read uncut.
        log.lines.clear();
        CError* e = v->writeDebugXml(nullptr, depth, extra);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        std::vector<std::string> out;
        for (const std::string& line : log.lines)
        {
            // A line is shortened only if "* " comes first after its spaces, so "    *
            // COMPACT-SIZE: 3" becomes "    *", while an attribute whose value contains "* " is
            // kept whole.
            const size_t star = line.find("* ");
            out.push_back(star != std::string::npos && line.find_first_not_of(' ') == star ? line.substr(0, star + 1)
                                                                                          : line);
        }
        return out;
    }
};

TEST_F(ViewDebug, DumpOfAViewWithAttributesAndAPlainChild)
{
    ASSERT_NE(load(mainWindow({Node{"test:knob", "knob", {{"color", "Knob"}, {"width", "40"}},
                                    {Node{"core:object", "obj", {{"value", "1"}}}}}})),
              nullptr)
        << lastError;
    CView* knob = view("ui.main.knob");
    const std::vector<std::string> lines = dump(knob, 0);
    // The order is by name, not as loaded, and full-name appears although no node gave it. The
    // plain child has no dump of its own: its attributes sit one step inside its tags, with no
    // area lines.
    const std::vector<std::string> expected = {
        "<test:knob> // ui.main.knob",
        "    *", "    *", "    *", "    *", "    *",
        "    color=\"Knob\"",
        "    full-name=\"ui.main.knob\"",
        "    width=\"40\"",
        "    <core:object>    ",
        "        full-name=\"ui.main.knob.obj\"",
        "        value=\"1\"",
        "    </core:object>    ",
        "</test:knob>",
    };
    EXPECT_EQ(lines, expected);
    // The area's own lines carry the indentation.
    EXPECT_EQ(log.lines[1].rfind("    * COMPACT-SIZE: ", 0), 0u) << log.lines[1];
}

TEST_F(ViewDebug, DeeperDumpsIndentWithoutHeaderAndChildViewsDumpThemselves)
{
    ASSERT_NE(load(mainWindow({Node{"test:knob", "knob", {{"width", "40"}}, {Node{"ui:view", "inner"}}}})), nullptr)
        << lastError;
    CPtrArray<CString> extra;
    extra.add(CString("text layout: 2 lines"));
    const std::vector<std::string> lines = dump(view("ui.main.knob"), 2, &extra);
    // The body stands one step of four spaces deeper than the depth: (2 + 1) x 4 = 12, and a child
    // view's body follows at 16. The child's tags come from its parent, since a dump at depth
    // above 0 writes none for itself.
    const std::string ind(12, ' ');
    const std::string child(16, ' ');
    const std::vector<std::string> expected = {
        ind + "text layout: 2 lines",
        ind + "*", ind + "*", ind + "*", ind + "*", ind + "*",
        ind + "full-name=\"ui.main.knob\"",
        ind + "width=\"40\"",
        ind + "<ui:view>    ",
        child + "*", child + "*", child + "*", child + "*", child + "*",
        child + "full-name=\"ui.main.knob.inner\"",
        ind + "</ui:view>    ",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ViewDebug, LongValuesAreCutOnACharacterBoundary)
{
    ASSERT_NE(load(mainWindow({Node{"test:knob", "knob"}})), nullptr) << lastError;
    CView* knob = view("ui.main.knob");
    struct Case
    {
        std::string value;
        // The indentation and long=" take 10 bytes. A cut line loses its closing quote: 10 + 1013
        // = 1023, or 10 + 506 x 2 = 1022, as another two-byte character would reach 1024. The
        // short value is 3 + 7 + 4 = 14 bytes, plus its quote.
        size_t length; // of the value's line
    } cases[] = {
        {std::string(2000, 'x'), 1023},
        // Two bytes a character: the cut falls inside one, which is left out whole.
        {[] { std::string s; for (int i = 0; i < 1000; ++i) s += "\xC3\xA9"; return s; }(), 1022},
        {"\xE2\x82\xAC short \xF0\x9F\x8E\x9A", 10 + 14 + 1},
    };
    for (const Case& c : cases)
    {
        CError* e = knob->setAttr(CString("long"), CString::fromUtf8(c.value.c_str()), true);
        ASSERT_EQ(e, nullptr) << errorText(e);
        // Called for its effect on log.lines; the returned copy is not needed.
        dump(knob, 0);
        std::string line;
        // If the attribute is missing, line stays empty and the length check below fails.
        for (const std::string& l : log.lines)
            if (l.rfind("    long=\"", 0) == 0)
                line = l;
        EXPECT_EQ(line.size(), c.length);
        const size_t n = std::min<size_t>(40, c.value.size());
        EXPECT_EQ(line.compare(10, n, c.value, 0, n), 0) << line.substr(0, 60);
        // Still whole UTF-8: decoding and encoding again gives the same bytes.
        CByteBuffer again;
        // A character cut in half would not survive decoding, so the bytes would differ. The
        // encoded buffer ends with a terminator, hence the size less one.
        CString::fromUtf8(line.c_str()).toUtf8(again);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), again.size() - 1), line);
    }
}

TEST_F(ViewDebug, AChildsFailureStopsTheDump)
{
    ASSERT_NE(load(mainWindow({Node{"test:knob", "knob", {}, {Node{"test:view-dump-fail", "bad"}, Node{"ui:view", "after"}}}})),
              nullptr)
        << lastError;
    log.lines.clear();
    // Called directly because dump() expects a null error.
    CError* e = view("ui.main.knob")->writeDebugXml(nullptr, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ulm_test::text8(e->line(0)), "No dump.");
    CError::release(e);
    // The parent writes the child's opening tag before running the child's dump. After the failure
    // nothing more is logged: no closing tags and no "after" view.
    EXPECT_EQ(log.lines.back(), "    <test:view-dump-fail>    ");
}

} // namespace
