// "ui:view-command": binds one event of its parent view ("on-event") to declared actions: run an event on
// target objects with parameters, set, unset or toggle view states, set or toggle an attribute, reset a shared
// attribute. It keeps no state; the view runs its attributes each time (CViewBaseState::runCommand).
//
// Threads: the editor thread only; no lock.
#pragma once

#include "Core/CObject.h"

namespace ulm {

class CView;

class CViewCommand : public CObject
{
public:
    static CObject* create();

    [[nodiscard]] CError* init() override;
    void detachFromParent() override;

    CView* parentView() const noexcept { return m_parentView; }

private:
    CView* m_parentView = nullptr;
};

} // namespace ulm
