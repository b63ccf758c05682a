// A view's state record: the commands bound to its events, the registered states and the names of the active
// ones, the view's own values of what the states override, and the looks with the flags that say whether a
// look morph or an attribute animation is running. A view creates it when it first needs one and destroys it
// with itself.
//
// "ui:view-state" declares one state of its parent view: "state-name", the attributes it overrides
// ("state-attrs", blank-separated) with one attribute per name, and its "duration" and "morph-duration".
//
// Threads: the editor thread only; no lock.
#pragma once

#include "Core/CArray.h"
#include "Core/CAttribute.h"
#include "Core/CObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CView;
class CViewCommand;
class CViewState;

// One look of a view: the active state names joined by blanks (empty for the base look), the colour state its
// colour slots use and the image-set range it draws.
struct SViewStateLook
{
    CString key;
    CString colorState;
    CString imageSetRange;
};

// One eased attribute ("opacity", "width" or "height"): from and to values, percentages without their "%".
struct SViewAttrAnimation
{
    CString name;
    double current = 0.0;
    bool done = true;
    bool fromIsPercent = false;
    bool toIsPercent = false;
    double from = 0.0;
    double to = 0.0;
    double start = 0.0;
    double end = 0.0;
};

struct SViewStateData : CPoolObject
{
    // Event name -> bound commands in binding order, each at most once.
    CMap<CString, CArray<CViewCommand*, 4>> commands;
    // Ordered by character codes.
    CSet<CString> activeStates;
    SViewStateLook baseLook;
    // For every attribute a registered state overrides, and "duration" and "morph-duration": the view's value.
    CAttributeMap baseValues;
    bool morphing = false;
    bool animating = false;
    // Painting blends the from look into the to look by the morph progress of the current step.
    SViewStateLook fromLook;
    double morphProgress = 0.0;
    SViewStateLook toLook;
    // Wanted most recently; the next step goes there once the current one is finished.
    SViewStateLook targetLook;
    double morphDuration = 0.0;
    double morphStart = 0.0;
    double morphEnd = 0.0;
    SViewAttrAnimation opacityAnimation;
    SViewAttrAnimation widthAnimation;
    SViewAttrAnimation heightAnimation;
    CMap<CString, CViewState*> registeredStates;
};

class CViewState : public CObject
{
public:
    static CObject* create();

    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;

    const CString& stateName() const noexcept { return m_name; }
    CView* parentView() const noexcept { return m_parentView; }

private:
    CString m_name;
    CView* m_parentView = nullptr;
};

} // namespace ulm
