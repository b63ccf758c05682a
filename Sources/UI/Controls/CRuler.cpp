/*
 * Keeps a ruler's settings and sources up to date and draws its hairlines. init reads the
 * attributes and ties the targets, so that their changes come back as events; initChilds then adds
 * the titles, the hover timer and the channel hint. Handlers and attribute setters do not lay out
 * themselves: they store the new state and call requestLayout, which queues the view area, and the
 * pass ends in handleViewAreaUpdate, which calls layout. For painting, preparePaint has to pick
 * the colour before paint draws the stored points. Texts for steppings, lengths and number formats
 * are checked by the parsers at the end before they are used.
 */
#include "UI/Controls/CRuler.h"

#include <algorithm>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CDynamicPalette.h"
#include "UI/CHIDInfo.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CValueNetwork.h"
#include "UI/CViewColorSlot.h"
#include "UI/Controls/CRulerArea.h"
#include "UI/Resources/CFontObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CRuler";
const CString kUpdateRuler("update-ruler");

// Hairlines longer than this many pixels are drawn this long: far beyond any window, and no overflow.
constexpr int32_t kMaxHairlinePx = 1 << 20;

// The clamp works both ways because the parsed lengths may be negative.
int32_t scaledLength(int32_t length, double scale) noexcept
{
    return std::clamp(roundToInt<int32_t>(double(length) * scale), -kMaxHairlinePx, kMaxHairlinePx);
}

CError* badStepping(const CString& context)
{
    return ULM_ERROR(nullptr, kUnit, context, "@ulmstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
}

} // namespace

CObject* CRuler::create()
{
    return new CRuler;
}

// The event names bound here are the ones that init and initChilds pass to addEventHandler and
// listenObject, so a name changed in one place has to change in the other.
void CRuler::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CRuler, "font-name", attrFontName);
    ULM_BIND_ATTR(record, kUnit, CRuler, "label-format", attrLabelFormat);
    ULM_BIND_ATTR(record, kUnit, CRuler, "label-shift", attrLabelShift);
    ULM_BIND_ATTR(record, kUnit, CRuler, "label-size", attrLabelSize);
    ULM_BIND_ATTR(record, kUnit, CRuler, "min-max", attrMinMax);
    ULM_BIND_ATTR(record, kUnit, CRuler, "ruler-stepping", attrRulerStepping);
    ULM_BIND_EVENT(record, kUnit, CRuler, "hover-update-timer", onHoverUpdateTimer);
    ULM_BIND_EVENT(record, kUnit, CRuler, "readout-editbox-shown", onReadoutEditboxShown);
    ULM_BIND_EVENT(record, kUnit, CRuler, "readout-editbox-hidden", onReadoutEditboxHidden);
    ULM_BIND_EVENT(record, kUnit, CRuler, "titles-update", onTitlesUpdate);
    ULM_BIND_EVENT(record, kUnit, CRuler, "update-hint", onUpdateHint);
    ULM_BIND_EVENT(record, kUnit, CRuler, "update-ruler", onUpdateRuler);
}

// Members go in reverse order (the scale and the targets first), then the UI-parameter registrations and the
// view.
CRuler::~CRuler() = default;

// ---- Life cycle

CError* CRuler::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    // Both indexes are kept because onRegisteredUIParamChanged tells the parameters apart by them.
    m_rulerScaleParamIndex = declareUIParam(CString(".ui-param-ruler-scale"), false);
    m_rulerSteppingParamIndex = declareUIParam(CString(".ui-param-ruler-stepping"), false);

    m_minMax.init(this, CString(), kUpdateRuler, nullptr, CString("min-max"));
    m_minMax.addEventHandler(CString("min-max-update"), kUpdateRuler);

    m_readoutMax.init(this, CString(), kUpdateRuler, nullptr, CString("readout-max"));
    m_readoutMaxTitle.init(this, CString(), kUpdateRuler, nullptr, CString("readout-max-title"));
    m_readoutMin.init(this, CString(), kUpdateRuler, nullptr, CString("readout-min"));
    m_readoutMinTitle.init(this, CString(), kUpdateRuler, nullptr, CString("readout-min-title"));
    for (CTarget<CView*>* title : {&m_readoutMaxTitle, &m_readoutMinTitle})
    {
        title->addEventHandler(CString("editbox-shown"), CString("readout-editbox-shown"));
        title->addEventHandler(CString("editbox-hidden"), CString("readout-editbox-hidden"));
    }

    m_ruledView.init(this, CString(), kUpdateRuler, nullptr, CString("ruled-view"));
    m_ruledView.addEventHandler(CString("view-area-update"), kUpdateRuler);
    // A ruled view that comes later announces itself with "view-ready".
    const CString& ruledPath = getAttrString("ruled-view");
    if (!ruledPath.isEmpty() && !m_ruledView.resolve())
        listenObject(resolvePathName(ruledPath), CString("view-ready"), kUpdateRuler);

    m_labelArea.init(this, CString(), CString(), nullptr, CString("label-area-path"));
    m_labelArea.isRequired = true;

    // Anything but exactly kHairlineLevels lengths stops init, since paint looks the lengths up by
    // level.
    if (!parseHairlineLengths(getAttrString("hairline-lengths"), m_hairlineLengths))
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CRuler_init_InvalidHairlineLengths Invalid 'hairline-lengths' value.");

    m_isExportChannelsToHint = getAttrBool("is-export-channels-to-hint");
    m_isHairlineInward = getAttrBool("is-hairline-inward");
    m_isLabelReadout = getAttrBool("is-label-readout");
    m_isMaxed = getAttrBool("is-maxed");
    m_isShowHairlines = getAttrBool("is-show-hairlines");
    m_isShowLabels = getAttrBool("is-show-labels");
    m_isUseInChannelLabels = getAttrBool("is-use-in-channel-labels");
    m_labelShift = getAttrDouble("label-shift");
    m_labelReadoutTag = getAttrString("label-readout-tag");
    m_maxedReadoutHoverThreshold = getAttrDouble("maxed-readout-hover-threshold");
    m_maxedReadoutOffsetInside = getAttrDouble("maxed-readout-offset-inside");
    m_maxedReadoutOffsetMin = getAttrDouble("maxed-readout-offset-min");
    m_maxedReadoutOffsetMax = getAttrDouble("maxed-readout-offset-max");
    m_maxedReadoutWidthIncr = getAttrDouble("maxed-readout-width-incr");
    m_rulerSize = getAttrDouble("ruler-size");
    m_scale.isHideOverlappingLabels = getAttrBool("is-hide-overlapping-labels");
    m_scale.isLabelsLinear = getAttrBool("is-labels-linear");
    m_scale.isWaveform = getAttrBool("is-waveform");
    // The minimum step distance follows the size read here only.
    m_scale.setLabelSize(getAttrDouble("label-size"));
    m_scale.lineCount = getAttrInt("line-count");
    m_isSpanSetExternally = false;
    m_isReadoutEditing = false;
    m_isVertical = true;
    const CString& align = getAttrString("label-text-align");
    // -1 is left and 1 is right; any other text, an empty one included, gives 0.
    m_labelTextAlign = align == "left" ? -1 : align == "right" ? 1 : 0;
    return nullptr;
}

CError* CRuler::initChilds()
{
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    m_scale.valueList.init(this, CString(), CString(), nullptr, CString("titles"));
    // With the attribute set, the title list is still tied, but changes to its values no longer
    // ask for a layout.
    if (!getAttrBool("is-ignore-titles-update"))
        m_scale.valueList.addEventHandler(CString("values-changed"), CString("titles-update"));

    if (m_isMaxed)
    {
        m_hoverUpdateTimer.init(this, CString(), CString(), nullptr, CString("hover-update-timer"));
        m_hoverUpdateTimer.isRequired = true;
        m_hoverUpdateTimer.addEventHandler(CString("tick"), CString("hover-update-timer"));
    }

    if (m_isExportChannelsToHint)
    {
        // The template is kept apart because onUpdateHint overwrites the "hint" attribute; without
        // it, the second channel change would find no "%s" left to fill.
        m_hintTemplate = getAttrString("hint");
        m_audioRoutingLabels.init(this, CString(), CString(), nullptr, CString("audio-routing-labels"));
        m_audioRoutingLabels.isRequired = true;
        m_audioRoutingLabels.addEventHandler(CString("values-changed"), CString("update-hint"));
        // Called directly once, so the hint is filled before the first change of the channel
        // names.
        if (CError* error = onUpdateHint())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }

    if (CError* error = sendEvent(CString("ruler-ready")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CRuler::onMouseEnter()
{
    // A maxed ruler takes its hover state from onHoverUpdateTimer, which measures the distance to
    // the read-outs; enter and exit must not overwrite it.
    if (!m_isMaxed)
    {
        m_isHovered = true;
        requestLayout();
    }
    return nullptr;
}

CError* CRuler::onMouseExit()
{
    if (!m_isMaxed)
    {
        m_isHovered = false;
        requestLayout();
    }
    return nullptr;
}

CError* CRuler::handleViewAreaUpdate(const double* total, const double* clip)
{
    // The base class handles the new rectangles first, and layout runs after it.
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = layout())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CRuler::requestLayout()
{
    // Without an area in a network there is nothing to queue, and the request is dropped.
    if (!area || !area->network())
        return;
    // Stale: the pass reaches handleViewAreaUpdate even when the rectangles stay as they are.
    area->setResultsStale(true);
    area->network()->queueUpdate(area);
}

// ---- Bound attributes

CError* CRuler::attrFontName(CAttribute& value)
{
    const CString name = value.getString();
    if (name.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CRuler_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // A missing object and one that is not a font both end as null here and share one error; the
    // font in use stays.
    const auto* font = dynamic_cast<const CFontObject*>(findObject(name));
    if (!font)
        return ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CRuler_attrFontName_NoFont Font '%1' not found.",
                         name);
    if (font != m_font)
    {
        m_font = font;
        requestLayout();
    }
    return nullptr;
}

CError* CRuler::attrLabelFormat(CAttribute& value)
{
    // The format reaches the number printer: a text that would print anything but one double is refused.
    const CString text = value.getString();
    if (!isValidLabelFormat(text))
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CRuler_attrLabelFormat_InvalidFormat Invalid number format: %1", text);
    if (text == m_scale.labelFormat)
        return nullptr;
    m_scale.labelFormat = text;
    requestLayout();
    return nullptr;
}

CError* CRuler::attrLabelShift(CAttribute& value)
{
    const double shift = value.getDouble(0.0);
    if (nearlyEqual(shift, m_labelShift))
        return nullptr;
    m_labelShift = shift;
    requestLayout();
    return nullptr;
}

CError* CRuler::attrLabelSize(CAttribute& value)
{
    // The minimum step distance stays as init set it.
    const double size = value.getDouble(0.0);
    if (nearlyEqual(size, m_scale.labelSize))
        return nullptr;
    m_scale.labelSize = size;
    requestLayout();
    return nullptr;
}

CError* CRuler::attrMinMax(CAttribute&)
{
    requestLayout();
    return nullptr;
}

CError* CRuler::attrRulerStepping(CAttribute& value)
{
    // Parses straight into the list in use, so a bad text leaves no steppings behind as well as
    // giving the error. onRegisteredUIParamChanged parses into a local list first.
    if (!parseStepping(value.getString(), m_scale.steppings))
        return badStepping(getFullName());
    requestLayout();
    return nullptr;
}

// ---- Events

bool CRuler::isNear(CView* readout, double x, double y, double margin)
{
    // The rectangle is x, y, width and height, widened by margin on each side. The far edges are
    // left out: with x 100, width 50 and margin 10, points from 90 up to but not including 160 are
    // near.
    const double* r = readout->lastClipRect();
    return r[0] - margin <= x && r[1] - margin <= y && x < r[0] + margin + r[2] && y < r[1] + margin + r[3];
}

CError* CRuler::onHoverUpdateTimer()
{
    // A drag over the read-outs must not make them come and go.
    if (const CHIDInfo* hid = getHIDInfo(); hid && (hid->isButtonL || hid->isButtonR))
        return nullptr;
    const double margin = getVisualScale() * m_maxedReadoutHoverThreshold;
    SWindowPoint mouse;
    getMousePosition(mouse, false, false);
    bool hovered = false;
    if (CView* readout = m_readoutMin.resolve())
        hovered = isNear(readout, mouse.x, mouse.y, margin);
    if (!hovered)
        if (CView* readout = m_readoutMax.resolve())
            hovered = isNear(readout, mouse.x, mouse.y, margin);
    // The timer ticks again and again, so a layout is asked for only when the state flips.
    if (hovered != m_isHovered)
    {
        m_isHovered = hovered;
        requestLayout();
    }
    return nullptr;
}

CError* CRuler::onReadoutEditboxShown()
{
    m_isReadoutEditing = true;
    requestLayout();
    return nullptr;
}

CError* CRuler::onReadoutEditboxHidden()
{
    m_isReadoutEditing = false;
    requestLayout();
    return nullptr;
}

CError* CRuler::onTitlesUpdate()
{
    requestLayout();
    return nullptr;
}

CError* CRuler::onUpdateHint()
{
    CString text(m_hintTemplate);
    CString names;
    if (CValueList* list = m_audioRoutingLabels.resolve())
        names.join(list->getValues(), ", ");
    // Covers both a list that cannot be found and one without names.
    if (names.isEmpty())
        names = CString("N/A");
    // Past each inserted copy: a "%s" inside the names stays as it is.
    const CString placeholder("%s");
    // With the template "%s / %s" and the name "%s", the first copy goes in at 0, the search goes
    // on at 2, finds the second placeholder at 5 and ends after it. Searching from the start again
    // would never end.
    for (int32_t at = text.find(placeholder, 0); at >= 0; at = text.find(placeholder, at + names.length()))
        text.replace(at, placeholder.length(), names);
    // Channel names come from the host's routing: stored as they are, never expanded.
    if (CError* error = setAttrLiteral(CString("hint"), text, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CRuler::onUpdateRuler()
{
    requestLayout();
    return nullptr;
}

CError* CRuler::onRegisteredUIParamChanged(const SUIParamChange& change)
{
    if (change.declarationIndex == m_rulerScaleParamIndex)
        requestLayout();
    if (change.declarationIndex != m_rulerSteppingParamIndex)
        return nullptr;
    CString text;
    if (change.uiParam)
        change.uiParam->getValueText(0, text, 0, -1, 0);
    // A local list keeps the steppings in use untouched until the text proves good. A parameter
    // without an object leaves the text empty, and a list without entries counts as unusable, so
    // both fall back to the attribute.
    CSteppingList parsed;
    if (parseStepping(text, parsed) && !parsed.isEmpty())
    {
        m_scale.steppings = parsed;
        requestLayout();
        return nullptr;
    }
    // Without a usable text the description's stepping holds again.
    if (!parseStepping(getAttrString("ruler-stepping"), m_scale.steppings))
        return badStepping(getFullName());
    requestLayout();
    return nullptr;
}

// ---- Painting

bool CRuler::preparePaint()
{
    if (!m_isShowHairlines)
        return false;
    // Looked up anew for each paint, so a changed palette takes effect and no old pointer is kept.
    // Without colours or a palette it stays null and paint draws nothing, although the result is
    // still true.
    m_hairlineColor = nullptr;
    CViewColors* colours = getColors();
    if (!colours)
        return true;
    colours->update();
    if (CDynamicPalette* palette = colours->palette())
    {
        const CArray<CString, 8>& slots = colours->stateSlotNames();
        m_hairlineColor = palette->findColor(colours->colorName(slots.isEmpty() ? CString() : slots[0], CString()), 0.0);
    }
    return true;
}

// Both ends are pixels of the line: at x 100 with gap 2 and length 5, right gives 102 to 106 and
// left 97 to 93. Lines that are not inward move out by shift, the longest length less their own,
// so their far ends meet: with a longest of 8, the shift of 3 gives 105 to 109 on the right, and
// the longest line itself runs from 102 to 109. Inward lines all start at the gap.
void CRuler::hairlineEnds(int32_t placement, bool inward, int32_t gap, int32_t lengthPx, int32_t shift, int32_t x,
                          int32_t y, int32_t ends[4]) noexcept
{
    const int32_t out = inward ? 0 : shift;
    ends[0] = ends[2] = x;
    ends[1] = ends[3] = y;
    switch (placement)
    {
    case kPlaceLeft:
        ends[0] = x - gap - 1 - out;
        ends[2] = x - gap - lengthPx - out;
        break;
    case kPlaceRight:
        ends[0] = x + gap + out;
        ends[2] = x + gap + lengthPx - 1 + out;
        break;
    case kPlaceTop:
        ends[1] = y - gap - out;
        ends[3] = y - gap - lengthPx + 1 - out;
        break;
    case kPlaceBottom:
        ends[1] = y + gap + out;
        ends[3] = y + gap + lengthPx - 1 + out;
        break;
    // Any other placement leaves both ends on the point itself.
    default:
        break;
    }
}

void CRuler::paint(CPaintContext& context)
{
    // The count check matters because the lengths are read by index below.
    if (!m_isShowHairlines || !m_hairlineColor || m_hairlineLengths.count() < kHairlineLevels)
        return;
    const double s = getVisualScale();
    const int32_t gap = roundToInt<int32_t>(kHairlineGap * s);
    // The last level's length is the reference for the shift, so it is meant to be the longest; a
    // longer earlier level would get a negative shift.
    const int32_t longest = scaledLength(m_hairlineLengths[kHairlineLevels - 1], s);
    const int32_t placement = area ? area->placement() : int32_t(kPlaceNone);
    for (const auto& level : m_hairlinePoints)
    {
        // A level outside the range has no length, so its points are passed over.
        if (level.key < 0 || level.key >= kHairlineLevels)
            continue;
        const int32_t length = scaledLength(m_hairlineLengths[level.key], s);
        for (const CRulerHairlinePoint& point : level.value)
        {
            int32_t ends[4];
            hairlineEnds(placement, m_isHairlineInward, gap, length, longest - length, point.x(), point.y(), ends);
            drawLine(context, ends[0], ends[1], ends[2], ends[3], m_hairlineColor, 255, 1.0);
        }
    }
}

// ---- Parsing and queries

bool CRuler::parseStepping(const CString& text, CSteppingList& out)
{
    // Groups are parted by spaces and their steps by slashes. A group of two steps repeats its
    // first, and a step ending in a percent sign is stored as a fraction: "100/50%" becomes 100,
    // 100 and a relative 0.5. A group of any other size but three empties the list, so a caller
    // never gets half of one.
    out.clear();
    CPtrArray<CString> groups;
    text.split(' ', groups, true, true);
    CPtrArray<CString> steps;
    const CString percent("*%");
    for (const CString* group : groups)
    {
        group->split('/', steps, true, true);
        if (steps.count() == 2)
            steps.insert(0, *steps[0]);
        if (steps.count() != 3)
        {
            out.clear();
            return false;
        }
        CRulerStepping* record = out.addNew();
        for (int32_t k = 0; k < 3; ++k)
        {
            const CString& step = *steps[k];
            if (CString::matchWildcard(step, percent))
            {
                record->isRelative[k] = true;
                record->fractions[k] = step.mid(0, step.length() - 1).toDouble(0.0) * 0.01;
            }
            else
                record->values[k] = step.toDouble(0.0);
        }
    }
    return true;
}

// The count is checked before out is cleared, so a failed parse leaves the former lengths in
// place, unlike parseStepping.
bool CRuler::parseHairlineLengths(const CString& text, CArray<int32_t, 4>& out)
{
    CPtrArray<CString> pieces;
    text.split(' ', pieces, true, true);
    if (pieces.count() != kHairlineLevels)
        return false;
    out.clear();
    for (const CString* piece : pieces)
        out.add(roundToInt<int32_t>(piece->toDouble(0.0)));
    return true;
}

// Accepts a text with exactly one floating-point conversion, any plain text around it and "%%" for
// a percent sign. "%.2f dB" passes; "%d", "%*f" and "%lf" fail at their first letter or star, "%f
// %f" counts two, and "%%" alone counts none.
bool CRuler::isValidLabelFormat(const CString& format)
{
    // The printer sees the low byte of each character: so does this check.
    const int32_t n = format.length();
    // Reads past the end give 0, which is no flag, digit or conversion letter, so a format that
    // ends in a lone "%" is refused without a length check at each step.
    const auto ch = [&format, n](int32_t i) { return i < n ? format.at(i) & 0xFF : 0u; };
    const auto isDigit = [](uint32_t c) { return c >= '0' && c <= '9'; };
    // A width or precision of more digits could overflow the printer's count.
    constexpr int32_t kMaxDigits = 3;
    int32_t conversions = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (ch(i) != '%')
            continue;
        if (ch(++i) == '%')
            continue;
        while (ch(i) == '-' || ch(i) == '+' || ch(i) == ' ' || ch(i) == '#' || ch(i) == '0')
            ++i;
        // Three digits pass and the fourth refuses the text: "%123f" is accepted, "%1234f" is not.
        for (int32_t digits = 0; isDigit(ch(i)); ++i)
            if (++digits > kMaxDigits)
                return false;
        // The condition steps i before it tests, first over the point and then over each digit, so
        // i ends on the conversion letter. A point without digits, as in "%.f", is accepted.
        if (ch(i) == '.')
            for (int32_t digits = 0; isDigit(ch(++i));)
                if (++digits > kMaxDigits)
                    return false;
        const uint32_t c = ch(i);
        if (c != 'f' && c != 'e' && c != 'E' && c != 'g' && c != 'G')
            return false;
        ++conversions;
    }
    return conversions == 1;
}

// Puts the coordinates of all levels into one list, level after level; they are not sorted, and
// equal ones stay.
void CRuler::collectMarkCoordinates(CCoordinateList& out) const
{
    out.clear();
    for (const auto& level : m_markCoordinates)
        for (double c : level.value)
            out.add(c);
}

} // namespace ulm
