// Bank generator: turns a readable bank source into the compressed bank file the product embeds, or into a
// preset store, the application-data item a preset list reads its factory presets from.
//
//     bankgen source.txt output.cbf           the bank file
//     bankgen --store source.txt output       a store of that one bank
//
// Source lines (blanks separate fields; a line whose first non-blank character is "#" is a comment; strings are
// written in double quotes and taken literally, blanks included, with no escapes; numbers are decimal):
//     id <1 to 8 ASCII characters>        the registry's id; every preset is named id ":" own name
//     bank "<name>"                       the bank's name
//     definitions <prefix>                every block names the definition prefix + key
//     entry <key> <float|string> <value>...   an entry every preset holds, one value per element
//     own-name <key>                      a string entry holding the preset's own name
//     column <key> <float|string>         an entry whose single value each preset row gives, in column order
//     palette <key>                       a raw entry holding a palette value made of each preset's colour lines
//     preset "<own name>" <value per column>
//     value <key> <value>...              after a preset: its own values of an entry line's key
//     colour <name> <brightness> <contrast> <opacity> <tone> [<tone2> [<tone3>]]
//                                         after a preset: one colour of its palette value; a tone is six hex
//                                         digits (RRGGBB) or "-" for none
//
// Output: one zlib container (id "abnk", level 5) holding the bank form: the name as a stream string, the preset
// count, then each preset: its name, its entry count, and per entry in code-point order of the keys the key and
// a length-prefixed block. A block is the definition name as a stream string followed by a storage data set of
// version 1, element size 1 and one group: for floats the element count and the doubles, for strings an item
// list (keys 1, 2, ... in element order, type 1, the stream string), the element count and the keys; raw values
// are items of type 2 and data type 2 the same way. The palette value: u32 version 1, then per colour its name,
// the three numbers as doubles and the three tones as u32 0x00RRGGBB (0xFFFFFFFF none), ended by an empty name.
// A store is the container "alst" holding the bank count 1 followed by the bank form.
//
// Numbers are read with a correctly rounded parser, so every stored double is the one the decimal text names.
#include <zlib.h>

#include "../common/ToolFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// What readers of the bank accept: stream strings up to this many bytes, containers up to this content.
constexpr size_t kMaxStringBytes = 61440;
constexpr size_t kMaxContent = 64u << 20;
constexpr int kZipLevel = 5;
constexpr size_t kMaxIdBytes = 8;
constexpr uint32_t kNoTone = 0xFFFFFFFF;

struct Token
{
    std::string text;
    bool quoted = false;
};

enum class Type
{
    Float,
    String,
    Raw
};

struct Value
{
    double number = 0;
    std::string text;
};

struct Entry
{
    Type type = Type::Float;
    std::vector<Value> values;
};

struct Column
{
    std::string key;
    Type type = Type::Float;
};

struct Preset
{
    std::string ownName;
    std::vector<Value> row;
    std::map<std::string, Entry> values;
    std::string palette;
    std::set<std::string> colours;
};

struct BankSource
{
    std::string id;
    std::string bankName;
    std::string definitions;
    bool hasBank = false;
    bool hasDefinitions = false;
    std::map<std::string, Entry> shared;
    std::vector<std::string> ownNameKeys;
    std::string paletteKey;
    std::vector<Column> columns;
    std::vector<Preset> presets;
};

// ---- Little-endian stream forms

void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

void putString(std::string& out, const std::string& text)
{
    putU32(out, uint32_t(text.size()));
    out += text;
}

void putDouble(std::string& out, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    putU32(out, uint32_t(bits));
    putU32(out, uint32_t(bits >> 32));
}

class Parser
{
public:
    Parser(std::string path, BankSource& bank) : m_path(std::move(path)), m_bank(bank) {}

    void parse(const std::string& text)
    {
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            ++m_line;
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            checkText(line);
            parseLine(line);
            start = end + 1;
        }
        finish();
    }

private:
    [[noreturn]] void fail(const std::string& message) const
    {
        throw ToolFailure{m_path + ":" + std::to_string(m_line) + ": " + message};
    }

    // Well-formed UTF-8 without control characters other than tab: what a reader decodes is what was written.
    void checkText(const std::string& line) const
    {
        size_t i = 0;
        while (i < line.size())
        {
            const auto c = uint8_t(line[i]);
            if (c < 0x80)
            {
                if ((c < 0x20 && c != '\t') || c == 0x7F)
                    fail("control character in the line");
                ++i;
                continue;
            }
            const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            if (n == 0 || i + n > line.size())
                fail("not UTF-8 text");
            uint32_t cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
            {
                const auto b = uint8_t(line[i + k]);
                if ((b & 0xC0) != 0x80)
                    fail("not UTF-8 text");
                cp = cp << 6 | (b & 0x3F);
            }
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                fail("not UTF-8 text");
            i += n;
        }
    }

    std::vector<Token> split(const std::string& line) const
    {
        std::vector<Token> tokens;
        size_t i = 0;
        while (true)
        {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i == line.size())
                break;
            Token token;
            if (line[i] == '"')
            {
                const size_t close = line.find('"', i + 1);
                if (close == std::string::npos)
                    fail("string without its closing quote");
                token.text = line.substr(i + 1, close - i - 1);
                token.quoted = true;
                i = close + 1;
                if (i < line.size() && line[i] != ' ' && line[i] != '\t')
                    fail("blank expected after the closing quote");
            }
            else
            {
                const size_t from = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                {
                    if (line[i] == '"')
                        fail("quote inside an unquoted field");
                    ++i;
                }
                token.text = line.substr(from, i - from);
            }
            if (token.text.size() > kMaxStringBytes)
                fail("text longer than " + std::to_string(kMaxStringBytes) + " bytes");
            tokens.push_back(std::move(token));
        }
        return tokens;
    }

    void parseLine(const std::string& line)
    {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            return;
        const std::vector<Token> t = split(line);
        if (t[0].quoted)
            fail("line starts with a string");
        const std::string& word = t[0].text;
        if (word == "id")
            parseId(t);
        else if (word == "bank")
        {
            expectFields(t, 2, "bank \"<name>\"");
            once(m_bank.hasBank, "bank");
            m_bank.bankName = quoted(t[1], "bank name");
        }
        else if (word == "definitions")
        {
            expectFields(t, 2, "definitions <prefix>");
            once(m_bank.hasDefinitions, "definitions");
            m_bank.definitions = bare(t[1], "definition prefix");
        }
        else if (word == "entry")
            parseEntry(t);
        else if (word == "own-name")
        {
            expectFields(t, 2, "own-name <key>");
            m_bank.ownNameKeys.push_back(newKey(t[1]));
        }
        else if (word == "column")
        {
            expectFields(t, 3, "column <key> <float|string>");
            if (!m_bank.presets.empty())
                fail("column after the first preset");
            Column column;
            column.key = newKey(t[1]);
            column.type = type(t[2]);
            m_bank.columns.push_back(std::move(column));
        }
        else if (word == "palette")
        {
            expectFields(t, 2, "palette <key>");
            if (!m_bank.paletteKey.empty())
                fail("palette given twice");
            if (!m_bank.presets.empty())
                fail("palette after the first preset");
            m_bank.paletteKey = newKey(t[1]);
        }
        else if (word == "preset")
            parsePreset(t);
        else if (word == "value")
            parseValue(t);
        else if (word == "colour")
            parseColour(t);
        else
            fail("unknown line '" + word + "'");
    }

    void parseId(const std::vector<Token>& t)
    {
        expectFields(t, 2, "id <four characters>");
        bool seen = !m_bank.id.empty();
        once(seen, "id");
        const std::string id = bare(t[1], "id");
        if (id.size() > kMaxIdBytes)
            fail("id '" + id + "' is longer than " + std::to_string(kMaxIdBytes) + " characters");
        for (const char c : id)
            if (c <= ' ' || c > '~' || c == ':')
                fail("id '" + id + "' must be printable ASCII without ':'");
        m_bank.id = id;
    }

    void parseEntry(const std::vector<Token>& t)
    {
        if (t.size() < 4)
            fail("expected: entry <key> <float|string> <value>...");
        const std::string key = newKey(t[1]);
        Entry entry;
        entry.type = type(t[2]);
        for (size_t i = 3; i < t.size(); ++i)
            entry.values.push_back(value(t[i], entry.type));
        m_bank.shared.emplace(key, std::move(entry));
    }

    void parsePreset(const std::vector<Token>& t)
    {
        if (t.size() < 2)
            fail("expected: preset \"<own name>\" <value per column>");
        Preset preset;
        preset.ownName = quoted(t[1], "preset name");
        if (m_bank.id.empty())
            fail("preset before the id line");
        if (m_bank.id.size() + 1 + preset.ownName.size() > kMaxStringBytes)
            fail("preset name too long");
        if (!m_ownNames.insert(preset.ownName).second)
            fail("preset \"" + preset.ownName + "\" given twice");
        if (t.size() - 2 != m_bank.columns.size())
            fail("preset \"" + preset.ownName + "\" has " + std::to_string(t.size() - 2) + " values for " +
                 std::to_string(m_bank.columns.size()) + " columns");
        for (size_t i = 2; i < t.size(); ++i)
            preset.row.push_back(value(t[i], m_bank.columns[i - 2].type));
        m_bank.presets.push_back(std::move(preset));
    }

    Preset& lastPreset(const char* what) const
    {
        if (m_bank.presets.empty())
            fail(std::string(what) + " before the first preset");
        return m_bank.presets.back();
    }

    void parseValue(const std::vector<Token>& t)
    {
        if (t.size() < 3)
            fail("expected: value <key> <value>...");
        Preset& preset = lastPreset("value");
        const std::string& key = bare(t[1], "key");
        const auto shared = m_bank.shared.find(key);
        if (shared == m_bank.shared.end())
            fail("value of '" + key + "', which no entry line declares");
        Entry entry;
        entry.type = shared->second.type;
        for (size_t i = 2; i < t.size(); ++i)
            entry.values.push_back(value(t[i], entry.type));
        if (!preset.values.emplace(key, std::move(entry)).second)
            fail("value of '" + key + "' given twice for preset \"" + preset.ownName + "\"");
    }

    void parseColour(const std::vector<Token>& t)
    {
        if (t.size() < 6 || t.size() > 8)
            fail("expected: colour <name> <brightness> <contrast> <opacity> <tone> [<tone2> [<tone3>]]");
        if (m_bank.paletteKey.empty())
            fail("colour without a palette line");
        Preset& preset = lastPreset("colour");
        const std::string& name = bare(t[1], "colour name");
        if (!preset.colours.insert(name).second)
            fail("colour '" + name + "' given twice for preset \"" + preset.ownName + "\"");
        std::string& out = preset.palette;
        if (out.empty())
            putU32(out, 1);
        putString(out, name);
        for (size_t i = 2; i < 5; ++i)
            putDouble(out, value(t[i], Type::Float).number);
        for (size_t i = 5; i < 8; ++i)
            putU32(out, i < t.size() ? tone(t[i]) : kNoTone);
    }

    uint32_t tone(const Token& token) const
    {
        const std::string& text = bare(token, "tone");
        if (text == "-")
            return kNoTone;
        uint32_t v = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
        if (text.size() != 6 || error != std::errc() || end != text.data() + text.size())
            fail("tone '" + text + "' is not six hex digits or '-'");
        return v;
    }

    void finish()
    {
        const char* missing = m_bank.id.empty()         ? "id"
                              : !m_bank.hasBank         ? "bank"
                              : !m_bank.hasDefinitions  ? "definitions"
                              : m_bank.presets.empty()  ? "preset"
                                                        : nullptr;
        if (missing)
        {
            m_line = std::max(m_line, 1ul);  // an empty source: its first line
            fail(std::string("no ") + missing + " line");
        }
        if (m_bank.definitions.size() + m_longestKey > kMaxStringBytes)
            fail("definition name too long");
    }

    void expectFields(const std::vector<Token>& t, size_t n, const char* form) const
    {
        if (t.size() != n)
            fail(std::string("expected: ") + form);
    }

    void once(bool& seen, const char* what) const
    {
        if (seen)
            fail(std::string(what) + " given twice");
        seen = true;
    }

    const std::string& quoted(const Token& token, const char* what) const
    {
        if (!token.quoted)
            fail(std::string(what) + " must be in double quotes");
        return token.text;
    }

    const std::string& bare(const Token& token, const char* what) const
    {
        if (token.quoted || token.text.empty())
            fail(std::string(what) + " must be a word without quotes");
        return token.text;
    }

    std::string newKey(const Token& token)
    {
        const std::string& key = bare(token, "key");
        if (!m_keys.insert(key).second)
            fail("key '" + key + "' given twice");
        m_longestKey = std::max(m_longestKey, key.size());
        return key;
    }

    Type type(const Token& token) const
    {
        if (!token.quoted && token.text == "float")
            return Type::Float;
        if (!token.quoted && token.text == "string")
            return Type::String;
        fail("type must be float or string, not '" + token.text + "'");
    }

    Value value(const Token& token, Type type) const
    {
        Value v;
        if (type == Type::String)
        {
            v.text = quoted(token, "string value");
            return v;
        }
        if (token.quoted)
            fail("float value in quotes: \"" + token.text + "\"");
        const char* first = token.text.data();
        const char* last = first + token.text.size();
        const auto [end, error] = std::from_chars(first, last, v.number);
        if (error != std::errc() || end != last || !std::isfinite(v.number))
            fail("'" + token.text + "' is not a finite decimal number");
        return v;
    }

    std::string m_path;
    BankSource& m_bank;
    unsigned long m_line = 0;
    std::set<std::string> m_keys;
    std::set<std::string> m_ownNames;
    size_t m_longestKey = 0;
};

// ---- Writing the bank form

// The storage data set of one group of single values.
std::string valueSet(const Entry& entry)
{
    std::string out;
    const uint32_t n = uint32_t(entry.values.size());
    const uint32_t dataType = entry.type == Type::Float ? 0 : entry.type == Type::String ? 1 : 2;
    putU32(out, 1);        // version
    putU32(out, 1);        // element size
    putU32(out, dataType);
    putU32(out, 1);        // group count
    if (entry.type == Type::Float)
    {
        putU32(out, n);
        for (const Value& v : entry.values)
            putDouble(out, v.number);
        return out;
    }
    putU32(out, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        putU32(out, i + 1);
        putU32(out, dataType);
        putString(out, entry.values[i].text);
    }
    putU32(out, n);
    for (uint32_t i = 0; i < n; ++i)
        putU32(out, i + 1);
    return out;
}

// A preset's palette value: its colours, ended by an empty name (only the version when it has none).
std::string paletteValue(const Preset& preset)
{
    std::string out = preset.palette;
    if (out.empty())
        putU32(out, 1);
    putString(out, std::string());
    return out;
}

std::string bankForm(const BankSource& bank)
{
    std::string out;
    putString(out, bank.bankName);
    putU32(out, uint32_t(bank.presets.size()));
    for (const Preset& preset : bank.presets)
    {
        std::map<std::string, Entry> entries = bank.shared;
        for (const auto& [key, entry] : preset.values)
            entries[key] = entry;
        for (const std::string& key : bank.ownNameKeys)
            entries[key] = Entry{Type::String, {Value{0, preset.ownName}}};
        for (size_t i = 0; i < bank.columns.size(); ++i)
            entries[bank.columns[i].key] = Entry{bank.columns[i].type, {preset.row[i]}};
        if (!bank.paletteKey.empty())
            entries[bank.paletteKey] = Entry{Type::Raw, {Value{0, paletteValue(preset)}}};

        putString(out, bank.id + ":" + preset.ownName);
        putU32(out, uint32_t(entries.size()));
        for (const auto& [key, entry] : entries)
        {
            std::string block;
            putString(block, bank.definitions + key);
            block += valueSet(entry);
            putString(out, key);
            putString(out, block);
        }
        if (out.size() > kMaxContent)
            throw ToolFailure{"bank larger than " + std::to_string(kMaxContent) + " bytes"};
    }
    return out;
}

// The zlib container: id, content size, Adler-32 of the four size bytes, then the zlib stream.
std::string container(const std::string& content, const char (&id)[5])
{
    std::string out(id, 4);
    putU32(out, uint32_t(content.size()));
    const uint32_t check = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(out.data() + 4), 4));
    putU32(out, check);

    uLongf bound = compressBound(uLong(content.size()));
    std::string packed(bound, '\0');
    const int result = compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                                 reinterpret_cast<const Bytef*>(content.data()), uLong(content.size()), kZipLevel);
    if (result != Z_OK)
        throw ToolFailure{"zlib compress2 error " + std::to_string(result)};
    packed.resize(bound);
    return out + packed;
}

} // namespace

int main(int argc, char** argv)
{
    const bool store = argc == 4 && std::strcmp(argv[1], "--store") == 0;
    if (argc != 3 && !store)
    {
        std::fprintf(stderr, "usage: bankgen source.txt output.cbf\n       bankgen --store source.txt output\n");
        return 2;
    }
    const char* source = argv[argc - 2];
    const char* output = argv[argc - 1];
    try
    {
        BankSource bank;
        Parser(source, bank).parse(readToolFile(source));
        if (store)
        {
            std::string content;
            putU32(content, 1);  // one bank
            content += bankForm(bank);
            writeToolFile(output, container(content, "alst"));
        }
        else
            writeToolFile(output, container(bankForm(bank), "abnk"));
    }
    catch (const ToolFailure& f)
    {
        std::fprintf(stderr, "bankgen: %s\n", f.message.c_str());
        return 1;
    }
    return 0;
}
