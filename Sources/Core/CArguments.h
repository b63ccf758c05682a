// Command-line checker for stand-alone programs: matches the arguments against the declared required
// (positional) and optional (named) arguments, checks and converts their values by type, prints the usage text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace ulm {

class CError;

class CArguments
{
public:
    // Value type codes.
    enum : uint32_t
    {
        kTypeText = 0,
        kTypeFile = 1,           // no control characters, "\" becomes "/", not empty, no final "/"
        kTypeFileOrEmpty = 2,    // the same, may be empty
        kTypeFolder = 3,         // no control characters, "\" becomes "/", a final "/" is added when missing
        kTypeIdent = 4,          // a C identifier
        kTypeBool = 5,
        kTypeInt = 6,
        kTypeDouble = 7,
    };

    union Value
    {
        uint8_t b;
        int32_t i;
        double d;
    };

    struct Required
    {
        int32_t index = 0;
        const CString* name = nullptr;    // placeholder in the usage line; points at placeholder below
        uint32_t type = kTypeText;
        CString description;
        int32_t position = -1;
        Value value{};
        CString placeholder;
    };

    struct Optional
    {
        const CString* shortName = nullptr;    // key of the short-name entry, null when there is none
        uint32_t type = kTypeText;
        CString description;
        CString valueText;                     // the default until given, then the given text
        const CString* givenName = nullptr;    // key of the name the option was given by
        int32_t position = -1;                 // -1 while not given
        Value value{};
        const CString* longName = nullptr;
    };

    CArguments();
    ~CArguments();
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;

    // Declaring. argv[0] is the program path; the other entries are taken as UTF-8.
    void setArguments(int argc, const char* const* argv);
    void addArgument(const CString& text) { m_arguments.add(text); }
    void setProgramPath(const CString& path) { m_programPath = path; }
    void setDescription(const CString& text) { m_description = text; }
    // The build date as "Mmm dd yyyy"; the year is taken from its eighth character on.
    void setBuildDate(const CString& date) { m_buildDate = date; }
    void setAuthor(const CString& credit) { m_author = credit; }
    Required& addRequired(const CString& placeholder, uint32_t type, const CString& description);
    // shortName 0 or an empty longName leaves that name out. The description is printed as given.
    Optional& addOptional(uint32_t shortName, const CString& longName, uint32_t type, const CString& description,
                          const CString& defaultText);
    // The boolean option "h" / "help" that asks for the detailed usage.
    Optional& addHelp(const CString& description);
    // A name that the long form rejects.
    void reserveName(const CString& name) { m_reservedNames[name] = 1; }
    // Where the usage text goes (standard output by default).
    void setOutput(FILE* out) { m_out = out; }

    // Checks the command line; null on success. A chain whose first line is empty means the usage text was
    // printed and the program should end without further output.
    CError* check();
    static bool isUsageOnly(const CError* error);

    void printUsage(bool detailed);
    void printWrapped(const CString& text, bool indent, bool blankLine);
    // Prints one word for the 80-column output. column < 0: the previous word ended a sentence.
    void printWord(const CString& word, int32_t& column, bool indent);

    static CError* parseArgValue(Value& value, CString& valueText, uint32_t type, const CString& name,
                                 int32_t position);

    // After check: the positional arguments, in their order.
    const CPtrArray<CString>& arguments() const { return m_arguments; }
    const CPtrArray<Required>& required() const { return m_required; }
    const CPtrArray<Optional>& optional() const { return m_optional; }
    const Optional* findOption(const CString& name) const;

private:
    void print(const CString& text);
    void printRaw(const char* text);
    CString programName() const;
    void printDetails();

    CPtrArray<CString> m_arguments;
    CString m_description;
    CString m_buildDate;
    CMap<CString, int32_t> m_reservedNames;
    CPtrArray<Required> m_required;
    CPtrArray<Optional> m_optional;
    CMap<CString, Optional*> m_optionNames;
    CString m_programPath;
    CString m_author;
    FILE* m_out;
};

} // namespace ulm
