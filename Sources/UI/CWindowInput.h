// What the window renderer's input units share: reading event arguments without adding names to the map, and
// the questions they ask of the views they route to.
//
// Threads: the editor thread only (the renderer's input handlers); no lock.
#pragma once

#include <cmath>
#include <cstdint>

#include "Core/CAttribute.h"
#include "UI/CView.h"

namespace ulm::windowinput {

inline bool argBool(const CAttributeMap& arguments, const char* name)
{
    CAttribute* value = arguments.find(CString(name));
    return value && value->getBool(false);
}

inline int32_t argInt(const CAttributeMap& arguments, const char* name)
{
    CAttribute* value = arguments.find(CString(name));
    return value ? value->getInt(0) : 0;
}

// Missing, non-numeric and non-finite values read as 0.
inline double argDouble(const CAttributeMap& arguments, const char* name)
{
    CAttribute* value = arguments.find(CString(name));
    const double v = value ? value->getDouble(0.0) : 0.0;
    return std::isfinite(v) ? v : 0.0;
}

inline CString argString(const CAttributeMap& arguments, const char* name)
{
    CAttribute* value = arguments.find(CString(name));
    return value ? value->getString() : CString();
}

// The incoming attribute with its type and cached values; an empty one when the map lacks it.
inline void copyArg(CAttributeMap& to, const CAttributeMap& from, const char* name)
{
    CAttribute& out = to.getOrAdd(name);
    if (CAttribute* value = from.find(CString(name)))
        out = *value;
    else
        out = CAttribute();
}

// The view or one of its ancestor views is disabled.
inline bool isDisabledInChain(const CView* view)
{
    for (const CView* v = view; v; v = v->getParentCView())
        if (v->isDisabled)
            return true;
    return false;
}

inline CView* resolveView(const CObject& from, const CString& name)
{
    return name.isEmpty() ? nullptr : dynamic_cast<CView*>(from.findObject(name));
}

} // namespace ulm::windowinput
