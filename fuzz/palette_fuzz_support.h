// A palette to fuzz: the interface classes registered, a value list, a palette with a few colours (one
// hoverable, one alias, one switch-only, one copying another's defaults), under a fresh root, with a manual main
// loop for what the palette posts. Values are applied as bytes, as its UI parameter hands them over.
#pragma once

#include <memory>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Platform/MainLoop.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUICreators.h"
#include "object_fuzz_support.h"

namespace fuzzsupport {

struct SPalette
{
    ulm::CObject* root = nullptr;
    ulm::CDynamicPalette* palette = nullptr;
};

inline const std::shared_ptr<ulm::platform::ManualMainLoop>& mainLoop()
{
    static const auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    return loop;
}

inline void registerUIClasses()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ulm::platform::setCurrentMainLoop(mainLoop());
    check(ulm::addUICreators() == nullptr);
    ulm::CClassRegistry::instance().reset();
    ulm::CClassRegistry::instance().registerAllCreators();
    check(ulm::CApplication::initSharedObject(ulm::CString()) == nullptr);
}

inline void addColours(SPalette& p)
{
    using ulm::CDynamicColor;
    CDynamicColor* panel = make<CDynamicColor>(p.palette, "ui:dynamic-color", "Panel",
                                               {{"palette", "palette"}, {"tone", "454545"}, {"brightness", "2"},
                                                {"contrast", "0.5"}, {"opacity", "1"}, {"gradient-size", "8"},
                                                {"is-hoverable", "true"}, {"editable-features", "bct"}});
    make(panel, "ui:dynamic-color", "PanelAlias", {{"palette", "palette"}, {"is-copy-parent-color", "true"}});
    make(p.palette, "ui:dynamic-color", "Flat",
         {{"palette", "palette"}, {"tone", "101010"}, {"brightness", "60"}, {"contrast", "0.5"}, {"opacity", "1"},
          {"gradient-size", "1"}, {"editable-features", "e"}});
    make(p.palette, "ui:dynamic-color", "Copy",
         {{"palette", "palette"}, {"tone", "112233"}, {"brightness", "0"}, {"contrast", "0.5"}, {"opacity", "0.5"},
          {"gradient-size", "3"}, {"editable-features", "bcot"}, {"copy-default-from", "Panel"}});
    // Fully built, as the description loader leaves it.
    p.palette->setState(ulm::CObject::kStateRead);
}

// The palette is built before its colours, so that a cache read into it is what the colours find.
inline SPalette makePalette(bool withColours = true)
{
    registerUIClasses();
    SPalette p;
    check(ulm::CApplication::initRootObject(p.root, ulm::CString()) == nullptr);
    make(p.root, "ui:value-list-manual", "list");
    p.palette = make<ulm::CDynamicPalette>(p.root, "ui:dynamic-palette", "palette", {{"color-list", "list"}});
    if (withColours)
        addColours(p);
    return p;
}

inline void destroy(SPalette& p)
{
    p.root->destroy();
    mainLoop()->pump();
}

} // namespace fuzzsupport
