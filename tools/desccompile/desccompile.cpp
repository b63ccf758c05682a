// Description compiler: turns a readable XML description into the compact binary form the framework loads.
//
//     desccompile input.xml output.bin [include-folder]
//
// With an include folder, an empty element <include file="NAME"/> stands for the child elements of the
// document element of include-folder/NAME, as if written in its place. NAME is relative to the folder and
// stays inside it (no absolute path, no "..", no link out of it); a file including itself, directly or not,
// is refused, and so is any include without the folder.
//
// Every element becomes a node whose tag is the element name, whose name is its "name" attribute and whose
// other attributes follow in document order. The document element is the root node: its tag and name are
// written as the empty string and all of its attributes are kept. An element named "template" becomes a
// template node: its "name" names the holder, its "class" (required) is the class of the objects made from
// it, and its remaining attributes and child elements form the template body, a node whose tag is the class
// and whose name is empty.
//
// Layout of the output (all integers unsigned little-endian):
//     u32 N, u32 D, string block of D bytes (N u32 offsets, then the texts), the root node.
// Strings are unique and numbered by first use in a depth-first walk (tag, name, attributes, children; for a
// template: tag, name, class, then its body); the texts are stored in ascending byte order right after the
// offsets, each followed by a zero byte.
#include <expat.h>

#include "../common/ToolFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kMaxStrings = 65536;
constexpr uint32_t kMaxCount = 65535;
constexpr uint64_t kMaxBodyLength = 0x7FFFFFFF;

struct Node
{
    std::string tag;
    std::string name;
    bool isTemplate = false;
    std::string templateClass;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<Node>> children;
    unsigned long line = 0;
};

using Failure = ToolFailure;

// ---- Reading the XML

// The include folder's real path (empty: includes refused) and the files being read, outermost first.
struct Includes
{
    std::string folder;
    std::vector<std::string> reading;
};

struct ParseState
{
    XML_Parser parser = nullptr;
    std::unique_ptr<Node> root;
    std::vector<Node*> open;
    std::string error;
    unsigned long errorLine = 0;
    Includes* includes = nullptr;
    Node includeMark; // on the open stack while an include element is open: it takes no children
};

std::unique_ptr<Node> parseFile(const char* path, Includes& includes);

// The real path of an include's file inside the folder, or a failure saying why not.
std::string includePath(const Includes& includes, const std::string& name)
{
    if (includes.folder.empty())
        throw Failure{"include of '" + name + "' without an include folder"};
    if (name.empty() || name[0] == '/')
        throw Failure{"include '" + name + "' is not a relative path"};
    for (size_t start = 0; start <= name.size();)
    {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            throw Failure{"include '" + name + "' leaves the include folder"};
        start = end + 1;
    }
    const std::string joined = includes.folder + "/" + name;
    char* real = realpath(joined.c_str(), nullptr);
    if (!real)
        throw Failure{joined + ": " + std::strerror(errno)};
    const std::string path(real);
    std::free(real);
    if (path.compare(0, includes.folder.size() + 1, includes.folder + "/") != 0)
        throw Failure{"include '" + name + "' leaves the include folder"};
    return path;
}

// The included file's elements appended to the parent.
void include(ParseState& st, Node& parent, const XML_Char** atts)
{
    std::string name;
    bool hasFile = false;
    for (const XML_Char** a = atts; *a; a += 2)
    {
        if (std::strcmp(a[0], "file") != 0)
            throw Failure{std::string("include takes only \"file\", not \"") + a[0] + "\""};
        name = a[1];
        hasFile = true;
    }
    if (!hasFile)
        throw Failure{"include has no \"file\""};
    const std::string path = includePath(*st.includes, name);
    const auto& reading = st.includes->reading;
    if (std::find(reading.begin(), reading.end(), path) != reading.end())
        throw Failure{"include of '" + name + "' makes a cycle"};
    std::unique_ptr<Node> fragment = parseFile(path.c_str(), *st.includes);
    if (!fragment->attributes.empty())
        throw Failure{path + ": the document element of an included file takes no attributes"};
    if (parent.children.size() + fragment->children.size() > kMaxCount)
        throw Failure{"element has more than 65535 children"};
    for (auto& child : fragment->children)
        parent.children.push_back(std::move(child));
}

void failParse(ParseState& st, const std::string& message)
{
    if (st.error.empty())
    {
        st.error = message;
        st.errorLine = XML_GetCurrentLineNumber(st.parser);
    }
    XML_StopParser(st.parser, XML_FALSE);
}

void XMLCALL onStart(void* user, const XML_Char* element, const XML_Char** atts)
{
    auto& st = *static_cast<ParseState*>(user);
    const bool isRoot = st.open.empty();
    if (!isRoot && st.open.back() == &st.includeMark)
        return failParse(st, "an include element has no content");
    if (!isRoot && std::strcmp(element, "include") == 0)
    {
        try
        {
            include(st, *st.open.back(), atts);
        }
        catch (const Failure& f)
        {
            return failParse(st, f.message);
        }
        st.open.push_back(&st.includeMark);
        return;
    }
    auto node = std::make_unique<Node>();
    node->line = XML_GetCurrentLineNumber(st.parser);
    node->isTemplate = !isRoot && std::strcmp(element, "template") == 0;
    if (!isRoot)
        node->tag = element;
    bool hasClass = false;
    for (const XML_Char** a = atts; *a; a += 2)
    {
        if (!isRoot && std::strcmp(a[0], "name") == 0)
            node->name = a[1];
        else if (node->isTemplate && std::strcmp(a[0], "class") == 0)
        {
            node->templateClass = a[1];
            hasClass = true;
        }
        else
            node->attributes.emplace_back(a[0], a[1]);
    }
    if (node->isTemplate && (!hasClass || node->templateClass.empty()))
        return failParse(st, "template '" + node->name + "' has no \"class\"");
    if (node->attributes.size() > kMaxCount)
        return failParse(st, "element <" + std::string(element) + "> has more than 65535 attributes");
    Node* raw = node.get();
    if (isRoot)
        st.root = std::move(node);
    else
    {
        Node* parent = st.open.back();
        if (parent->children.size() >= kMaxCount)
            return failParse(st, "element has more than 65535 children");
        parent->children.push_back(std::move(node));
    }
    st.open.push_back(raw);
}

void XMLCALL onEnd(void* user, const XML_Char*)
{
    static_cast<ParseState*>(user)->open.pop_back();
}

void XMLCALL onText(void* user, const XML_Char* text, int len)
{
    auto& st = *static_cast<ParseState*>(user);
    for (int i = 0; i < len; ++i)
    {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return failParse(st, "text content is not part of a description (use an attribute)");
    }
}

std::unique_ptr<Node> parseFile(const char* path, Includes& includes)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        throw Failure{std::string(path) + ": " + std::strerror(errno)};
    char* real = realpath(path, nullptr);
    includes.reading.push_back(real ? real : path);
    std::free(real);
    ParseState st;
    st.includes = &includes;
    st.parser = XML_ParserCreate("UTF-8");
    if (!st.parser)
    {
        std::fclose(f);
        throw Failure{"out of memory"};
    }
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(st.parser, onText);
    char buffer[65536];
    bool done = false;
    std::string message;
    while (!done)
    {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (std::ferror(f))
        {
            message = std::string("read error: ") + std::strerror(errno);
            break;
        }
        done = n < sizeof buffer;
        if (XML_Parse(st.parser, buffer, int(n), done) == XML_STATUS_ERROR)
        {
            if (!st.error.empty())
                message = std::to_string(st.errorLine) + ": " + st.error;
            else
                message = std::to_string(XML_GetCurrentLineNumber(st.parser)) + ": " +
                          XML_ErrorString(XML_GetErrorCode(st.parser));
            break;
        }
    }
    std::fclose(f);
    XML_ParserFree(st.parser);
    includes.reading.pop_back();
    if (!message.empty())
        throw Failure{std::string(path) + ":" + message};
    if (!st.root)
        throw Failure{std::string(path) + ": no document element"};
    return std::move(st.root);
}

// ---- Writing the binary form

class StringTable
{
public:
    uint16_t index(const std::string& text)
    {
        auto it = m_index.find(text);
        if (it != m_index.end())
            return it->second;
        if (m_texts.size() >= kMaxStrings)
            throw Failure{"more than 65536 distinct strings"};
        const auto i = uint16_t(m_texts.size());
        m_index.emplace(text, i);
        m_texts.push_back(text);
        return i;
    }

    // Numbers every string of the tree in the order of first use.
    void collect(const Node& node)
    {
        index(node.tag);
        index(node.name);
        if (node.isTemplate)
        {
            index(node.templateClass);
            index(node.templateClass); // the body's tag
            index(std::string());      // the body's name
        }
        for (const auto& [name, value] : node.attributes)
        {
            index(name);
            index(value);
        }
        for (const auto& child : node.children)
            collect(*child);
    }

    // N offsets, then the texts in ascending byte order, each with its zero byte.
    std::string block() const
    {
        std::vector<uint32_t> order(m_texts.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return m_texts[a] < m_texts[b]; });
        std::vector<uint32_t> offsets(m_texts.size());
        uint64_t pos = 4 * uint64_t(m_texts.size());
        std::string texts;
        for (uint32_t i : order)
        {
            offsets[i] = uint32_t(pos);
            texts += m_texts[i];
            texts += '\0';
            pos += m_texts[i].size() + 1;
            if (pos > 0xFFFFFFFFu)
                throw Failure{"string block larger than 4 GB"};
        }
        std::string out;
        for (uint32_t o : offsets)
            putU32(out, o);
        return out + texts;
    }

    uint32_t count() const { return uint32_t(m_texts.size()); }

    static void putU16(std::string& out, uint16_t v)
    {
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
    static void putU32(std::string& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    }

private:
    std::map<std::string, uint16_t> m_index;
    std::vector<std::string> m_texts;
};

void writeElementBody(StringTable& strings, const Node& node, std::string& out);

void writeNode(StringTable& strings, const Node& node, std::string& out)
{
    StringTable::putU16(out, strings.index(node.tag));
    StringTable::putU16(out, strings.index(node.name));
    if (!node.isTemplate)
    {
        out += '\0';
        writeElementBody(strings, node, out);
        return;
    }
    out += '\1';
    StringTable::putU16(out, strings.index(node.templateClass));
    std::string body;
    StringTable::putU16(body, strings.index(node.templateClass));
    StringTable::putU16(body, strings.index(std::string()));
    body += '\0';
    writeElementBody(strings, node, body);
    if (body.size() > kMaxBodyLength)
        throw Failure{"template '" + node.name + "' is larger than 2 GB"};
    StringTable::putU32(out, uint32_t(body.size()));
    out += body;
}

// Attribute count and pairs, child count and children.
void writeElementBody(StringTable& strings, const Node& node, std::string& out)
{
    StringTable::putU16(out, uint16_t(node.attributes.size()));
    for (const auto& [name, value] : node.attributes)
    {
        StringTable::putU16(out, strings.index(name));
        StringTable::putU16(out, strings.index(value));
    }
    StringTable::putU16(out, uint16_t(node.children.size()));
    for (const auto& child : node.children)
        writeNode(strings, *child, out);
}

std::string compile(const Node& root)
{
    StringTable strings;
    strings.collect(root);
    std::string nodes;
    writeNode(strings, root, nodes);
    const std::string block = strings.block();
    std::string out;
    StringTable::putU32(out, strings.count());
    StringTable::putU32(out, uint32_t(block.size()));
    out += block;
    out += nodes;
    if (out.size() > 0xFFFFFFFFu)
        throw Failure{"description larger than 4 GB"};
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: desccompile input.xml output.bin [include-folder]\n");
        return 2;
    }
    try
    {
        Includes includes;
        if (argc == 4)
        {
            char* real = realpath(argv[3], nullptr);
            if (!real)
                throw Failure{std::string(argv[3]) + ": " + std::strerror(errno)};
            includes.folder = real;
            std::free(real);
        }
        const auto root = parseFile(argv[1], includes);
        writeToolFile(argv[2], compile(*root));
    }
    catch (const Failure& f)
    {
        std::fprintf(stderr, "desccompile: %s\n", f.message.c_str());
        return 1;
    }
    return 0;
}
