#include "UI/Controls/CRuler.h"

namespace ulm {

// Placing marks, hairlines and labels comes with the ruler's layout pass; until then a request leaves the last
// geometry as it is.
CError* CRuler::layout()
{
    return nullptr;
}

} // namespace ulm
