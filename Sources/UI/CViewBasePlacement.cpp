/*
 * Turns the text of layout attributes into settings of the view's CViewArea and keeps what depends
 * on the view's position in the tree: stacking order, inherited opacity and repaint marks. Parents
 * must be initialised before their children, since init takes the root, the parent's area, the
 * dynamic flag and the z-index from above. init also creates the area that most attribute handlers
 * write to, so it has to precede them. Absolute sizes are multiplied by the visual scale, while
 * percentages become plain ratios. Visible changes reset paintStamp to 0 and ask the area's
 * network for a repaint.
 */
#include "UI/CViewBasePlacement.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewBasePlacement";

// Saturates instead of wrapping, for z values summed in 64 bits. "topmost 20000" makes 2900000000,
// which is stored as 2147483647.
int32_t clampToInt32(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

double clamp01(double v)
{
    // Written as a negated comparison so that NaN also ends as 0; a test for v <= 0.0 would let
    // NaN through.
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// A number given with its default: the attribute's double conversion.
double numberOr(CAttribute& value, double def)
{
    // Left unset on purpose of the call below: it is read only when readDouble reports success.
    double v;
    return value.readDouble(v) ? v : def;
}

// A number in text; 0 when it is no number.
double textNumber(const CString& text)
{
    return text.toDouble(0.0);
}

bool isPercent(const CString& text)
{
    return CString::matchWildcard(text, CString("*%"));
}

// -1, 0, 1 for the three names, or 2 when the text is none of them.
int32_t alignmentOf(const CString& text, const char* start, const char* end)
{
    if (text == start)
        return -1;
    if (text == "center")
        return 0;
    if (text == end)
        return 1;
    return 2;
}

struct SPlacementName
{
    const char* text;
    int32_t code;
};

// attrPlacement uses code 0 for "name not found", so every constant listed here must be non-zero.
constexpr SPlacementName kPlacements[] = {
    {"inline", kPlaceInline},          {"full", kPlaceFull},           {"top", kPlaceTop},
    {"bottom", kPlaceBottom},          {"left", kPlaceLeft},           {"right", kPlaceRight},
    {"overlay", kPlaceOverlay},        {"window-overlay", kPlaceWindowOverlay}, {"match", kPlaceMatch},
    {"scroller-h", kPlaceScrollerH},   {"scroller-v", kPlaceScrollerV}, {"scroller-p", kPlaceScrollerP},
};

// Messages of the two size attributes.
struct SSizeTexts
{
    const char* empty;
    const char* bad;
    const char* badCompact;
    // Placement that an inline view is moved to when this axis gets a full or compact-percent
    // size.
    const char* dockedPlacement;
};

// Index 0 is width and index 1 is height, the same axis numbers that applySize and dockInline
// take.
constexpr SSizeTexts kSizeTexts[2] = {
    {"@ulmstr_CViewBasePlacement_attrWidth_EmptyWidth Width cannot be empty.",
     "@ulmstr_CViewBasePlacement_attrWidth_BadWidth Invalid width syntax '%1'.",
     "@ulmstr_CViewBasePlacement_attrWidth_BadCompactWidth Invalid compact width syntax '%1'.", "top"},
    {"@ulmstr_CViewBasePlacement_attrHeight_EmptyHeight Height cannot be empty.",
     "@ulmstr_CViewBasePlacement_attrHeight_BadHeight Invalid height syntax '%1'.",
     "@ulmstr_CViewBasePlacement_attrWidth_BadCompactHeight Invalid compact height syntax '%1'.", "left"},
};

} // namespace

// The view owns its area; deleting a null one, when init never ran, does nothing.
CViewBasePlacement::~CViewBasePlacement()
{
    delete area;
}

// Handlers also reach one another through these names: attrIsVisible sets "is-hidden" and
// dockInline sets "placement", so the stored attribute and the area change together.
void CViewBasePlacement::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "alignment-h", attrAlignmentH);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "alignment-v", attrAlignmentV);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "compact-width", attrCompactWidth);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "compact-height", attrCompactHeight);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "draw-opacity", attrDrawOpacity);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "inline-alignment-h", attrInlineAlignmentH);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "inline-alignment-v", attrInlineAlignmentV);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "inner-border", attrInnerBorder);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "is-disabled", attrIsDisabled);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "is-hidden", attrIsHidden);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "is-inline-vertical", attrIsInlineVertical);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "is-new-inline-row", attrIsNewInlineRow);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "is-visible", attrIsVisible);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "max-width", attrMaxWidth);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "max-height", attrMaxHeight);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "min-ratio-x", attrMinRatioX);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "min-ratio-y", attrMinRatioY);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "min-width", attrMinWidth);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "min-height", attrMinHeight);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "offset-x", attrOffsetX);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "offset-y", attrOffsetY);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "opacity", attrOpacity);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "opaque-border", attrOpaqueBorder);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "outer-border", attrOuterBorder);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "placement", attrPlacement);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "ratio-x", attrRatioX);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "ratio-y", attrRatioY);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "scroller-width", attrScrollerWidth);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "scroller-height", attrScrollerHeight);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "spread", attrSpread);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "width", attrWidth);
    ULM_BIND_ATTR(record, kUnit, CViewBasePlacement, "height", attrHeight);
}

// Takes ownership of the new area and frees the former one. The argument must not be the current
// area, or the member would be left pointing at freed memory.
void CViewBasePlacement::replaceArea(CViewArea* created)
{
    delete area;
    area = created;
}

double CViewBasePlacement::getVisualScale() const noexcept
{
    return area ? area->scaleRecord()->visualScale : 1.0;
}

CError* CViewBasePlacement::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    debug = getAttrBool("debug");
    debugName = getFullName();
    const bool isRoot = getAttrBool("is-root-view");
    CWindowSharedData* shared = nullptr;
    if (CError* error = findObjectChecked(shared, CString("ui.window-shared-data")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (isRoot)
    {
        // The root has no parent area, is never dynamic and starts at z 0, which gives its
        // children their base.
        replaceArea(new CViewArea(this, nullptr, false));
        rootView = this;
        parentView = nullptr;
        isDecorative = getAttrBool("is-decorative");
        isDynamic = false;
        zIndex = 0;
    }
    else
    {
        // The cast yields null both when there is no parent and when the parent is not a view, so
        // one check covers the two cases.
        parentView = dynamic_cast<CViewBasePlacement*>(getParent());
        if (!parentView)
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
        rootView = parentView->rootView;
        // Both are set by the parent's own init; this catches a child initialised before its
        // parent.
        if (!rootView || !parentView->area)
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");
        // Read before the area is made, because the area's constructor needs it.
        isScrollable = getAttrBool("is-scrollable");
        replaceArea(new CViewArea(this, parentView->area, isScrollable));
        // A non-zero level of the view's own wins over inheritance. Otherwise a parent at 1 gives
        // 2 here and 3 one generation below, a parent at -2 gives -2, and a parent at 0 leaves the
        // new area's level alone.
        const int32_t unclip = getAttrInt("unclip-level");
        if (unclip != 0)
            area->setClipLevel(unclip);
        else
        {
            // A level above 0 escapes one ancestor more for each generation; negative levels are inherited.
            const int32_t p = parentView->area->clipLevel();
            if (p > 0)
                area->setClipLevel(p + 1);
            else if (p < 0)
                area->setClipLevel(p);
        }
        isDecorative = getAttrBool("is-decorative");
        // Dynamic is inherited downward. "is-force-non-dynamic" overrides both the parent and the
        // view's own attribute, and the children then inherit false from here.
        isDynamic = parentView->isDynamic || getAttrBool("is-dynamic");
        if (getAttrBool("is-force-non-dynamic"))
            isDynamic = false;
        // Needs the parent, the root and the final isDynamic, so it comes after all of them.
        computeZIndex();
    }
    // Both products climb the parentView chain, which has to be set by now.
    updateEffectiveOpacity();
    updateEffectiveDrawOpacity();
    return nullptr;
}

// Accepts three forms of text: "topmost N", "N path" relative to another view, and a plain number
// that shifts the default order. A relative form that can't be used falls through to the default
// rule.
void CViewBasePlacement::computeZIndex()
{
    const CString& text = getAttrString("z-index");
    if (text.startsWith("topmost "))
    {
        // The 8 characters of "topmost " are skipped. "topmost 3" gives 3 * 100000 + 900000000 =
        // 900300000.
        zIndex = clampToInt32(int64_t(text.mid(8).toInt(0)) * 100000 + 900000000);
        return;
    }
    // The number stands before the first blank and the path after it: "5 some.view" with that view
    // at 2000 gives 2005.
    const int32_t blank = text.findChar(' ');
    if (blank >= 0)
    {
        const CString path = text.mid(blank + 1);
        CObject* target = findObject(path);
        if (!target)
        {
            char line[CError::kMaxLogLine + 1];
            CString path8;
            // Narrow text is needed for printf formatting. The explicit length bounds the read,
            // and snprintf cuts a long path at the end of the buffer. A missing target is only
            // logged, never returned as an error.
            path8.assignNarrow(path);
            std::snprintf(line, sizeof line, "Z-index target not found: %.*s", int(path8.length()),
                          reinterpret_cast<const char*>(path8.narrowData()));
            logWithContext(CString(line), getFullName());
        }
        else if (auto* view = dynamic_cast<CViewBasePlacement*>(target))
        {
            const int32_t z = clampToInt32(int64_t(text.mid(0, blank).toInt(0)) + view->zIndex);
            // A sum of exactly -1 is not accepted as a result, so "-1 path" with the target at 0
            // gets the default order instead.
            if (z != -1)
            {
                zIndex = z;
                return;
            }
        }
    }
    const char* baseName = isDynamic ? "z-index-dynamic-childs" : "z-index-static-childs";
    // The parent can set a separate base for its static and its dynamic children; 0 means none is
    // given, and the parent's own z is used.
    int64_t base = parentView->getAttrInt(baseName);
    if (base == 0)
        base = parentView->zIndex;
    const int64_t c = getParent()->getChildCount();
    // The child count at this moment lifts views initialised when more siblings exist. With base
    // 2000, 3 children and text "5", a static view gets 2000 + 3 + 1000 + 5 = 3008 and a dynamic
    // one 3508.
    int64_t z = base + c + (isDynamic ? 1500 : 1000) + text.toInt(0);
    // Directly below the root each child step is worth another 100000, which leaves room for whole
    // subtrees between neighbours. With root 0, a count of 3 and no shift, a static view gets
    // 301003.
    if (parentView == rootView)
        z += c * 100000;
    zIndex = clampToInt32(z);
}

CError* CViewBasePlacement::setDisabled(bool disabled)
{
    if (disabled == isDisabled)
        return nullptr;
    // Set before the event so that its commands already see the new state. If the event fails, the
    // flag stays changed and the repaint below is not reached.
    isDisabled = disabled;
    // Runs on enabling as well as on disabling.
    if (CError* error = runEvent(CString("mouse-exit")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    invalidate();
    // invalidate marks this view alone and invalidateTree its descendants alone, so both are
    // needed.
    invalidateTree();
    if (CError* error = updateChildViews())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Does no work of its own at this level beyond walking down the child views; the first error ends
// the walk.
CError* CViewBasePlacement::updateChildViews()
{
    for (CObject* child : getChildren())
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child))
            if (CError* error = view->updateChildViews())
                return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// A view already waiting to be destroyed is skipped as a success. Otherwise the guard holds off
// destruction until the handler has returned, even if the handler asks for it.
CError* CViewBasePlacement::runAreaUpdate(const double* total, const double* clip)
{
    if (isDestroyDeferred())
        return nullptr;
    CDestroyGuard guard(this);
    return handleViewAreaUpdate(total, clip);
}

// Same protection as runAreaUpdate, around the content size step.
CError* CViewBasePlacement::runContentSize()
{
    if (isDestroyDeferred())
        return nullptr;
    CDestroyGuard guard(this);
    return updateContentSize();
}

CError* CViewBasePlacement::requestViewAreaUpdate()
{
    if (!area)
        return nullptr;
    if (CError* error = area->runLayout())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CViewBasePlacement::invalidate()
{
    // A negative stamp shuts out repaint marks altogether; only a stamp of 0 or more may be reset.
    // Views without a visible area have nothing to repaint.
    if (paintStamp < 0 || !area || !area->isVisible())
        return;
    paintStamp = 0;
    // From here on invalidateRect returns early, since the whole view already covers any part of
    // it.
    isWholeDirty = true;
    area->network()->requestRepaint(area);
}

void CViewBasePlacement::invalidateRect(const SViewRect& rect)
{
    // Slivers thinner than 1e-5 in either direction are dropped, as are parts of a view that is
    // wholly dirty.
    if (paintStamp < 0 || isWholeDirty || !area || rect.width < 1e-5 || rect.height < 1e-5)
        return;
    paintStamp = 0;
    const double* total = area->totalRect();
    // The rectangle comes in relative to the view and is stored relative to the same origin as
    // totalRect: (10, 5) in a view at (100, 50) becomes (110, 55).
    dirtyRects.add(SViewRect{rect.x + total[0], rect.y + total[1], rect.width, rect.height});
    area->network()->requestRepaint(area);
}

// Applies the rules of invalidate to every descendant view, but not to the view it is called on.
// Children that are not views are passed over together with whatever lies beneath them.
void CViewBasePlacement::invalidateTree()
{
    for (CObject* child : getChildren())
    {
        auto* view = dynamic_cast<CViewBasePlacement*>(child);
        if (!view)
            continue;
        if (view->paintStamp >= 0 && view->area && view->area->isVisible())
        {
            view->paintStamp = 0;
            view->isWholeDirty = true;
            view->area->network()->requestRepaint(view->area);
        }
        // Outside the condition above, so the walk goes on below a child that was not marked
        // itself.
        view->invalidateTree();
    }
}

void CViewBasePlacement::setOpacity(double value)
{
    // A nearly equal value changes nothing and costs no repaint.
    if (nearlyEqual(opacity, value))
        return;
    opacity = value;
    updateEffectiveOpacity();
    invalidate();
}

void CViewBasePlacement::setDrawOpacity(double value)
{
    if (nearlyEqual(drawOpacity, value))
        return;
    drawOpacity = value;
    updateEffectiveDrawOpacity();
    invalidate();
}

// Multiplies the view's own opacity with that of each ancestor: 0.5 inside a parent of 0.8 gives
// 0.4.
void CViewBasePlacement::updateEffectiveOpacity()
{
    double product = opacity;
    for (const CViewBasePlacement* v = parentView; v; v = v->parentView)
        product *= v->opacity;
    // An unchanged product ends the walk here, because the descendants depend on this view only
    // through it.
    if (nearlyEqual(product, effectiveOpacity))
        return;
    effectiveOpacity = product;
    // Each child multiplies the raw values along its own chain again rather than building on the
    // product stored here.
    for (CObject* child : getChildren())
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child))
            view->updateEffectiveOpacity();
}

// Same scheme as updateEffectiveOpacity, over the separate drawOpacity values; the two products
// never mix.
void CViewBasePlacement::updateEffectiveDrawOpacity()
{
    double product = drawOpacity;
    for (const CViewBasePlacement* v = parentView; v; v = v->parentView)
        product *= v->drawOpacity;
    if (nearlyEqual(product, effectiveDrawOpacity))
        return;
    effectiveDrawOpacity = product;
    for (CObject* child : getChildren())
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child))
            view->updateEffectiveDrawOpacity();
}

// Drops the last character without looking at it, so callers make sure it is the percent sign.
// "50%" gives 0.5, but a bare "50" would give 0.05.
double CViewBasePlacement::parsePercent(const CString& text)
{
    if (text.isEmpty())
        return 0.0;
    return text.mid(0, text.length() - 1).toDouble(0.0) * 0.01;
}

// Reads tokens separated by blanks, each made of optional side letters, an optional '*' and a
// number. Later tokens override earlier ones, and '*' adds instead: "4 L8" gives left 8 and 4
// elsewhere, "4 *L2" gives left 6 and 4 elsewhere. Empty text leaves all four sides at 0.
void CViewBasePlacement::parseBorder(const CString& text, double& left, double& top, double& right,
                                     double& bottom, bool roundToPixels, bool scaleByVisualScale)
{
    left = top = right = bottom = 0.0;
    CPtrArray<CString> tokens;
    text.split(' ', tokens, true, true);
    for (int32_t t = 0; t < tokens.count(); ++t)
    {
        const CString& token = *tokens[t];
        bool sides[4] = {}; // left, top, right, bottom
        bool add = false;
        int32_t i = 0;
        // Letters and '*' may come in any order and either case; the first other character starts
        // the number.
        for (; i < token.length(); ++i)
        {
            const uint32_t c = token.at(i);
            if (c == 'L' || c == 'l')
                sides[0] = true;
            else if (c == 'T' || c == 't')
                sides[1] = true;
            else if (c == 'R' || c == 'r')
                sides[2] = true;
            else if (c == 'B' || c == 'b')
                sides[3] = true;
            else if (c == '*')
                add = true;
            else
                break;
        }
        // 1 means that no number follows the letters, 2 that the number holds a character other
        // than a digit, '-' or '.'.
        int32_t syntaxError = 0;
        if (i == token.length())
            syntaxError = 1;
        else
        {
            // A single leading plus is allowed and skipped here, since the character check below
            // would reject it.
            if (token.at(i) == '+')
                ++i;
            for (int32_t k = i; k < token.length() && !syntaxError; ++k)
            {
                const uint32_t c = token.at(k);
                if (!((c >= '0' && c <= '9') || c == '-' || c == '.'))
                    syntaxError = 2;
            }
        }
        // A bad token is logged and ends the parsing, but the sides set so far remain: "4 Lx 2"
        // leaves 4 on every side. The caller is not told.
        if (syntaxError)
        {
            CString text8;
            text8.assignNarrow(text);
            char line[CError::kMaxLogLine + 1];
            std::snprintf(line, sizeof line, "Invalid border syntax: '%.*s' (%i)", int(text8.length()),
                          reinterpret_cast<const char*>(text8.narrowData()), syntaxError);
            logWithContext(CString(line), getFullName());
            return;
        }
        double v = token.mid(i).toDouble(0.0);
        // Scaling comes before rounding so that the result lands on whole pixels: 3 at a scale of
        // 1.25 is 3.75, then 4.
        if (scaleByVisualScale)
            v *= getVisualScale();
        if (roundToPixels)
            v = roundHalfAway(v);
        // A token without side letters applies to all four sides.
        if (!sides[0] && !sides[1] && !sides[2] && !sides[3])
            sides[0] = sides[1] = sides[2] = sides[3] = true;
        // The order must match the indices of sides.
        double* out[4] = {&left, &top, &right, &bottom};
        for (int32_t s = 0; s < 4; ++s)
            if (sides[s])
                *out[s] = add ? *out[s] + v : v;
    }
}

CError* CViewBasePlacement::parseAlignment(CAttribute& value, bool vertical, const char* message, int32_t& code)
{
    const CString& text = value.getString();
    // On an unknown name the caller's code holds 2, so callers must return on the error before
    // using it.
    code = vertical ? alignmentOf(text, "top", "bottom") : alignmentOf(text, "left", "right");
    if (code == 2)
        return ULM_ERROR(nullptr, kUnit, getFullName(), message, text);
    return nullptr;
}

CError* CViewBasePlacement::attrAlignmentH(CAttribute& value)
{
    int32_t code;
    if (CError* error = parseAlignment(
            value, false, "@ulmstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.", code))
        return error;
    // The conversion to unsigned wraps -1, the code for "left", to 4294967295; 0 and 1 pass
    // unchanged.
    area->setAlignmentH(uint32_t(code));
    return nullptr;
}

CError* CViewBasePlacement::attrAlignmentV(CAttribute& value)
{
    int32_t code;
    if (CError* error = parseAlignment(
            value, true, "@ulmstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.", code))
        return error;
    area->setAlignmentV(uint32_t(code));
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttribute& value)
{
    int32_t code;
    if (CError* error = parseAlignment(
            value, false,
            "@ulmstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid inline-alignment-h '%1'.", code))
        return error;
    area->setInlineAlignmentH(uint32_t(code));
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttribute& value)
{
    int32_t code;
    if (CError* error = parseAlignment(
            value, true,
            "@ulmstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid inline-alignment-v '%1'.", code))
        return error;
    area->setInlineAlignmentV(uint32_t(code));
    return nullptr;
}

CError* CViewBasePlacement::attrCompactWidth(CAttribute& value)
{
    const CString& text = value.getString();
    // "auto" leaves the area's present compact width as it is and does not reset one set earlier.
    if (!(text == "auto"))
        area->setCompactWidth(textNumber(text) * getVisualScale());
    return nullptr;
}

CError* CViewBasePlacement::attrCompactHeight(CAttribute& value)
{
    const CString& text = value.getString();
    if (!(text == "auto"))
        area->setCompactHeight(textNumber(text) * getVisualScale());
    return nullptr;
}

CError* CViewBasePlacement::attrDrawOpacity(CAttribute& value)
{
    // A value that can't be read as a number counts as fully opaque.
    setDrawOpacity(clamp01(numberOr(value, 1.0)));
    return nullptr;
}

CError* CViewBasePlacement::attrOpacity(CAttribute& value)
{
    const CString& text = value.getString();
    // "50%" and "0.5" mean the same. Text that is no number becomes 0 here, not 1 as for
    // draw-opacity.
    setOpacity(clamp01(isPercent(text) ? parsePercent(text) : textNumber(text)));
    return nullptr;
}

CError* CViewBasePlacement::attrInnerBorder(CAttribute& value)
{
    double l, t, r, b;
    // The inner border is neither scaled nor rounded; the values go to the area as written.
    parseBorder(value.getString(), l, t, r, b, false, false);
    area->setInnerBorderLeft(l);
    area->setInnerBorderTop(t);
    area->setInnerBorderRight(r);
    area->setInnerBorderBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttribute& value)
{
    double l, t, r, b;
    // Scaled by the visual scale and then rounded to whole pixels, unlike the inner border.
    parseBorder(value.getString(), l, t, r, b, true, true);
    area->setOuterBorderLeft(l);
    area->setOuterBorderTop(t);
    area->setOuterBorderRight(r);
    area->setOuterBorderBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttribute& value)
{
    double l, t, r, b;
    // Scaled but not rounded, so fractions remain.
    parseBorder(value.getString(), l, t, r, b, false, true);
    area->setSpreadLeft(l);
    area->setSpreadRight(r);
    area->setSpreadTop(t);
    area->setSpreadBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrOpaqueBorder(CAttribute& value)
{
    const CString& text = value.getString();
    // Empty text switches the opaque border off, whereas "0" switches it on with four zero widths.
    if (text.isEmpty())
    {
        area->setOpaqueBorder(false, 0.0, 0.0, 0.0, 0.0);
        return nullptr;
    }
    double l, t, r, b;
    parseBorder(text, l, t, r, b, false, false);
    area->setOpaqueBorder(true, l, t, r, b);
    return nullptr;
}

CError* CViewBasePlacement::attrIsDisabled(CAttribute& value)
{
    if (CError* error = setDisabled(value.getBool(false)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsHidden(CAttribute& value)
{
    const bool hide = value.getBool(false);
    // isShown has the opposite sense of hide, so equality with !hide means that nothing would
    // change.
    if (area->isShown() == !hide)
        return nullptr;
    // The root gets the view's rectangle before the area is switched to hidden. Showing a view, or
    // hiding a dynamic one, skips this step.
    if (hide && !isDynamic && rootView)
    {
        const double* total = area->totalRect();
        if (CError* error = rootView->invalidateHiddenView(total, this))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    area->setShown(!hide);
    // "is-weak-hide" holds back the notification both when hiding and when showing; the area
    // itself has already changed.
    if (!getAttrBool("is-weak-hide"))
        if (CError* error = onVisibilityChanged())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttribute& value)
{
    // Only the inverse of "is-hidden": setting that attribute leaves the actual work to
    // attrIsHidden and keeps a single stored state.
    if (CError* error = setAttrInt(CString("is-hidden"), value.getBool(false) ? 0 : 1, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttribute& value)
{
    area->setInlineVertical(value.getBool(false));
    return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttribute& value)
{
    area->setNewInlineRow(value.getBool(false));
    return nullptr;
}

// Axis 0 is width and 1 is height. A percentage is stored as a ratio and needs no scaling, while a
// number is scaled: 200 at 1.5 gives 300.
CError* CViewBasePlacement::applyMaxSize(int32_t axis, CAttribute& value)
{
    const CString& text = value.getString();
    if (isPercent(text))
        axis == 0 ? area->setMaxWidthRatio(parsePercent(text)) : area->setMaxHeightRatio(parsePercent(text));
    else
        axis == 0 ? area->setMaxWidth(textNumber(text) * getVisualScale())
                  : area->setMaxHeight(textNumber(text) * getVisualScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMaxWidth(CAttribute& value) { return applyMaxSize(0, value); }

CError* CViewBasePlacement::attrMaxHeight(CAttribute& value) { return applyMaxSize(1, value); }

CError* CViewBasePlacement::applyMinSize(int32_t axis, CAttribute& value)
{
    const CString& text = value.getString();
    // The keywords are tested first, because a word that reaches the last branch is read as the
    // number 0.
    if (text == "balanced")
        axis == 0 ? area->setMinWidthBalanced() : area->setMinHeightBalanced();
    else if (text == "compact")
        axis == 0 ? area->setMinWidthCompact() : area->setMinHeightCompact();
    else if (isPercent(text))
        axis == 0 ? area->setMinWidthRatio(parsePercent(text)) : area->setMinHeightRatio(parsePercent(text));
    else
        axis == 0 ? area->setMinWidth(textNumber(text) * getVisualScale())
                  : area->setMinHeight(textNumber(text) * getVisualScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMinWidth(CAttribute& value) { return applyMinSize(0, value); }

CError* CViewBasePlacement::attrMinHeight(CAttribute& value) { return applyMinSize(1, value); }

CError* CViewBasePlacement::attrMinRatioX(CAttribute& value)
{
    // An unreadable value falls back to a tiny positive ratio rather than to 0.
    area->setMinRatioX(numberOr(value, 0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioY(CAttribute& value)
{
    area->setMinRatioY(numberOr(value, 0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetX(CAttribute& value)
{
    // Passed on as written, without the visual scale that widths and heights get.
    area->setOffsetX(numberOr(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetY(CAttribute& value)
{
    area->setOffsetY(numberOr(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioX(CAttribute& value)
{
    area->setRatioX(numberOr(value, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioY(CAttribute& value)
{
    area->setRatioY(numberOr(value, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerWidth(CAttribute& value)
{
    area->setScrollerWidth(numberOr(value, 0.0) * getVisualScale());
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerHeight(CAttribute& value)
{
    area->setScrollerHeight(numberOr(value, 0.0) * getVisualScale());
    return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttribute& value)
{
    const CString& text = value.getString();
    int32_t code = 0;
    for (const SPlacementName& p : kPlacements)
        if (text == p.text)
            code = p.code;
    if (code == 0)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.", text);
    if (code == kPlaceMatch)
    {
        // Read from a second attribute, which therefore has to hold its path before "placement" is
        // set to "match".
        const CString& matchPath = getAttrString("placement-match");
        auto* target = dynamic_cast<CViewBasePlacement*>(findObject(matchPath));
        // The target must be a view whose init has already created its area.
        if (!target || !target->area)
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.", matchPath);
        // Set before the placement, so the area never enters match placement without a target from
        // here.
        area->setMatchTarget(target->area);
    }
    area->setPlacement(code);
    return nullptr;
}

CError* CViewBasePlacement::dockInline(int32_t axis)
{
    // Only an inline view is moved; any other placement stays. Going through setAttr updates the
    // stored attribute as well as the area.
    if (!(getAttrString("placement") == "inline"))
        return nullptr;
    if (CError* error = setAttr(CString("placement"), CString(kSizeTexts[axis].dockedPlacement), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CViewBasePlacement::applySize(int32_t axis, CAttribute& value)
{
    // A view in match placement ignores its own width and height, even invalid ones.
    if (area->placement() == kPlaceMatch)
        return nullptr;
    const SSizeTexts& texts = kSizeTexts[axis];
    const CString& text = value.getString();
    if (text.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(), texts.empty);
    // Valid only because empty text was turned away above. The first letter spares most values the
    // full keyword comparisons.
    const uint32_t first = text.at(0);
    if (first == 'f' && text == "full-simple")
    {
        if (CError* error = dockInline(axis))
            return error;
        axis == 0 ? area->setWidthFull() : area->setHeightFull();
        return nullptr;
    }
    if (first == 'c' && text == "compact")
    {
        axis == 0 ? area->setWidthCompact() : area->setHeightCompact();
        return nullptr;
    }
    if (first == 'c' && CString::matchWildcard(text, CString("compact *%")))
    {
        // Docking happens before the share is checked, so a malformed value can still move the
        // view before the error returns.
        if (CError* error = dockInline(axis))
            return error;
        CPtrArray<CString> parts;
        text.split(' ', parts, true, true);
        // The wildcard also lets through text with further blanks, such as "compact a 50%", which
        // has three parts and is refused here.
        if (parts.count() != 2)
            return ULM_ERROR(nullptr, kUnit, getFullName(), texts.badCompact, text);
        const double share = parsePercent(*parts[1]);
        axis == 0 ? area->setWidthCompactRatio(share) : area->setHeightCompactRatio(share);
        return nullptr;
    }
    if (first == 'b' && text == "balanced")
    {
        axis == 0 ? area->setWidthBalanced() : area->setHeightBalanced();
        return nullptr;
    }
    // Words with these first letters that matched no keyword, such as "full", are errors. Other
    // text that is no number is not reported and ends as size 0 below.
    if (first == 'f' || first == 'c' || first == 'b')
        return ULM_ERROR(nullptr, kUnit, getFullName(), texts.bad, text);
    // "50%" is stored as the ratio 0.5, while "120" at a visual scale of 1.5 becomes 180.
    if (isPercent(text))
        axis == 0 ? area->setWidthRatio(parsePercent(text)) : area->setHeightRatio(parsePercent(text));
    else
        axis == 0 ? area->setWidth(textNumber(text) * getVisualScale())
                  : area->setHeight(textNumber(text) * getVisualScale());
    return nullptr;
}

CError* CViewBasePlacement::attrWidth(CAttribute& value) { return applySize(0, value); }

CError* CViewBasePlacement::attrHeight(CAttribute& value) { return applySize(1, value); }

} // namespace ulm
