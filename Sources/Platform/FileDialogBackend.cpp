#include "Platform/FileDialogBackend.h"

#include <algorithm>
#include <cerrno>

#include "Platform/ChildProcess.h"

namespace ulm::platform {

namespace {

// Well-formed UTF-8 without NUL, overlong forms or surrogates.
bool validUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end)
    {
        const unsigned char c = *p;
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        int more = 0;
        char32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0)
            more = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            more = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            more = 3, cp = c & 0x07, min = 0x10000;
        else
            return false;
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

// Only the last part of a proposed name: it names a file in the start folder, never another folder.
std::string baseName(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Where the chooser starts: the folder when it is absolute, the proposed name in it.
std::string startPath(const FileDialogRequest& request)
{
    const std::string name = request.mode == FileDialogRequest::Mode::Folder ? std::string() : baseName(request.fileName);
    if (!request.folder.empty() && request.folder[0] == '/')
    {
        std::string path = request.folder;
        if (path.back() != '/')
            path += '/';
        return path + name;
    }
    return name.empty() ? std::string() : "./" + name;
}

// A description goes into the chooser's filter syntax; its separators would split it.
std::string filterText(std::string description)
{
    for (char& c : description)
        if (c == '|' || c == '\n' || c == '(' || c == ')')
            c = ' ';
    return description;
}

// Only a normal exit with status 0 is a choice: a chooser killed by a signal may have written part of a path.
// Where the host took the status (it reaps its children itself) only a whole answer counts: both choosers end
// theirs with a newline.
bool isChoice(const ChildResult& child)
{
    if (child.overflow)
        return false;
    if (child.end == ChildResult::End::Exited)
        return child.exitCode == 0;
    return child.end == ChildResult::End::Unknown && !child.output.empty() && child.output.back() == '\n';
}

// How zenity refuses an option it does not know (status 255, nothing chosen).
bool refusedArguments(const ChildResult& child)
{
    return child.end == ChildResult::End::Exited && child.exitCode == 255 && child.output.empty();
}

// Starts the chooser; when it refuses args and a fallback is given, the fallback is started in its place.
int startChooser(const std::shared_ptr<MainLoop>& loop, const std::vector<std::string>& args,
                 std::vector<std::string> fallback, std::shared_ptr<FileDialogDone> done)
{
    // Weak: the child's tasks live in the loop, which must not be kept alive by them.
    std::weak_ptr<MainLoop> weakLoop = loop;
    return runChild(
        loop, args, SpawnFileDialog::kOutputCap,
        [weakLoop, fallback = std::move(fallback), done](ChildResult child) {
            if (!fallback.empty() && refusedArguments(child))
            {
                const std::shared_ptr<MainLoop> owner = weakLoop.lock();
                if (!owner || startChooser(owner, fallback, {}, done) != 0)
                    (*done)({});
                return;
            }
            (*done)(isChoice(child) ? SpawnFileDialog::parseOutput(child.output) : std::vector<std::string>{});
        },
        true);
}

} // namespace

// ---- ScriptedFileDialog

ScriptedFileDialog::ScriptedFileDialog(std::shared_ptr<MainLoop> loop) : m_loop(std::move(loop)) {}

void ScriptedFileDialog::run(const FileDialogRequest& request, FileDialogDone done)
{
    requests.push_back(request);
    m_lastFailure = std::move(m_nextFailure);
    m_nextFailure.clear();
    std::vector<std::string> paths;
    if (!m_answers.empty())
    {
        if (m_lastFailure.empty())
            paths = std::move(m_answers.front());
        m_answers.pop_front();
    }
    if (m_loop)
        m_loop->post([done = std::move(done), paths = std::move(paths)]() mutable { done(std::move(paths)); });
}

// ---- SpawnFileDialog

SpawnFileDialog::SpawnFileDialog(std::shared_ptr<MainLoop> loop, std::string program)
    : m_loop(std::move(loop)), m_program(std::move(program))
{
}

std::vector<std::string> SpawnFileDialog::zenityArguments(const std::string& program,
                                                          const FileDialogRequest& request)
{
    std::vector<std::string> args{program, "--file-selection"};
    if (request.mode == FileDialogRequest::Mode::Save)
    {
        // Without it zenity 3 replaces an existing file without asking (kdialog asks by itself).
        args.push_back("--save");
        args.push_back(kConfirmOverwrite);
    }
    else if (request.mode == FileDialogRequest::Mode::Folder)
        args.push_back("--directory");
    else if (request.multiple)
    {
        args.push_back("--multiple");
        args.push_back("--separator=\n");
    }
    if (const std::string start = startPath(request); !start.empty())
        args.push_back("--filename=" + start);
    if (request.mode != FileDialogRequest::Mode::Folder)
        for (const auto& [extension, description] : request.filters)
            args.push_back("--file-filter=" + filterText(description) + " | *." + extension);
    return args;
}

std::vector<std::string> SpawnFileDialog::kdialogArguments(const std::string& program,
                                                           const FileDialogRequest& request)
{
    std::vector<std::string> args{program};
    switch (request.mode)
    {
    case FileDialogRequest::Mode::Save:
        args.push_back("--getsavefilename");
        break;
    case FileDialogRequest::Mode::Folder:
        args.push_back("--getexistingdirectory");
        break;
    case FileDialogRequest::Mode::Open:
        args.push_back("--getopenfilename");
        if (request.multiple)
        {
            args.push_back("--multiple");
            args.push_back("--separate-output");
        }
        break;
    }
    const std::string start = startPath(request);
    args.push_back(start.empty() ? "." : start);
    if (request.mode != FileDialogRequest::Mode::Folder && !request.filters.empty())
    {
        std::string filter;
        for (const auto& [extension, description] : request.filters)
            filter += (filter.empty() ? "" : "\n") + filterText(description) + " (*." + extension + ")";
        args.push_back(filter);
    }
    return args;
}

std::vector<std::string> SpawnFileDialog::parseOutput(const std::string& output)
{
    if (!validUtf8(output))
        return {};
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < output.size())
    {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '/')
            paths.push_back(std::move(line));
        start = end + 1;
    }
    return paths;
}

void SpawnFileDialog::run(const FileDialogRequest& request, FileDialogDone done)
{
    m_lastFailure.clear();
    std::string program = m_program;
    bool kdialog = program.find("kdialog") != std::string::npos;
    if (program.empty())
    {
        program = findProgram("zenity");
        kdialog = program.empty();
        if (kdialog)
            program = findProgram("kdialog");
    }
    int result = ENOENT;
    if (!program.empty())
    {
        const auto args = kdialog ? kdialogArguments(program, request) : zenityArguments(program, request);
        // zenity 3.91 and later refuse the overwrite flag (their chooser always asks): asked again without it.
        std::vector<std::string> fallback;
        if (std::find(args.begin(), args.end(), kConfirmOverwrite) != args.end())
            for (const std::string& arg : args)
                if (arg != kConfirmOverwrite)
                    fallback.push_back(arg);
        std::shared_ptr<FileDialogDone> shared(new FileDialogDone(std::move(done)));
        result = startChooser(m_loop, args, std::move(fallback), shared);
        if (result == 0)
            return;
        done = std::move(*shared);
    }
    m_lastFailure = program.empty()
                        ? "No file chooser program was found. Install zenity (or kdialog) to choose files."
                        : "The file chooser " + program + " could not be started.";
    if (m_loop)
        m_loop->post([done = std::move(done)] { done({}); });
}

} // namespace ulm::platform
