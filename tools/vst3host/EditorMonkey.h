// "vst3host editor --monkey SEED[:ACTIONS]": a reproducible stream of random user actions played into the editor
// (over the host's window and any window the editor opened) while audio runs on a thread of its own, watched for
// crashes, hangs and X errors. Every action is also a script line, so a failing stream replays with --script.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EditorScript.h"
#include "EditorSession.h"
#include "HostClasses.h"

namespace ulm::vst3host {

class Instance;
class Renderer;

// Random actions from one seed: the same seed and the same windows give the same actions.
class MonkeyStream
{
public:
    explicit MonkeyStream(uint64_t seed);
    // One or two actions (a double click is two clicks) at points over the windows (the topmost most often).
    std::vector<ScriptAction> next(const std::vector<EditorSession::Box>& windows);

private:
    uint64_t bits();
    int32_t between(int32_t lo, int32_t hi); // lo to hi, both included
    uint64_t m_state;
};

// Blocks of a signal processed in real-time mode on a thread of its own, paced as a sound card would.
class AudioBeside
{
public:
    explicit AudioBeside(Instance& instance);
    ~AudioBeside();
    bool start(std::string& error);
    void stop();
    uint64_t blocks() const { return m_blocks.load(); }
    bool running() const { return m_thread.joinable(); }

private:
    Instance& m_instance;
    std::unique_ptr<Renderer> m_renderer;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_blocks{0};
};

// What the host was told of edits: each performEdit inside a gesture of its parameter, each endEdit after its
// beginEdit (check reads the calls made since its last call), and at the end every gesture ended.
class Gestures
{
public:
    bool check(const std::vector<ComponentHandler::Call>& calls, std::string& error);
    bool allEnded(std::string& error) const;

private:
    std::map<Steinberg::int32, int> m_open;
    size_t m_seen = 0;
};

struct MonkeyOptions
{
    uint64_t seed = 0;
    long actions = 500;
    std::string dump;   // the actions played, as a script (written as they are played)
    int dumpFd = -1;    // the descriptor the dump is written through when it is the standard output
    std::string shots;  // a folder: a capture every 50 actions
    std::string bundle; // for the replay line
    double pace = 1;    // for the replay line
};

// Plays the stream into the open session; returns 0, or 6 after printing what failed and the last actions.
// A crash or a hang (no turn of the host's loop or no audio block for 10 s) ends the process the same way; an
// edit the host is told of outside its gesture is printed with the last actions and the stream plays on.
int runMonkey(EditorSession& session, AudioBeside& audio, const MonkeyOptions& options);

} // namespace ulm::vst3host
