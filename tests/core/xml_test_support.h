// Helpers of the description suites: compiled descriptions built in code and a resource map holding them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/CResourceReader.h"
#include "Core/CString.h"

namespace xmltest {

// A node of a description: an element (kind 0) or a template (any other kind) whose attributes and children
// form its body.
struct Node
{
    using Attrs = std::vector<std::pair<std::string, std::string>>;

    Node() = default;
    // kd and c come last because plain elements need neither; cls is written only when kind is not
    // 0.
    Node(std::string t, std::string n, Attrs a = {}, std::vector<Node> k = {}, uint8_t kd = 0, std::string c = {})
        : tag(std::move(t)), name(std::move(n)), attrs(std::move(a)), kids(std::move(k)), kind(kd), cls(std::move(c))
    {
    }

    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Node> kids;
    uint8_t kind = 0;
    std::string cls;
};

// Low byte first. Higher bits are dropped, so 0x12345 becomes 45 23.
inline void put16(std::string& out, uint32_t v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

inline void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// Compiles a tree: strings by first use, texts in index order (the reader needs no order).
class Compiler
{
public:
    std::string compile(const Node& root)
    {
        std::string nodes;
        // The nodes are written first because that is what collects the strings; the table built
        // next needs their final number.
        node(root, nodes);
        std::string offsets, texts;
        for (const std::string& s : m_strings)
        {
            // Offsets count from the start of the offset table. For the strings "" and "ab" the
            // table takes 8 bytes, so they lie at 8 and 9.
            put32(offsets, uint32_t(4 * m_strings.size() + texts.size()));
            texts += s;
            texts += '\0';
        }
        std::string out;
        put32(out, uint32_t(m_strings.size()));
        // The size covers offsets and texts, 8 + 4 = 12 in that example, and so leads to the first
        // node.
        put32(out, uint32_t(offsets.size() + texts.size()));
        return out + offsets + texts + nodes;
    }

    uint16_t index(const std::string& s)
    {
        auto it = m_index.find(s);
        if (it != m_index.end())
            return it->second;
        m_strings.push_back(s);
        // Indices are 16 bits wide, so a description may hold at most 65536 different strings.
        return m_index[s] = uint16_t(m_strings.size() - 1);
    }

private:
    void node(const Node& n, std::string& out)
    {
        put16(out, index(n.tag));
        put16(out, index(n.name));
        out += char(n.kind);
        if (n.kind != 0)
        {
            // A template is its class, the length of its body and the body. The body is built
            // apart because its length comes first. It is itself laid out as an element of kind 0
            // with the class as tag and an empty name, followed by the attributes and children.
            put16(out, index(n.cls));
            std::string body;
            put16(body, index(n.cls));
            put16(body, index(""));
            body += '\0';
            element(n, body);
            put32(out, uint32_t(body.size()));
            out += body;
            return;
        }
        element(n, out);
    }

    void element(const Node& n, std::string& out)
    {
        put16(out, uint32_t(n.attrs.size()));
        for (const auto& [k, v] : n.attrs)
        {
            put16(out, index(k));
            put16(out, index(v));
        }
        put16(out, uint32_t(n.kids.size()));
        for (const Node& k : n.kids)
            node(k, out);
    }

    std::map<std::string, uint16_t> m_index;
    std::vector<std::string> m_strings;
};

inline std::string compile(const Node& root)
{
    Compiler c;
    // Adding the empty string first gives it index 0 in every description.
    c.index("");
    return c.compile(root);
}

// Resources held by the test, installed as the process-wide map while the object lives.
class TestResources : public ulm::CResourceMap
{
public:
    // blobs is declared before m_previous and so already exists when the map is installed.
    TestResources() : m_previous(install(this)) {}
    // Puts the earlier map back, so nested objects must be destroyed in reverse order.
    ~TestResources() override { install(m_previous); }

    bool find(const ulm::CString& name, ulm::SResourceData& out) const override
    {
        std::string key;
        for (int32_t i = 0; i < name.length(); ++i)
            key += char(name.at(i));
        auto it = blobs.find(key);
        if (it == blobs.end())
            return false;
        // The result points into the stored string and holds only until that entry is changed or
        // removed.
        out.data = reinterpret_cast<const uint8_t*>(it->second.data());
        out.size = uint32_t(it->second.size());
        return true;
    }

    std::map<std::string, std::string> blobs;

private:
    const ulm::CResourceMap* m_previous;
};

} // namespace xmltest
