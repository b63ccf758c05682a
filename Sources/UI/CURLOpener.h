// "ui:url-opener": opens its "url" in the user's browser on the event "open-url". Blanks become "%20"; the
// address goes to the desktop's opener as one argument, never through a shell. An empty address, or one that
// would read as an option, is logged and not opened; a page not opened is also named, with the reason, through
// "show-message" of the nearest object above that binds it (a view: the editor's message window shows it).
//
// Threads: the editor thread only; no lock.
#pragma once

#include <memory>

#include "Core/CObject.h"
#include "Platform/UrlLauncher.h"

namespace ulm {

class CURLOpener : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Never fails: what cannot be opened is logged and shown.
    [[nodiscard]] virtual CError* onOpenUrl(CAttributeMap& arguments);

    // The launcher every opener uses; null goes back to the desktop's opener on the tree's loop.
    static void setLauncher(std::shared_ptr<platform::UrlLauncher> launcher);

    // The address as it is handed on.
    static CString prepareUrl(const CString& url);
};

} // namespace ulm
