// The receiver of the parameter collector's deferred calls: host parameter edits, and any other work that must
// run once no parameter lock or batch scope is open any more (item writes, renames).
//
// The plug-in core derives from it and the format adapter implements performParamEdit, which tells the host
// that a parameter changed on the plug-in side (editor, preset, undo). Host parameters post these calls while
// the changing code holds the parameter lock; they arrive after the outermost lock is released, on that
// thread, or on the main loop when the change was made on an audio thread.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "Core/CCheckedObject.h"

namespace ulm {

class CAudioExtParamHostBridge : public CCheckedObject
{
public:
    ~CAudioExtParamHostBridge() override;

    // Called outside every parameter lock, never on an audio thread, in posting order. index is the host
    // parameter id, value its normalised value (0..1).
    virtual void performParamEdit(uint32_t index, double value) = 0;
};

// A receiver that hands the call to a member function of its owner (work deferred or handed to the main side).
template <class Owner, void (Owner::*Method)(uint32_t, double)>
class COwnerCall final : public CAudioExtParamHostBridge
{
public:
    explicit COwnerCall(Owner* owner) noexcept : m_owner(owner) {}
    void performParamEdit(uint32_t index, double value) override { (m_owner->*Method)(index, value); }

private:
    Owner* m_owner;
};

// Calls to the host wait in one ordered list while code on the same thread holds a lock the host could need:
// a host may answer an edit by calling back into the plug-in, on this thread or another. Code that takes the
// parameter interface's locks opens a scope outside them; the adapter defers its host calls while one is
// open. Main side only (the audio thread calls the host through no such path).
class CHostCallScope
{
public:
    CHostCallScope() noexcept;
    // The outermost scope of the thread makes the waiting calls, in the order they came, with no scope open:
    // what they cause reaches the host at once.
    ~CHostCallScope();
    CHostCallScope(const CHostCallScope&) = delete;
    CHostCallScope& operator=(const CHostCallScope&) = delete;

    static bool isOpen() noexcept;
    // Keeps call for the end of the outermost scope; false, keeping nothing, when no scope is open on this
    // thread or memory ran out: the caller then makes the call itself.
    template <class F>
    static bool defer(F&& call)
    {
        if (!isOpen()) return false;
        try
        {
            return push(std::function<void()>(std::forward<F>(call)));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

private:
    static bool push(std::function<void()>&& call) noexcept;
};

} // namespace ulm
