/*
 * Turns a command line into typed values for declared arguments and prints word-wrapped usage
 * text. The required arguments, the options and the argument list must be in place before check
 * runs. check first walks the list, taking options out until the positional arguments are left,
 * and then converts the texts through parseArgValue. Positional arguments match the required
 * records by index, while options are found through a map from names to records. Failures come
 * back as CError objects, and printing the usage also ends in one, with an empty message that
 * isUsageOnly recognises.
 */
#include "Core/CArguments.h"

#include "Core/CByteBuffer.h"
#include "Core/CError.h"

namespace ulm {

namespace {

// The function-local static is built on the first call, so the name is ready no matter when the
// first error is made.
const CString& unitName()
{
    static const CString name("Core/CArguments");
    return name;
}

// Starts a new error chain. a1 to a3 line up with the %1 to %3 placeholders in the message, so
// their order must follow its wording.
CError* newError(int32_t line, const char* message, const CString& a1 = emptyString(),
                 const CString& a2 = emptyString(), const CString& a3 = emptyString())
{
    return CError::create(nullptr, unitName(), line, emptyString(), CString(message), a1, a2, a3, emptyString(),
                          emptyString());
}

// Adds this unit and line to an error without any text of its own. Given nullptr it makes an error
// with an empty message, which check returns after printing the usage.
CError* extend(CError* error, int32_t line)
{
    return CError::create(error, unitName(), line, emptyString(), emptyString(), emptyString(), emptyString(),
                          emptyString(), emptyString(), emptyString());
}

CString positionText(int32_t position)
{
    CString text;
    text.setInt(position);
    return text;
}

// Underscore counts as a letter, so "_x1" is accepted as an identifier. The ranges are plain ASCII
// and do not depend on the locale.
bool isAlpha(uint32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// __DATE__ is fixed when this source is compiled, so the date in the usage banner changes only
// when this file is rebuilt.
CArguments::CArguments() : m_buildDate(__DATE__), m_out(stdout) {}

CArguments::~CArguments() = default;

void CArguments::setArguments(int argc, const char* const* argv)
{
    m_arguments.clear();
    // argv[0] is the program path and is kept apart, so the list starts with the first real
    // argument. With argc 0 or a null argv[0] the former path stays.
    if (argc > 0 && argv[0])
        m_programPath.setUtf8(argv[0]);
    for (int i = 1; i < argc; ++i)
        m_arguments.addNew()->setUtf8(argv[i] ? argv[i] : "");
}

CArguments::Required& CArguments::addRequired(const CString& placeholder, uint32_t type, const CString& description)
{
    Required* record = m_required.addNew();
    // The index ties this record to the positional argument of the same rank, so the order of
    // addRequired calls is the order expected on the command line.
    record->index = m_required.count() - 1;
    record->placeholder = placeholder;
    record->name = &record->placeholder;
    record->type = type;
    record->description = description;
    return *record;
}

// Both names lead to the same record through nodes of m_optionNames. The record keeps pointers to
// the keys inside those nodes, so the nodes must stay where they are while the record is in use.
// Registering a name again points its node at the newer record.
CArguments::Optional& CArguments::addOptional(uint32_t shortName, const CString& longName, uint32_t type,
                                              const CString& description, const CString& defaultText)
{
    Optional* record = m_optional.addNew();
    record->type = type;
    record->description = description;
    record->valueText = defaultText;
    if (shortName != 0)
    {
        CString key;
        key.appendCodePoint(shortName);
        auto* node = m_optionNames.findOrInsert(key);
        node->value = record;
        record->shortName = &node->key;
    }
    if (!longName.isEmpty())
    {
        auto* node = m_optionNames.findOrInsert(longName);
        node->value = record;
        record->longName = &node->key;
    }
    // Messages about a default name the option by its long name.
    record->givenName = record->longName ? record->longName : record->shortName;
    return *record;
}

// The default has to be text that converts to a boolean, because check parses defaults as well as
// given values.
CArguments::Optional& CArguments::addHelp(const CString& description)
{
    return addOptional('h', "help", kTypeBool, description, "false");
}

// Accepts a short or a long name without dashes and returns nullptr for an unknown one. The record
// still belongs to this object.
const CArguments::Optional* CArguments::findOption(const CString& name) const
{
    Optional* const* record = m_optionNames.findValue(name);
    return record ? *record : nullptr;
}

// Tells the "usage was printed" result from a real failure, so a caller can avoid reporting an
// error without text. A null error gives false.
bool CArguments::isUsageOnly(const CError* error)
{
    return error && error->lineCount() > 0 && error->line(0).isEmpty();
}

// Returns nullptr when the arguments fit the declarations and their values are converted.
// Conversion waits until the whole list has been walked, so "abc --help" prints the help even if
// "abc" is no valid value for its argument.
CError* CArguments::check()
{
    if (!m_required.isEmpty() && m_arguments.isEmpty())
    {
        printUsage(false);
        printWrapped("Please specify --help or -h to get the command line information.", false, false);
        return extend(nullptr, __LINE__);
    }

    CPtrArray<CString> pieces;
    int32_t position = 1;
    // i is the index in the shrinking list and also the number of positional arguments accepted so
    // far. For "-n", "5", "in.txt" with an integer option n, the first two entries are removed and
    // "in.txt" ends at index 0, matching required record 0.
    int32_t i = 0;
    while (i < m_arguments.count())
    {
        CString& arg = *m_arguments[i];
        // Trimmed in place, since the conversion at the end reads positional texts from this same
        // list.
        arg = arg.trim();
        // An empty argument counts as positional, which lets a kTypeFileOrEmpty argument be passed
        // as "". The test also keeps at(0) off an empty text.
        if (arg.isEmpty() || arg.at(0) != '-')
        {
            if (i >= m_required.count())
                return newError(__LINE__,
                                "@ulmstr_CArguments_check_TooManyArguments Too many arguments specified in the "
                                "command line at position %1.",
                                positionText(position));
            m_required[i]->position = position;
            ++i;
            ++position;
            continue;
        }

        // A lone dash names no option. Refusing it here also guarantees that at(1) below has a
        // character to read.
        if (arg.length() == 1)
            return newError(__LINE__,
                            "@ulmstr_CArguments_check_InvalidArgument Invalid argument \"%1\" specified at "
                            "command line position %2.",
                            arg, positionText(position));

        CMap<CString, Optional*>::Node* entry;
        CString valueText;
        if (arg.at(1) == '-')
        {
            arg.mid(2).split('=', pieces, false, true);
            // "--" alone yields an empty name, which addOptional does not register, so the lookup
            // below rejects it.
            const CString name = pieces.isEmpty() ? CString() : pieces[0]->trim();
            entry = m_optionNames.find(name);
            // Comparing key addresses tells which form was registered: a key that serves as the
            // record's short name is refused after two dashes, so "--o" does not stand for "-o".
            if (!entry || entry->value->shortName == &entry->key || m_reservedNames.contains(name))
                return newError(__LINE__,
                                "@ulmstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" "
                                "specified at command line position %2.",
                                arg, positionText(position));
            // A boolean option may omit its value, so "--verbose" means "true" and
            // "--verbose=false" turns it off. Other types need exactly one "=value", and
            // "--name=a=b" is refused because it splits into three pieces.
            if (pieces.count() > 2 || (pieces.count() < 2 && entry->value->type != kTypeBool))
                return newError(__LINE__,
                                "@ulmstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at "
                                "command line position %2.",
                                arg, positionText(position));
            valueText = pieces.count() == 2 ? pieces[1]->trim() : CString("true");
        }
        else
        {
            entry = m_optionNames.find(arg.mid(1, 1));
            if (!entry)
                return newError(__LINE__,
                                "@ulmstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" "
                                "specified at command line position %2.",
                                arg, positionText(position));
            // The value may be attached: "-n5" gives "5". An equals sign is not stripped in this
            // form, so "-n=5" gives the text "=5".
            const CString rest = arg.mid(2).trim();
            if (entry->value->type == kTypeBool)
            {
                // A short boolean takes no attached text, so flags cannot be bundled: "-vx" is an
                // error, not "-v -x".
                if (!rest.isEmpty())
                    return newError(__LINE__,
                                    "@ulmstr_CArguments_check_UnexpectedArgValue Unexpected argument value specified "
                                    "in \"%1\" at command line position %2.",
                                    arg, positionText(position));
                valueText = "true";
            }
            else if (!rest.isEmpty())
                valueText = rest;
            else
            {
                if (i + 1 >= m_arguments.count())
                    return newError(__LINE__,
                                    "@ulmstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" "
                                    "at command line position %2.",
                                    arg, positionText(position));
                // The next argument is taken whole, even if it begins with a dash, so "-n -5"
                // passes "-5" as the value. It is removed so that the walk does not count it as
                // positional.
                valueText = m_arguments[i + 1]->trim();
                m_arguments.removeAt(i + 1);
            }
        }

        Optional& option = *entry->value;
        // A position of -1 marks an option not given yet. Short and long forms share one record,
        // so "-v --verbose" is caught as a repeat.
        if (option.position != -1)
            return newError(__LINE__,
                            "@ulmstr_CArguments_check_RedefinedArgValue Redefining argument \"%1\"'s value at "
                            "command line position %2 is not allowed.",
                            option.givenName ? *option.givenName : emptyString(), positionText(position));
        // Decided by name before any value is stored or converted, so "--help=false" prints the
        // usage too.
        if (entry->key == "h" || entry->key == "help")
        {
            printUsage(true);
            return extend(nullptr, __LINE__);
        }
        option.valueText = valueText;
        // From here on, messages name the option in the form the user typed.
        option.givenName = &entry->key;
        option.position = position;
        // i stays put because the next argument slides into this slot. arg refers to the removed
        // entry and must not be used after this.
        m_arguments.removeAt(i);
        ++position;
    }

    // Too many positional arguments were refused during the walk. With this check the two counts
    // are equal, which keeps every index used below within the list.
    if (m_arguments.count() < m_required.count())
        return newError(__LINE__,
                        "@ulmstr_CArguments_check_NotEnoughArguments Not enough required arguments specified in the "
                        "command line.");

    for (Required* arg : m_required)
    {
        arg->value = Value{};
        if (CError* error =
                parseArgValue(arg->value, *m_arguments[arg->index], arg->type, *arg->name, arg->position))
            return extend(error, __LINE__);
    }
    // Defaults go through the same conversion, so a default that does not fit its type makes check
    // fail even when the option was not given.
    for (Optional* option : m_optional)
    {
        option->value = Value{};
        const CString& name = option->givenName ? *option->givenName : emptyString();
        if (CError* error = parseArgValue(option->value, option->valueText, option->type, name, option->position))
            return extend(error, __LINE__);
    }
    return nullptr;
}

// Numbers and booleans go into value. For files, folders and identifiers the result is valueText
// itself, which path types rewrite in place, so the caller must read the text and leave value at
// its reset state.
CError* CArguments::parseArgValue(Value& value, CString& valueText, uint32_t type, const CString& name,
                                  int32_t position)
{
    switch (type)
    {
    case kTypeFile:
    case kTypeFileOrEmpty:
    case kTypeFolder:
    {
        for (int32_t k = 0; k < valueText.length(); ++k)
            if (valueText.at(k) < 0x20)
                return newError(__LINE__,
                                "@ulmstr_CArguments_parseArgValue_InvalidFileChar Argument \"%1\" specified at the "
                                "command line position %2 contains unallowed characters.",
                                name, positionText(position));
        // Slashes are unified before the trailing one is tested, so "out\" is seen as "out/":
        // valid for a folder, refused for a file.
        valueText.replaceAll("\\", "/");
        const bool endsWithSlash = !valueText.isEmpty() && valueText.at(valueText.length() - 1) == '/';
        if (type == kTypeFolder)
        {
            // A folder text that is not empty ends with a slash, so a file name can be appended
            // directly: "out" becomes "out/". An empty folder stays empty and does not turn into
            // the root "/".
            if (!valueText.isEmpty() && !endsWithSlash)
                valueText.appendChar('/');
        }
        else if (type == kTypeFile && valueText.isEmpty())
            return newError(__LINE__,
                            "@ulmstr_CArguments_parseArgValue_EmptyFileName File name argument \"%1\" specified at "
                            "the command line position %2 cannot be empty.",
                            name, positionText(position));
        else if (endsWithSlash)
            return newError(__LINE__,
                            "@ulmstr_CArguments_parseArgValue_SlashFileName File name argument \"%1\" specified at "
                            "the command line position %2 cannot end with a slash.",
                            name, positionText(position));
        return nullptr;
    }
    case kTypeIdent:
    {
        if (valueText.isEmpty())
            return newError(__LINE__,
                            "@ulmstr_CArguments_parseArgValue_EmptyCIdent Argument \"%1\" specified at the command "
                            "line position %2 contains an empty C identifier.",
                            name, positionText(position));
        if (!isAlpha(valueText.at(0)))
            return newError(__LINE__,
                            "@ulmstr_CArguments_parseArgValue_CIdentNonAlpha C identifier \"%1\" specified in the "
                            "\"%2\" argument at the command line position %3 cannot begin with a non-alpha "
                            "character.",
                            valueText, name, positionText(position));
        for (int32_t k = 1; k < valueText.length(); ++k)
            if (!isAlpha(valueText.at(k)) && !isDigit(valueText.at(k)))
                return newError(__LINE__,
                                "@ulmstr_CArguments_parseArgValue_InvalidCIdentChar C identifier \"%1\" specified in "
                                "the \"%2\" argument at the command line position %3 contains unallowed "
                                "character(s).",
                                valueText, name, positionText(position));
        return nullptr;
    }
    case kTypeBool:
    {
        bool ok = false;
        // Lower-casing first makes the accepted words independent of case, while valueText keeps
        // its spelling for the message.
        const bool b = valueText.toLower().toBool(false, &ok);
        if (!ok)
            return newError(__LINE__,
                            "@ulmstr_CArguments_parseArgValue_InvalidBool Invalid argument \"%1\"'s boolean value "
                            "\"%2\" specified at the command line position %3.",
                            name, valueText, positionText(position));
        value.b = b ? 1 : 0;
        return nullptr;
    }
    case kTypeInt:
    {
        bool ok = false;
        const int32_t i = valueText.toInt(0, &ok);
        if (!ok)
            return newError(__LINE__,
                            "@ulmstr_CArguments_parseArgValue_InvalidInt Invalid argument \"%1\"'s integer value "
                            "\"%2\" specified at the command line position %3.",
                            name, valueText, positionText(position));
        value.i = i;
        return nullptr;
    }
    case kTypeDouble:
    {
        bool ok = false;
        // The parser must match how the string stores its characters, so the storage width selects
        // the wide or the narrow one.
        const double d =
            valueText.isWide() ? parseDoubleWide(valueText.wideData(), ok)
                               : parseDoubleNarrow(reinterpret_cast<const char*>(valueText.narrowData()), ok);
        value.d = ok ? d : 0.0;
        if (!ok)
            return newError(__LINE__,
                            "@ulmstr_CArguments_parseArgValue_InvalidDouble Invalid argument \"%1\"'s floating "
                            "point value \"%2\" specified at the command line position %3.",
                            name, valueText, positionText(position));
        return nullptr;
    }
    // A type without a case above accepts any text unchanged.
    default:
        return nullptr;
    }
}

// ---- usage text

void CArguments::printRaw(const char* text)
{
    std::fputs(text, m_out);
}

void CArguments::print(const CString& text)
{
    CByteBuffer bytes;
    text.toUtf8(bytes);
    // The last byte of the converted buffer is the terminator and is left out of the output.
    std::fwrite(bytes.data(), 1, bytes.size() - 1, m_out);
}

CString CArguments::programName() const
{
    // For "/opt/bin/tool" the last slash is at index 8, so mid(9) gives "tool". Without a slash
    // the whole path is returned.
    const int32_t slash = m_programPath.findLast("/");
    return slash < 0 ? m_programPath : m_programPath.mid(slash + 1);
}

// Writes one word and carries the line state in column. Its size is the number of characters on
// the line, and a negative sign means the last word ended with a full stop, so two spaces follow.
// An empty word changes nothing.
void CArguments::printWord(const CString& word, int32_t& column, bool indent)
{
    const int32_t length = word.length();
    if (length == 0)
        return;
    int32_t separator;
    if (column < 0)
    {
        column = -column;
        separator = 2;
    }
    else
        separator = column != 0 ? 1 : 0;

    // Lines stay below 80 characters. At column 70 a word of 8 gives 1 + 70 + 8 = 79 and stays,
    // but after a full stop 2 + 70 + 8 = 80 moves it to the next line.
    if (separator + column + length >= 80)
    {
        printRaw(indent ? "\n  " : "\n");
        print(word);
        // A word longer than a line is not broken. The remainder tracks where it ends on an
        // 80-column terminal: 100 characters leave the column at 20.
        column = (indent ? length + 2 : length) % 80;
    }
    else
    {
        printRaw(separator == 2 ? "  " : separator == 1 ? " " : "");
        print(word);
        column += separator + length;
    }
    if (word.at(length - 1) == '.')
        column = -column;
}

// indent affects continuation lines only; the first line starts at the margin. blankLine adds an
// empty line after the text.
void CArguments::printWrapped(const CString& text, bool indent, bool blankLine)
{
    CPtrArray<CString> words;
    text.split(' ', words, true, true);
    int32_t column = 0;
    for (CString* word : words)
        printWord(*word, column, indent);
    printRaw(blankLine ? "\n\n" : "\n");
}

void CArguments::printUsage(bool detailed)
{
    const CString program = programName();
    int32_t column = 0;
    printWord(program, column, false);
    printWord(CString("(") + m_buildDate + CString(")"), column, false);
    printWord("Copyright", column, false);
    // __DATE__ has the form "Jan 15 2030", with the day padded to two places, so the year starts
    // at index 7.
    printWord(m_buildDate.mid(7), column, false);
    printWord(m_author, column, false);
    printRaw("\n\n");

    // The raw line breaks bypass printWord, so the column has to be reset by hand before a new
    // line of words.
    column = 0;
    printWord("Usage:", column, true);
    printWord(program, column, true);
    for (Required* arg : m_required)
        printWord(CString("<") + *arg->name + CString(">"), column, true);
    // A single option, such as help alone, is not announced in the usage line.
    if (m_optional.count() >= 2)
        printWord("[options]", column, true);
    printRaw("\n\n");

    printWrapped(m_description, false, true);
    if (detailed)
        printDetails();
    std::fflush(m_out);
}

// Descriptions are printed as they were registered. Names, types and defaults are not added here,
// so each description has to mention what the user must type.
void CArguments::printDetails()
{
    if (!m_required.isEmpty())
    {
        printWrapped(m_required.count() == 1
                         ? "* Required argument:"
                         : "* Required arguments (should be defined in a strict left-to-right order):",
                     false, false);
        for (Required* arg : m_required)
            printWrapped(arg->description, true, false);
        printRaw("\n");
    }
    printWrapped("* Optional arguments (can be defined anywhere in the command line):", false, false);
    for (Optional* option : m_optional)
        printWrapped(option->description, true, false);
}

} // namespace ulm
