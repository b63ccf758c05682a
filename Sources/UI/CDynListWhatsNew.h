// "ui:dynlist-whats-new": the release notes of the shared tree as list lines for a text view. Each child of the
// shared root whose full name matches "whatsnew*" is a release ("version", "date"); its children are
// paragraphs, and each paragraph's children carry one item text in "value". A release gives a bold heading and
// one marked line per item; a separator line stands between releases. Every list id shows the same lines.
//
// Editor thread.
#pragma once

#include <cstdint>

#include "UI/CDynList.h"
#include "UI/CValueList.h" // completes what CDynList.h uses inline

namespace ulm {

class CDynListWhatsNew : public CDynListObject
{
public:
    static CObject* create();

    void buildList(int32_t listId, CPtrArray<CString>& out) override;
};

} // namespace ulm
