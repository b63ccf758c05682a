/*
 * Walks the shared object tree afresh on each call and turns it into list lines, caching nothing,
 * so edits to the tree show up at the next build.
 */
#include "UI/CDynListWhatsNew.h"

#include "UI/CDynListPresets.h"

namespace ulm {

CObject* CDynListWhatsNew::create()
{
    return new CDynListWhatsNew;
}

void CDynListWhatsNew::buildList(int32_t, CPtrArray<CString>& out)
{
    out.clear();
    const CObject* root = getSharedRoot();
    // Without a shared root the list stays empty, since out was cleared before.
    if (!root) return;
    const CString pattern("whatsnew*");
    const CString marker("[IMG=is.button#DynListCircle:ListItemMarker] ");
    bool first = true;
    for (const CObject* release : root->getChildren())
    {
        if (!CString::matchWildcard(release->getFullName(), pattern)) continue;
        // Separators go between releases, whatever else the root holds before the first one.
        if (!first) out.add(CString(CDynListPresets::kSeparatorLine));
        // Changed only by a matching child, so two releases give heading, items, separator,
        // heading, items, with no separator at either end.
        first = false;
        out.add(CString("[B]Version ") + release->getAttrString("version") + CString(", ") +
                release->getAttrString("date") + CString("[/B]"));
        for (const CObject* paragraph : release->getChildren())
            for (const CObject* item : paragraph->getChildren())
                out.add(marker + item->getAttrString("value"));
    }
}

} // namespace ulm
