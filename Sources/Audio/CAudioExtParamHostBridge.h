// The receiver of the parameter collector's deferred calls: host parameter edits, and any other work that must
// run once no parameter lock or batch scope is open any more (item writes, renames).
//
// The plug-in core derives from it and the format adapter implements performParamEdit, which tells the host
// that a parameter changed on the plug-in side (editor, preset, undo). Host parameters post these calls while
// the changing code holds the parameter lock; they arrive after the outermost lock is released, on that
// thread, or on the main loop when the change was made on an audio thread.
#pragma once

#include <cstdint>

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

} // namespace ulm
