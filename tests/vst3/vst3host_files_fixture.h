// The command-line host's file tests: a scratch folder, files written as a user's tools write them, the host
// run in the background or preloaded with a shim that answers renames as some file systems do.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "HostFiles.h"
#include "ReplacementFile.h"
#include "vst3host_cli.h"

namespace ulm::test {

class Vst3HostFiles : public Vst3HostCli
{
protected:
    std::string bundle() const { return shellQuoted(ULM_TEST_GAIN_BUNDLE); }
    std::string q(const std::string& name) const { return shellQuoted(path(name)); }

    // The file type of a name, its links not followed.
    mode_t typeOf(const std::string& name) const
    {
        struct stat st{};
        return ::lstat(path(name).c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    }

    // The names in the scratch folder, or in a folder in it.
    std::set<std::string> files(const std::string& folder = "") const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? m_dir : path(folder)))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A RIFF WAVE file: format 1 (16-bit) or 3 (32-bit float), its data chunk promising promised bytes and
    // holding data.
    void writeWav(const std::string& name, uint32_t rate, uint16_t channels, uint16_t format, uint32_t promised,
                  const std::string& data) const
    {
        std::ofstream(path(name), std::ios::binary)
            << wavBytes(rate, channels, format, format == 3 ? 32 : 16, promised, data);
    }
    // The bytes of such a file with samples of any width; what follows the samples (a pad byte, a chunk) is part
    // of data, and the RIFF's size counts it all. The block align is the samples' own unless one is given.
    static std::string wavBytes(uint32_t rate, uint16_t channels, uint16_t format, uint16_t bits, uint32_t promised,
                                const std::string& data, int blockAlign = -1)
    {
        const auto align = uint16_t(blockAlign >= 0 ? blockAlign : channels * bits / 8);
        std::string fmt;
        put(fmt, format, 2), put(fmt, channels, 2), put(fmt, rate, 4), put(fmt, rate * align, 4);
        put(fmt, align, 2), put(fmt, bits, 2);
        std::string body = "WAVEfmt ";
        put(body, uint32_t(fmt.size()), 4);
        body += fmt + "data";
        put(body, promised, 4);
        body += data;
        std::string file = "RIFF";
        put(file, uint32_t(body.size()), 4);
        return file + body;
    }
    // Such a file as RF64: the RIFF's size all ones, the sizes in a ds64 chunk ahead of the format (the RIFF's,
    // the data's, the frames'), and the data chunk's own size as it was.
    static std::string rf64Bytes(const std::string& wav, uint64_t riff, uint64_t data, uint64_t frames)
    {
        std::string ds64;
        put(ds64, riff, 8), put(ds64, data, 8), put(ds64, frames, 8), put(ds64, 0, 4);
        return "RF64" + std::string(4, '\xFF') + "WAVE" + chunk("ds64", ds64) + wav.substr(12);
    }
    static void put(std::string& s, uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            s += char(v >> (8 * i) & 0xFF);
    }
    // A chunk of a name and a body, with its pad byte.
    static std::string chunk(const std::string& name, const std::string& body)
    {
        std::string c = name;
        put(c, body.size(), 4);
        return c + body + std::string(body.size() & 1, '\0');
    }

    // What the tests of pipe inputs give the host: in.wav (a short stereo render) and s.state (the plug-in's
    // state), and a FIFO, pipe, to give them through.
    void makePipeSources() const
    {
        render("--gen sine:0.1:2", path("in.wav"), "");
        int status = -1;
        run("state save " + bundle() + " " + q("s.state"), status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    }

    // A render of an input file, or of its bytes through a pipe: the status, the report and the frames written.
    struct Rendered
    {
        int status = -1;
        std::string text;
        vst3host::AudioFile out;
    };
    Rendered renderFrom(const std::string& name, bool pipe) const
    {
        Rendered r;
        std::filesystem::remove(path("o.wav"));
        const std::string source = pipe ? "cat " + q(name) + " | " : "";
        r.text = runCommand(source + shellQuoted(ULM_VST3HOST) + " render " + bundle() + " " +
                                (pipe ? std::string("/dev/stdin") : q(name)) + " " + q("o.wav") + " 2>&1",
                            &r.status);
        if (r.status == 0)
            r.out = read(path("o.wav"));
        return r;
    }

    // What a render reads from an input file, or from its bytes through a pipe, for channel counts the test
    // plug-in does not take: the status a render would end with (0, or 2 for a refusal), the refusal and the frames.
    Rendered readFrom(const std::string& name, bool pipe) const
    {
        Rendered r;
        std::string source = path(name);
        int ends[2] = {-1, -1};
        if (pipe)
        {
            // Small inputs only: the pipe holds all of it before it is read.
            const std::string b = bytes(source);
            EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            EXPECT_EQ(::write(ends[1], b.data(), b.size()), ssize_t(b.size()));
            ::close(ends[1]);
            source = "/proc/self/fd/" + std::to_string(ends[0]);
        }
        r.status = vst3host::readAudioFile(source, r.out, r.text) ? 0 : 2;
        if (pipe)
            ::close(ends[0]);
        return r;
    }

    // A command line, the status it exits with and a text it writes.
    struct Answer
    {
        std::string arguments;
        int status;
        std::string message;
    };
    // Runs each (vst3host's arguments, or a shell command of its own when it begins with "env") and checks its
    // answer.
    void expectAnswers(const std::vector<Answer>& answers) const
    {
        for (const Answer& a : answers)
        {
            int status = -1;
            const std::string text = a.arguments.rfind("env", 0) == 0 ? runCommand(a.arguments + " 2>&1", &status)
                                                                      : run(a.arguments, status);
            EXPECT_EQ(status, a.status) << a.arguments << "\n" << text;
            EXPECT_NE(text.find(a.message), std::string::npos) << a.arguments << "\n" << text;
        }
    }

    // vst3host started with the arguments, its output to /dev/null (or to out) and its errors to err.txt; its
    // process id.
    pid_t spawnHost(std::vector<std::string> arguments, int out = -1) const
    {
        arguments.insert(arguments.begin(), ULM_VST3HOST);
        return spawn(std::move(arguments), out);
    }
    // A shell command started so, for what the shell sets up before it runs the host.
    pid_t spawnShell(const std::string& command) const { return spawn({"/bin/sh", "-c", command}); }
    pid_t spawn(std::vector<std::string> arguments, int out = -1) const
    {
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out >= 0)
            posix_spawn_file_actions_adddup2(&actions, out, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Whether err.txt (or another file) came to hold text within a few seconds.
    bool errorsSay(const std::string& text, const std::string& file = "err.txt") const
    {
        for (int tries = 0; tries < 500; ++tries)
        {
            if (bytes(path(file)).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // vst3host (or another program that writes through the host's file code) as a shell command, with the rename
    // shim preloaded and its settings (rename_shim.c) before it: renames and links answered as on NFS and FUSE
    // file systems, one stalled or failed on demand, removals refused.
    std::string underShim(const std::string& settings, const std::string& program = ULM_VST3HOST) const
    {
        return "env LD_PRELOAD=" + shellQuoted(ULM_RENAME_SHIM) + " " + settings + " " + shellQuoted(program);
    }

    // vst3host with arguments while a reader in the background copies a pipe into a file; the host's status.
    std::string runReading(const std::string& pipe, const std::string& into, const std::string& arguments,
                           int& status) const
    {
        return runCommand("timeout 60 cat " + q(pipe) + " > " + q(into) + " & " + shellQuoted(ULM_VST3HOST) + " " +
                              arguments + " 2>&1; s=$?; wait; exit $s",
                          &status);
    }
};

} // namespace ulm::test
