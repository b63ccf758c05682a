// File choosers for the editor: asked with a request, they answer later on the main loop with the chosen paths,
// or with none when the user cancelled (or no chooser could be shown).
//
// Threads: asked and answering on the thread of the main loop it was given; no lock.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MainLoop.h"

namespace ulm::platform {

struct FileDialogRequest
{
    enum class Mode
    {
        Open,   // one file, or several with multiple
        Save,
        Folder
    };

    Mode mode = Mode::Open;
    bool multiple = false;
    std::string folder;   // where to start; empty or relative for none
    std::string fileName; // the name proposed
    // Extension (without the dot) and description, in the order shown.
    std::vector<std::pair<std::string, std::string>> filters;
};

// Absolute paths, in the order chosen; empty for a cancel.
using FileDialogDone = std::function<void(std::vector<std::string> paths)>;

class FileDialogBackend
{
public:
    virtual ~FileDialogBackend() = default;
    // Shows the chooser and returns at once; done runs later on the loop's thread, exactly once, unless the
    // loop closes first.
    virtual void run(const FileDialogRequest& request, FileDialogDone done) = 0;
    // Why the last run answered with a cancel without asking the user (no chooser program, ...), in words for
    // the user that say what to do; empty when it asked.
    virtual std::string lastFailure() const { return {}; }
};

// Answers from a script, for tests: each run takes the next answer (a cancel when none is left) and delivers it
// on the loop's next turn. The requests are kept.
class ScriptedFileDialog final : public FileDialogBackend
{
public:
    explicit ScriptedFileDialog(std::shared_ptr<MainLoop> loop);
    void run(const FileDialogRequest& request, FileDialogDone done) override;

    void answer(std::vector<std::string> paths) { m_answers.push_back(std::move(paths)); }
    void cancelNext() { m_answers.emplace_back(); }
    // The next run shows nothing and answers a cancel for this reason, as a missing chooser does; the answer
    // scripted for it is dropped.
    void failNext(std::string reason) { m_nextFailure = std::move(reason); }
    std::string lastFailure() const override { return m_lastFailure; }
    std::vector<FileDialogRequest> requests;

private:
    std::shared_ptr<MainLoop> m_loop;
    std::deque<std::vector<std::string>> m_answers;
    std::string m_nextFailure;
    std::string m_lastFailure;
};

// The desktop's chooser program as a child process: zenity, else kdialog, or the program given (a path, or a
// name on PATH; a name containing "kdialog" is spoken to as kdialog, any other as zenity). The request goes as
// arguments; the answer is read from its output: at most 64 KiB of UTF-8, one path a line, relative paths
// dropped. Only a normal exit with status 0 is a choice (where the host took the status, only an answer written
// whole); no program, any other exit (a signal included), overlong or undecodable output: a cancel. A save asks before an existing file is replaced (zenity is told to;
// kdialog does by itself). The chooser is stopped when its loop closes first, and its answer dropped.
class SpawnFileDialog final : public FileDialogBackend
{
public:
    explicit SpawnFileDialog(std::shared_ptr<MainLoop> loop, std::string program = {});
    void run(const FileDialogRequest& request, FileDialogDone done) override;

    static constexpr size_t kOutputCap = 64 * 1024;
    static constexpr const char* kConfirmOverwrite = "--confirm-overwrite";

    // The argument lists for each flavour (program first).
    static std::vector<std::string> zenityArguments(const std::string& program, const FileDialogRequest& request);
    static std::vector<std::string> kdialogArguments(const std::string& program, const FileDialogRequest& request);
    // The paths in a chooser's output; empty when it is not valid UTF-8 or holds a NUL.
    static std::vector<std::string> parseOutput(const std::string& output);

    std::string lastFailure() const override { return m_lastFailure; }

private:
    std::shared_ptr<MainLoop> m_loop;
    std::string m_program;
    std::string m_lastFailure;
};

} // namespace ulm::platform
