// "ui:status-line-controller": the frame of the editor's hint line. It sits at the bottom or the top edge of
// its parent and jumps to the other one whenever the pointer enters it, so the hint never covers what the user
// points at. A placement other than those two becomes "bottom".
#pragma once

#include "UI/Controls/CFrame.h"

namespace ulm {

class CStatusLineController : public CFrame
{
public:
    CStatusLineController() = default;
    ~CStatusLineController() override;

    static CObject* create();

    [[nodiscard]] CError* onMouseEnter() override;
};

} // namespace ulm
