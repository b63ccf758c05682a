// Attribute values: type inference, the conversion table and its cache, the map, and typed access on objects.
#include "object_test_support.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

using namespace objtest;

namespace {

// One optional per readable kind, in the order the table rows fill them: bool, double, int,
// string. An empty optional means the conversion failed, which keeps a refusal apart from a
// converted false, 0 or "".
struct Reads
{
    std::optional<bool> b;
    std::optional<double> d;
    std::optional<int32_t> i;
    std::optional<std::string> s;
};

Reads readAll(CAttribute a) // a copy: each kind converts from the stored value, not from another cache
{
    Reads r;
    // Left uninitialized because each is read only after its reader has returned true.
    bool b;
    double d;
    int32_t i;
    if (CAttribute x = a; x.readBool(b))
        r.b = b;
    if (CAttribute x = a; x.readDouble(d))
        r.d = d;
    if (CAttribute x = a; x.readInt(i))
        r.i = i;
    // The string reader returns a pointer, null on failure, and the text belongs to x, so it is
    // copied out before x goes out of scope.
    if (CAttribute x = a; const CString* s = x.readString())
        r.s = str(*s);
    return r;
}

// Stores through setString, which infers the type: fromText("42") holds an int, not a string.
CAttribute fromText(const char* text)
{
    CAttribute a;
    a.setString(CString(text));
    return a;
}

// Stores without inference, so 1.0 stays a double and reads as the text "1.0000" instead of "1".
CAttribute fromDouble(double v)
{
    CAttribute a;
    a.setDouble(v);
    return a;
}

} // namespace

TEST(Attribute, TypeInference)
{
    struct Case { const char* text; CAttribute::EType type; };
    // Only the plain decimal form of a number within int32_t becomes an int. A leading zero, plus
    // sign, space, hex prefix or "-0" leaves a string, as does a value one past either limit. The
    // bool words match in lower case only.
    const Case cases[] = {
        {"42", CAttribute::kTypeInt},          {"-7", CAttribute::kTypeInt},
        {"0", CAttribute::kTypeInt},           {"2147483647", CAttribute::kTypeInt},
        {"-2147483648", CAttribute::kTypeInt}, {"", CAttribute::kTypeEmpty},
        {"true", CAttribute::kTypeBool},       {"false", CAttribute::kTypeBool},
        {"007", CAttribute::kTypeString},      {"+5", CAttribute::kTypeString},
        {"0x10", CAttribute::kTypeString},     {"1.5", CAttribute::kTypeString},
        {" 3", CAttribute::kTypeString},       {"3 ", CAttribute::kTypeString},
        {"True", CAttribute::kTypeString},     {"-0", CAttribute::kTypeString},
        {"-", CAttribute::kTypeString},        {"2147483648", CAttribute::kTypeString},
        {"-2147483649", CAttribute::kTypeString}, {"99999999999", CAttribute::kTypeString},
        {"abc", CAttribute::kTypeString},
    };
    for (const Case& c : cases)
    {
        CAttribute a = fromText(c.text);
        EXPECT_EQ(a.type(), c.type) << '"' << c.text << '"';
        // Exactly the own type's bit (none for empty).
        const uint8_t bits[] = {CAttribute::kHasBool, CAttribute::kHasDouble, CAttribute::kHasInt,
                                CAttribute::kHasString, CAttribute::kHasPointer, 0};
        EXPECT_EQ(a.flags() & CAttribute::kValueBits, bits[c.type]) << c.text;
    }
    // The magnitude 2147483648 does not fit in int32_t, so the lowest value is read back as well
    // as checked for its type.
    EXPECT_EQ(fromText("-2147483648").getInt(), std::numeric_limits<int32_t>::min());
}

TEST(Attribute, ConversionTable)
{
    const auto none = std::nullopt;
    struct Case { const char* what; CAttribute attr; Reads want; };
    CAttribute boolTrue, boolFalse, intSeven, intZero, pointer, empty;
    boolTrue.setBool(true);
    boolFalse.setBool(false);
    intSeven.setInt(7);
    intZero.setInt(0);
    // Only the address matters; nothing is read through the pointer.
    int target = 0;
    pointer.setPointer(&target);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Text from a double is limited too: 1e12 still prints in full, but 1e300 stops at
    // 922337203685477.5807, the largest int64_t divided by 10000. A value that rounds to zero
    // loses its sign, so -0.00004 gives "0.0000". For strings, a comma works as the decimal point,
    // and trailing text spoils the number. In these rows a string has a bool exactly when it has a
    // double: "0x10" reads as the int 16 but as neither of those.
    const Case cases[] = {
        // bool: never a double
        {"true", boolTrue, {true, none, 1, "true"}},
        {"false", boolFalse, {false, none, 0, "false"}},
        // double: magnitude 0.5 is true, half away from zero, four decimals
        {"2.5", fromDouble(2.5), {true, 2.5, 3, "2.5000"}},
        {"-2.5", fromDouble(-2.5), {true, -2.5, -3, "-2.5000"}},
        {"0.49", fromDouble(0.49), {false, 0.49, 0, "0.4900"}},
        {"-0.5", fromDouble(-0.5), {true, -0.5, -1, "-0.5000"}},
        {"0.5", fromDouble(0.5), {true, 0.5, 1, "0.5000"}},
        {"1.0", fromDouble(1.0), {true, 1.0, 1, "1.0000"}},
        {"-2.25", fromDouble(-2.25), {true, -2.25, -2, "-2.2500"}},
        {"0.0", fromDouble(0.0), {false, 0.0, 0, "0.0000"}},
        {"0.00004", fromDouble(0.00004), {false, 0.00004, 0, "0.0000"}},
        {"-0.00004", fromDouble(-0.00004), {false, -0.00004, 0, "0.0000"}},
        {"1.23456", fromDouble(1.23456), {true, 1.23456, 1, "1.2346"}},
        // out of range saturates; NaN has no integer or text form
        {"1e12", fromDouble(1e12), {true, 1e12, std::numeric_limits<int32_t>::max(), "1000000000000.0000"}},
        {"-1e12", fromDouble(-1e12), {true, -1e12, std::numeric_limits<int32_t>::min(), "-1000000000000.0000"}},
        {"1e300", fromDouble(1e300), {true, 1e300, std::numeric_limits<int32_t>::max(), "922337203685477.5807"}},
        // int
        {"int 7", intSeven, {true, 7.0, 7, "7"}},
        {"int 0", intZero, {false, 0.0, 0, "0"}},
        {"42", fromText("42"), {true, 42.0, 42, "42"}},
        // string
        {"1.5", fromText("1.5"), {true, 1.5, none, "1.5"}},
        {"0,3", fromText("0,3"), {false, 0.3, none, "0,3"}},
        {"-0.5x", fromText("-0.5x"), {none, none, none, "-0.5x"}},
        {"0x10", fromText("0x10"), {none, none, 16, "0x10"}},
        {"007", fromText("007"), {true, 7.0, 7, "007"}},
        {"abc", fromText("abc"), {none, none, none, "abc"}},
        {"1e999", fromText("1e999"), {none, none, none, "1e999"}},
        // pointer converts to nothing; empty to every default
        {"pointer", pointer, {none, none, none, none}},
        {"empty", empty, {false, 0.0, 0, ""}},
    };
    for (const Case& c : cases)
    {
        const Reads got = readAll(c.attr);
        EXPECT_EQ(got.b, c.want.b) << c.what;
        // Present doubles are compared with a tolerance of a few units in the last place, as
        // parsed text such as "0,3" may differ there. If either side is missing, the other branch
        // compares presence alone, so a value on one side only fails.
        if (c.want.d && got.d)
            EXPECT_DOUBLE_EQ(*got.d, *c.want.d) << c.what;
        else
            EXPECT_EQ(got.d.has_value(), c.want.d.has_value()) << c.what;
        EXPECT_EQ(got.i, c.want.i) << c.what;
        EXPECT_EQ(got.s, c.want.s) << c.what;
    }
    // NaN stands outside the table because it never compares equal, not even to itself.
    const Reads nanReads = readAll(fromDouble(nan));
    // Holds only for an optional that contains false; an empty one would fail, so NaN does convert
    // to bool.
    EXPECT_EQ(nanReads.b, false);
    EXPECT_TRUE(nanReads.d && std::isnan(*nanReads.d));
    EXPECT_FALSE(nanReads.i || nanReads.s);
    EXPECT_EQ(pointer.getPointer(), &target);
    EXPECT_EQ(boolTrue.getDouble(-1.0), -1.0); // the reader's default, not 1.0
}

TEST(Attribute, ConversionsAreCachedUntilTheNextStore)
{
    // Inference makes this an int, so the string and double bits checked below can only come from
    // the reads.
    CAttribute a = fromText("42");
    EXPECT_EQ(str(a.getString()), "42");
    EXPECT_TRUE(a.flags() & CAttribute::kHasString);
    EXPECT_EQ(a.getDouble(), 42.0);
    EXPECT_TRUE(a.flags() & CAttribute::kHasDouble);

    // A new store clears every cached kind; a failed conversion caches nothing.
    a.setString(CString("abc"));
    EXPECT_EQ(a.flags() & CAttribute::kValueBits, CAttribute::kHasString);
    // The default -1 shows that the conversion failed; a default of 0 could be mistaken for a
    // converted value.
    EXPECT_EQ(a.getInt(-1), -1);
    EXPECT_FALSE(a.flags() & CAttribute::kHasInt);

    // Handler bits survive stores; a typed copy keeps the destination's and takes the source's value bits.
    a.setHandler(nullptr);
    a.setQueued(true);
    a.setDouble(1.5);
    EXPECT_EQ(a.flags(), CAttribute::kHasDouble | CAttribute::kQueued | CAttribute::kHandlerResolved);
    // Reading the text caches a string beside the int, so the source has two value bits to hand
    // over. The double bit that the destination held must disappear.
    CAttribute src = fromText("42");
    (void)src.getString();
    a.copyValue(src);
    EXPECT_EQ(a.type(), CAttribute::kTypeInt);
    EXPECT_EQ(a.flags(), CAttribute::kHasInt | CAttribute::kHasString | CAttribute::kQueued |
                             CAttribute::kHandlerResolved);
    // A copy never takes handler state.
    CAttribute copy(a);
    EXPECT_EQ(copy.flags(), CAttribute::kHasInt | CAttribute::kHasString);
    EXPECT_EQ(copy.getInt(), 42);
}

TEST(AttributeMap, FindOrInsertAndLookup)
{
    CAttributeMap m;
    EXPECT_EQ(m.find("a"), nullptr);
    CAttribute& a = m.getOrAdd("a");
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.flags(), 0);
    a = "12";
    // All three ways in reach the same entry: operator[] on an existing key adds no second one.
    EXPECT_EQ(&m[CString("a")], &a);
    EXPECT_EQ(m.find("a"), &a);
    m[CString("b")] = "true";
    // Keys are case-sensitive, so "B" is a third entry beside "a" and "b".
    m.getOrAdd("B") = "x";
    EXPECT_EQ(m.count(), 3u);
    std::string order;
    for (const CAttributeMap::Node& n : m)
        order += str(n.key);
    // Iteration follows character codes, not insertion order: 'B' is 66, 'a' is 97 and 'b' is 98.
    EXPECT_EQ(order, "Bab");
    EXPECT_EQ(m.find("b")->type(), CAttribute::kTypeBool);
    EXPECT_EQ(m.find("ab"), nullptr);
}

namespace {
using TypedAccess = ObjectFixture;
}

TEST_F(TypedAccess, GettersAndSetters)
{
    CObject* root = makeRoot(false);
    CObject* obj = add(add(root, "core:object", "ui"), "test:recorder", "r");
    // The root's name is not part of the full name.
    EXPECT_EQ(str(obj->getFullName()), "ui.r");

    // Missing attributes read as the defaults.
    EXPECT_FALSE(obj->getAttrBool("missing"));
    EXPECT_EQ(obj->getAttrInt("missing"), 0);
    EXPECT_EQ(obj->getAttrDouble("missing"), 0.0);
    // Compares addresses: a missing attribute returns a reference to the shared empty string, so
    // the caller never holds a dangling one.
    EXPECT_EQ(&obj->getAttrString("missing"), &ulm::emptyString());

    ASSERT_EQ(obj->setAttrDouble(CString("d"), 2.5, true), nullptr);
    // 2.5 rounds half away from zero, and the stored double is still 2.5 afterwards.
    EXPECT_EQ(obj->getAttrInt("d"), 3);
    EXPECT_EQ(obj->getAttrDouble("d"), 2.5);
    ASSERT_EQ(obj->setAttrInt(CString("d"), 7, true), nullptr);
    // The reference points at the text cached in the attribute. The second read must return that
    // same string object, not convert again into another.
    const CString& text = obj->getAttrString("d");
    EXPECT_EQ(str(text), "7");
    EXPECT_EQ(&obj->getAttrString(CString("d")), &text);

    ASSERT_EQ(obj->setAttr(CString("s"), CString("abc"), true), nullptr);
    // "abc" has no integer form, so the default 0 comes back; the missing kHasInt bit shows that
    // this 0 was not cached.
    EXPECT_EQ(obj->getAttrInt("s"), 0);
    EXPECT_FALSE(obj->getAttributes().find("s")->flags() & CAttribute::kHasInt);

    int target = 0;
    ASSERT_EQ(obj->setAttrPtr(CString("ParentWindow"), &target, true), nullptr);
    EXPECT_EQ(obj->getAttributes().find("ParentWindow")->getPointer(), &target);
    EXPECT_EQ(str(obj->getAttrString("ParentWindow")), "");

    // An empty name stores nothing.
    EXPECT_EQ(obj->setAttrInt(CString(""), 1, true), nullptr);
    EXPECT_EQ(obj->getAttributes().find(""), nullptr);
}

TEST_F(TypedAccess, TypedSettersRunHandlersEveryTimeAndQueueOnce)
{
    CObject* root = makeRoot(false);
    CObject* obj = add(root, "test:recorder", "r");
    // The last argument chooses when the handler runs: true runs it within the store, false queues
    // it. An equal value is not skipped, so two stores give two journal lines.
    ASSERT_EQ(obj->setAttrDouble(CString("alpha"), 1.5, true), nullptr);
    ASSERT_EQ(obj->setAttrDouble(CString("alpha"), 1.5, true), nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"r:alpha=1.5000", "r:alpha=1.5000"}));

    journal().clear();
    ASSERT_EQ(obj->setAttrInt(CString("beta"), 1, false), nullptr);
    ASSERT_EQ(obj->setAttrInt(CString("beta"), 2, false), nullptr);
    EXPECT_TRUE(journal().empty());
    // Two queued stores lead to one run, which sees the latest value, 2.
    ASSERT_EQ(obj->runDeferredAttrHandlers(), nullptr);
    EXPECT_EQ(journal(), (std::vector<std::string>{"r:beta=2"}));

    // A handler error comes back with the setter's own location added.
    CError* e = obj->setAttrInt(CString("fail"), 1, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lineCount(), 6); // message, handler, binding, dispatch, store, setAttrInt
    CError::release(e);
    // The value is stored before the handler runs and is not rolled back when the handler fails.
    EXPECT_EQ(obj->getAttrInt("fail"), 1);
}

TEST_F(TypedAccess, ProcessAttributeCopiesTypedValues)
{
    CObject* root = makeRoot(false);
    CObject* obj = add(root, "test:recorder", "r");
    CAttribute literal;
    // A literal string skips inference. The copy must take over the type as it is, since inferring
    // again from "42" would give an int.
    literal.setLiteralString(CString("42"));
    ASSERT_EQ(obj->processAttribute(CString("alpha"), literal, true), nullptr);
    EXPECT_EQ(obj->getAttributes().find("alpha")->type(), CAttribute::kTypeString);

    CAttribute d;
    d.setDouble(0.25);
    (void)d.getString();
    ASSERT_EQ(obj->processAttribute(CString("beta"), d, false), nullptr);
    const CAttribute* beta = obj->getAttributes().find("beta");
    EXPECT_EQ(beta->type(), CAttribute::kTypeDouble);
    // The cached text travels with the double, while the queued and resolved bits come from the
    // store on obj, because d has no handler state.
    EXPECT_EQ(beta->flags(), CAttribute::kHasDouble | CAttribute::kHasString | CAttribute::kQueued |
                                 CAttribute::kHandlerResolved);

    // Linked values arrive through onLinkedAttrChanged and run the handler at once.
    journal().clear();
    ASSERT_EQ(obj->onLinkedAttrChanged(root, CString("gamma"), d), nullptr);
    // Only gamma appears, since beta is still waiting in the queue.
    EXPECT_EQ(journal(), (std::vector<std::string>{"r:gamma=0.2500"}));
}
