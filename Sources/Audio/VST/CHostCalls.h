// How and when the VST3 component tells its host anything: the one place that decides, for every call through
// the host's component handler, whether it goes out now, waits, or is not made.
//
// What goes out at once
// - Edits (beginEdit, performEdit, endEdit) on the host's main thread (the thread that initialised the
//   component), also from inside one of its calls there: a program the host picks changes other parameters,
//   and the host learns of them inside its own call.
// - Outside the host's calls, on any thread of the host's (not an audio thread, not the module's own message
//   thread): edits, restarts and the program-list notice.
//
// What waits
// - Inside a host-call scope of the parameter interface (a client message holding the interface's locks) every
//   call waits, in order, for the scope's end: the host is never called with those locks held.
// - Edits inside a call the host makes from another thread than its main one (its processing thread may hold what
//   its reaction needs), and edits made off the host's threads, wait for the host's run loop. An edit that waited
//   carries the value current when it is sent, not the one of when it began to wait.
// - A restart and the program-list notice never come from inside one of the host's calls (a host may hold a lock
//   of its own meanwhile that its reaction takes again), nor off its threads: they wait for its run loop. Restart
//   flags stay owed until the host has a run loop here, or asks again itself (the latency).
// - Without a run loop of the host's, an edit made off its threads is not sent: the host is owed a "values
//   changed" restart instead.
// - Work handed over from an audio thread runs on the main side after any processing call of the host's that is
//   running then has returned (the processing gate).
//
// What a plug-in side change sends
// - Inside a gesture the core opened for the parameter (an editor's drag): performEdit.
// - Otherwise, for a change of the plug-in's own (A/B, a preset loaded in the editor, a group copy): beginEdit,
//   performEdit, endEdit, a gesture of its own: hosts write automation and group their undo by gestures.
// - A program the host picks is the host's own act: performEdit alone, no gesture (a host takes a gesture as the
//   user touching the control: its preset marked changed, a point in a Touch lane).
// - A state the host restores is no edit: nothing is sent, with one exception. A host may keep the values it was
//   told for a program it picked and apply them in its next block, after a state restored meanwhile: Ardour
//   reopens a session by picking its last program, restoring the values and the state, then processing. So a
//   restore while the host may still hold such values is followed, last, by performEdit alone of each of those
//   parameters, with the value the plug-in holds once the restore is done: read from the framework's parameters,
//   which the published values take at the end of the restore too (its notices may still wait for a parameter
//   scope another thread holds, as the audio thread does applying a host point). The host queues these in turn:
//   a later restore while it may hold them is followed the same way.
// - The host may hold them until it has run, in processing calls with audio that ended after they went out, more
//   frames than one of its blocks holds (the set-up's maximum): a block that began after them has then run, and
//   a host hands what it queued to the first call of a block, however it splits a block into calls or flushes
//   parameters with calls of no frames. A restore after that sends nothing. Nothing else but terminate ends the
//   wait: a host keeps what it queued while it is stopped or inactive (Ardour's queue waits for its next
//   processing call, across deactivation), so a state restored then, however much later, is still followed.
//
// What the host's calls do for the audio thread
// - The host's calls on its main or editor thread (setupProcessing, setActive, setParamNormalized, getState,
//   setState) put back the pool blocks audio threads took (CUlmMemPool::topUpReserves), as the editor's replies
//   and timers and the module's own message thread do. Calls that may come on a processing thread (setProcessing,
//   process, getLatencySamples) never do: a top-up takes from the system heap.
// - setProcessing, a start as a stop, keeps the audio thread's rules on whatever thread it comes: a host's
//   first start after setActive comes before any processing call, on a thread not yet seen.
//
// Every call through the handler is made under one mutex, which setting the handler and closing take too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace ulm::vst3 {

class CHostCalls
{
public:
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;
    using int32 = Steinberg::int32;
    using tresult = Steinberg::tresult;

    // The value an edit of id carries when it is sent after waiting; false for an id of no parameter, which
    // then carries the value it was made with.
    using CurrentValue = std::function<bool(ParamID id, ParamValue& value)>;

    explicit CHostCalls(CurrentValue currentValue);
    ~CHostCalls();
    CHostCalls(const CHostCalls&) = delete;
    CHostCalls& operator=(const CHostCalls&) = delete;

    // ---- the host's calls into the component
    // While one lives, the calling thread is inside one of the host's calls (into any component of the module).
    class CInsideCall
    {
    public:
        CInsideCall() noexcept;
        ~CInsideCall();
        CInsideCall(const CInsideCall&) = delete;
        CInsideCall& operator=(const CInsideCall&) = delete;
    };
    // initialize: calls may be made from now on; the calling thread is the host's main thread.
    void open();
    bool isOpen();
    // terminate: no call is made until open() again, and the handler is forgotten.
    void close();
    // Under the handler mutex, so that it returns once no call through the old handler is in flight; setBase
    // runs there too (the SDK base's own record of the handler).
    tresult setHandler(Steinberg::Vst::IComponentHandler* handler, const std::function<tresult()>& setBase);
    // Held by the host's processing calls; work handed over from an audio thread passes it before running.
    // setProcessing tries it until it has it, and waits for no lock.
    // Recursive: a loop turned inside a processing call on its own thread must not stop there.
    std::recursive_mutex& processingGate() noexcept { return m_life->processingGate; }
    // The component goes: work still waiting on a loop finds nothing to run. Returns once none is running.
    void retire();

    // ---- calls through the handler, as the rules above say
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue value);
    tresult endEdit(ParamID id);
    tresult restart(int32 flags);
    // The program list's parameter follows another current program: one gesture (when asEdit) and the
    // program-list notice (when the host offers IUnitHandler), with no other call between them.
    void announceProgram(ParamID listId, ParamValue value, bool asEdit);
    // Sends what is owed (restart flags) on the host's run loop, when there is one.
    void scheduleOwed();
    int32 owedRestartFlags() const noexcept { return m_owedRestart.load(std::memory_order_relaxed); }
    // The host read the latency itself: no restart is owed for it.
    void latencyRead() noexcept { m_owedRestart.fetch_and(~int32(Steinberg::Vst::kLatencyChanged)); }

    // ---- plug-in side changes
    // A host parameter changed on the plug-in side: told as the rules say for the scope it was made in.
    void reportEdit(ParamID id, ParamValue value);
    // The core opens and ends a gesture of a host parameter (an editor's drag).
    void beginGesture(ParamID id);
    void endGesture(ParamID id);
    // Runs task now, or on the main side when called on an audio thread; false when it could not be handed
    // over (it is then dropped, and said in the log).
    bool onMainSide(std::function<void()> task);
    // Whether changes now are those of a restore (sent to the host as nothing).
    bool restoring() const noexcept;

    // While one lives, the changes made on its thread, and the notices they cause wherever these are delivered,
    // are those of a state the host restores.
    class CRestore
    {
    public:
        explicit CRestore(const CHostCalls& calls) noexcept;

    private:
        CAudioParamCollector::CNoticeTag m_tag;
    };
    // A restore succeeded and the published values are the restored ones: values the host may still apply after
    // it (a program's it picked) are followed by the restored ones.
    void restored();
    // While one lives, the changes made on its thread are those of a program the host picked.
    class CHostProgram
    {
    public:
        explicit CHostProgram(const CHostCalls& calls) noexcept;

    private:
        CAudioParamCollector::CNoticeTag m_tag;
    };
    // The host set up processing with blocks of at most this many frames.
    void processingSetUp(int32 maxFrames) noexcept { m_blockFrames.store(maxFrames > 0 ? uint64_t(maxFrames) : 0); }
    // The audio thread, as a processing call returns: the host ran frames of audio in it.
    void framesProcessed(int32 frames) noexcept
    {
        if (frames > 0) m_framesRun.fetch_add(uint64_t(frames), std::memory_order_acq_rel);
    }

private:
    struct SLife
    {
        std::mutex mutex;
        bool alive = true;
        std::recursive_mutex processingGate;
    };
    // Whether an edit may go out now, and whether a restart or notice may (after any host-call scope).
    bool editNow() const noexcept;
    bool noticeNow() const noexcept;
    static bool insideCall() noexcept;
    static bool onHostThread() noexcept;
    // Hands call to the host's run loop; false (call dropped) when the main loop in force is not the host's.
    bool callLater(std::function<void()> call);
    // The handler with a reference, or null when no call may be made; handler mutex held.
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> handlerForCall();
    void sendOwed();
    // performEdit; mayBeHeld: a value the host may hold for its next block (a program's it picked, or a restored
    // one that follows it), whose wait starts again once it went.
    tresult sendEdit(ParamID id, ParamValue value, bool mayBeHeld);
    // Such a value went to the host now, or is owed to it (state mutex not held).
    void heldValueWent();
    void countGesture(ParamID id, int32_t step);
    bool gestureOpen(ParamID id);

    CurrentValue m_currentValue;
    std::shared_ptr<SLife> m_life = std::make_shared<SLife>();
    std::atomic<std::thread::id> m_mainThread{};
    // Guards the handler and every call through it (recursive: the host may call back in during a call).
    std::recursive_mutex m_handlerMutex;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> m_handler;
    bool m_open = false; // handler mutex
    std::atomic<int32> m_owedRestart{0};

    std::mutex m_stateMutex;
    // Gestures the core has opened towards the host and not yet ended: (host id, depth).
    std::vector<std::pair<ParamID, int32_t>> m_openGestures;
    // Host ids told for a program the host picked, and the frames run when the last value it may hold went.
    std::vector<ParamID> m_programValuesTold;
    uint64_t m_programToldAtFrames = 0;
    // Frames of audio the host's processing calls ran, and the most one of its blocks holds.
    std::atomic<uint64_t> m_framesRun{0};
    std::atomic<uint64_t> m_blockFrames{0};

    // Their addresses tag the notices of a restore and of a host's program.
    const char m_restoreTag = 0;
    const char m_programTag = 0;
};

} // namespace ulm::vst3
