/*
 * Turns named values and a sample rate into filter stages that are appended to a caller's list.
 * Each init reads and checks attributes once, and generate then computes its coefficients from
 * scratch, so the objects stay unchanged between calls. IIR designs append through appendStage,
 * which also fetches the kernel set; the windowed sinc adds a bare stage of taps and raises the
 * list's latency. The serial generator runs other generators on the same list with adjusted copies
 * of the values, and the array picks one by index.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include <cmath>

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/Filters/CAudioFilterGen";

// The value names the designs read, made once.
struct SValueNames
{
    CString freq{"freq"};
    CString gain{"gain"};
    CString bw{"bw"};
    CString length{"length"};
    CString beta{"beta"};
};

// The strings are built on the first call and shared afterwards, so later generate calls construct
// no names.
const SValueNames& names()
{
    static const SValueNames n;
    return n;
}

// A NaN or infinity among IIR coefficients would enter the filter's feedback memory and stay
// there. An empty list passes, so callers check the count separately.
bool allFinite(const CArray<double, 8>& values) noexcept
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

// The stage gives its joined block back to the pool, which is why stages cannot be copied: two
// copies would release the same block.
SFilterStage::~SFilterStage()
{
    releasePooledBlock(joined);
}

// Skipped empty pieces close up the list: "0.5,,2" gives 0.5 at index 0 and 2 at index 1. This
// matters for lists matched by value index.
void parseFilterCoeffList(const CString& text, CArray<double, 8>& out, double fallback)
{
    out.clear();
    CPtrArray<CString> pieces;
    text.split(',', pieces, true, true);
    for (const CString* piece : pieces)
        out.add(piece->toDouble(fallback));
}

// ---- common ----

bool CAudioFilterGen::lookupValue(const SFilterGenParams& params, const CString& name, double& out)
{
    if (!params.names || !params.values)
        return false;
    // The name map and the values are separate objects, so an index from one is checked against
    // the size of the other. On failure out keeps its old content.
    const int32_t* index = params.names->findValue(name);
    if (!index || *index < 0 || *index >= params.values->count())
        return false;
    out = (*params.values)[*index];
    return true;
}

// The stage joins the list before its kernel set is looked up. A missing context, workspace or set
// therefore leaves a stage with a null kernelSet, not a shorter list.
SFilterStage* CAudioFilterGen::appendStage(SFilterStageList& list, CSampleBufferPool* context, int32_t key)
{
    SFilterStage* stage = list.stages.addNew();
    if (stage && context)
        if (CDCDAWFilterWorkspace* workspace = CDCDAWFilterWorkspace::getFromContext(context))
            stage->kernelSet = workspace->kernelSet(key);
    return stage;
}

// ---- second-order designs ----

CError* CAudioFilterRBJGen::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_type = getAttrInt("type");
    // The switch in design sends everything outside 0 to 9 to its default branch; this check makes
    // 10 the one type that gets there.
    if (m_type < 0 || m_type > 10)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioFilterRBJGen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttrString("type"));
    m_isQ = getAttrBool("is-q");
    m_isType2 = getAttrBool("is-type2");
    m_isInverted = getAttrBool("is-inverted");
    m_isGainQ = getAttrBool("is-gain-q");
    return nullptr;
}

// Returns coefficients not yet divided by a0; generate does that. Example for type 0 with is-q, bw
// 0.5 and f at a quarter of the sample rate: s = 1, c = 0 and alpha = 1, so b is 0.5, 1, 0.5 and a
// is 2, 0, 0.
CAudioFilterRBJGen::SDesign CAudioFilterRBJGen::design(double f, double g, double bw, double sampleRate) const noexcept
{
    const double w0 = 2.0 * M_PI * f / sampleRate;
    const double s = std::sin(w0), c = std::cos(w0);
    // The peaking and shelving designs reach a gain of A * A, so the root makes them reach g
    // itself: g = 4 gives A = 2.
    const double A = std::sqrt(g);
    double q, alpha, S;
    // is-gain-q wins over is-q and takes the gain value as Q. Both branches keep S equal to 2 *
    // alpha * sqrt(A).
    if (m_isGainQ || m_isQ)
    {
        q = m_isGainQ ? g : bw;
        alpha = s / (2.0 * q);
        S = std::sqrt(A) * s / q;
    }
    else
    {
        q = bw;
        double x = bw * 0.34657359027997264;
        // The factor w0 / sin(w0) widens the band toward half the sample rate, by about 1.57 at a
        // quarter of it. At f = 0 it is 0/0, and the NaN is caught by generate wherever the design
        // uses alpha.
        if (!m_isType2)
            x = x * w0 / s;
        alpha = s * std::sinh(x);
        S = 2.0 * alpha * std::sqrt(A);
    }
    SDesign d{};
    const double ap = 1.0 + alpha, am = 1.0 - alpha;
    // kind is added to kBiquadKeyBase to select the kernel, so it must match the shape of the
    // numerator; 0 is the common kernel.
    auto set = [&d](double b0, double b1, double b2, double a0, double a1, double a2, int32_t kind) {
        d.b[0] = b0, d.b[1] = b1, d.b[2] = b2, d.a[0] = a0, d.a[1] = a1, d.a[2] = a2, d.kind = kind;
    };
    switch (m_type)
    {
    case 0: set((1 - c) / 2, 1 - c, (1 - c) / 2, ap, -2 * c, am, 1); break;
    case 1: set((1 + c) / 2, -(1 + c), (1 + c) / 2, ap, -2 * c, am, 2); break;
    case 2: set(alpha, 0, -alpha, ap, -2 * c, am, 3); break;
    // Same poles as type 2, which peaks at 1. This one peaks at s / (2 * alpha), which is q when Q
    // is given: q = 4 gives a centre gain of 4.
    case 3: set(s / 2, 0, -s / 2, ap, -2 * c, am, 3); break;
    case 4: set(1, -2 * c, 1, ap, -2 * c, am, 4); break;
    // The numerator is the denominator in reverse order, so the gain is 1 at every frequency and
    // only the phase changes.
    case 5: set(1 - alpha, -2 * c, 1 + alpha, ap, -2 * c, am, 0); break;
    case 6: set(1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A, 0); break;
    // Low shelf: S cancels at both ends of the spectrum, leaving a gain of A * A at 0 Hz and 1 at
    // half the sample rate.
    case 7:
        set(A * ((A + 1) - (A - 1) * c + S), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - S),
            (A + 1) + (A - 1) * c + S, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - S, 0);
        break;
    // High shelf, the mirror of type 7: gain 1 at 0 Hz and A * A at half the sample rate.
    case 8:
        set(A * ((A + 1) + (A - 1) * c + S), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - S),
            (A + 1) - (A - 1) * c + S, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - S, 0);
        break;
    case 9:
    {
        // Here q is the pole radius. As sin² + cos² = 1, b2 comes to 1 and a2 to r * r, again an
        // all-pass: r = 0.9 with c = 0 gives b 0.81, 0, 1 and a 1, 0, 0.81.
        const double r = q;
        set(r * r, -2 * r * c, ((s / r) * (s / r) + (c / r) * (c / r)) * r * r, 1, -2 * r * c,
            (r * s) * (r * s) + (r * c) * (r * c), 0);
        break;
    }
    default: set(-c, 2, -c, ap, -2 * c, am, 0); break;
    }
    // Flipping the three b values reverses the polarity and leaves the magnitude response alone.
    // Other types ignore the flag.
    if (m_isInverted && m_type <= 1)
        for (double& b : d.b)
            b = -b;
    return d;
}

void CAudioFilterRBJGen::generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool* context,
                                  double sampleRate) const
{
    // All three names must be present, even for designs that don't use the gain.
    double f = 0.0, g = 0.0, bw = 0.0;
    if (!lookupValue(params, names().freq, f) || !lookupValue(params, names().gain, g) || !lookupValue(params, names().bw, bw))
        return;
    // Beyond half the sample rate sin(w0) is negative, which would make a Q-based alpha negative
    // and the filter unstable. At 48000 Hz, 24000 still passes. A NaN frequency also passes and is
    // left to the finite check.
    if (2.0 * f > sampleRate)
        return;
    const SDesign d = design(f, g, bw, sampleRate);
    const double c[5] = {d.b[0] / d.a[0], d.b[1] / d.a[0], d.b[2] / d.a[0], d.a[1] / d.a[0], d.a[2] / d.a[0]};
    // A stage that would fill the filter memory with NaN or infinity is left out.
    for (double v : c)
        if (!std::isfinite(v))
            return;
    SFilterStage* stage = appendStage(list, context, kBiquadKeyBase + d.kind);
    if (!stage)
        return;
    // List 1 followed by list 2 must read b0 b1 b2 a1 a2, the order the kernel initialisers take.
    for (int i = 0; i < 3; ++i)
        stage->coeffs1.add(c[i]);
    stage->coeffs2.add(c[3]);
    stage->coeffs2.add(c[4]);
}

// ---- half-band ----

CError* CAudioFilterHBFGen::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    parseFilterCoeffList(getAttrString("a"), m_a, 0.0);
    if (m_a.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined.");
    parseFilterCoeffList(getAttrString("b"), m_b, 0.0);
    if (m_b.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined.");
    if (m_a.count() != m_b.count())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count should match in 'a' and "
                         "'b' coefficient lists.");
    // Kernels exist for 1 to 8 sections per branch.
    if (m_a.count() > kHalfBandMaxSections)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioFilterHBFGen_init_TooManyCoeffs At most 8 coefficients per list are supported.");
    return nullptr;
}

void CAudioFilterHBFGen::generate(SFilterStageList& list, const SFilterGenParams&, CSampleBufferPool* context,
                                  double) const
{
    const int32_t n = m_a.count();
    // init has checked the counts but not whether the numbers are finite.
    if (n < 1 || n > kHalfBandMaxSections || m_b.count() != n || !allFinite(m_a) || !allFinite(m_b))
        return;
    // The section count is itself the kernel key: two lists of 4 coefficients use key 4.
    SFilterStage* stage = appendStage(list, context, n);
    if (!stage)
        return;
    stage->coeffs1 = m_a;
    stage->coeffs2 = m_b;
}

// ---- windowed-sinc low-pass ----

double CAudioFilterFIRLPGen::besselI0(double x) noexcept
{
    // Two fits meet at 3.75. At x = 0 the result is exactly 1.
    if (x < 3.75)
    {
        const double y = (x / 3.75) * (x / 3.75);
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    // exp(x) / sqrt(x) carries the growth and the polynomial corrects it. exp overflows a double
    // near 709, well above the 350 that generate allows for beta.
    const double y = 3.75 / x;
    return std::exp(x) / std::sqrt(x) *
           (0.39894228 +
            y * (0.01328592 +
                 y * (0.00225319 +
                      y * (-0.00157565 +
                           y * (0.00916281 + y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

// Builds the taps sin(k * w) / (pi * k) of an ideal low-pass under a Kaiser window, computing one
// side and mirroring it. The sum of the taps is not rescaled to 1.
void CAudioFilterFIRLPGen::generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool*,
                                    double sampleRate) const
{
    double length = 0.0, f = 0.0, beta = 0.0;
    if (!lookupValue(params, names().length, length) || !lookupValue(params, names().freq, f) ||
        !lookupValue(params, names().beta, beta))
        return;
    // Zero or negative inputs and tap counts beyond the bound give no filter (the division by f and the tap
    // count must stay defined and bounded on the audio thread).
    if (!std::isfinite(length) || !std::isfinite(f) || !std::isfinite(beta) || !std::isfinite(sampleRate) ||
        !(f > 0.0) || !(length > 0.0) || !(sampleRate > 0.0))
        return;
    const double w = 2.0 * M_PI * f / sampleRate;
    // M is the half-length in samples and shrinks as f rises: 48000 Hz, length 0.5 and f = 8000
    // give M = 18000, hence 36001 taps.
    const double M = sampleRate * sampleRate * 0.125 * length / f;
    // Written as a negation so that NaN is refused too, before the conversion to int32_t. The
    // largest N is 131071, which makes 262143 taps.
    if (!(M < double(kMaxTaps / 2)))
        return;
    const int32_t N = int32_t(std::floor(M));
    const double b = beta < 1.0 ? 1.0 : (beta > 350.0 ? 350.0 : beta);
    const double i0b = besselI0(b);
    SFilterStage* stage = list.stages.addNew();
    if (!stage)
        return;
    stage->coeffs1.setSize(2 * N + 1);
    double* h = stage->coeffs1.data();
    auto window = [&](int32_t k) {
        const double r = double(k) / M;
        const double t = 1.0 - r * r;
        return t < 0.0 ? 0.0 : besselI0(b * std::sqrt(t)) / i0b;
    };
    // The limit of sin(k * w) / (pi * k) at k = 0, where the formula itself would be 0/0. A cutoff
    // at a quarter of the sample rate gives 0.5.
    h[N] = (w / M_PI) * window(0);
    // sin((k + 1)w) = 2 cos(w) sin(kw) - sin((k - 1)w), so the loop needs no sine call per tap.
    // For w = pi / 2 it runs 1, 0, -1, 0.
    const double twoCos = 2.0 * std::cos(w);
    double sPrev = 0.0, sCur = std::sin(w); // s[k-1], s[k] for k = 1
    for (int32_t k = 1; k <= N; ++k)
    {
        const double v = sCur / (M_PI * double(k)) * window(k);
        h[N + k] = v;
        h[N - k] = v;
        const double sNext = twoCos * sCur - sPrev;
        sPrev = sCur;
        sCur = sNext;
    }
    // Symmetric taps delay the signal by N samples; adding lets several FIR stages of one cascade
    // sum up.
    list.latency += uint32_t(N);
}

// ---- serial cascade ----

CError* CAudioFilterSerialGen::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Cleared so that a repeated call doesn't list the items twice. Child order becomes cascade
    // order.
    m_items.clear();
    for (CObject* child : getChildren())
        if (auto* item = dynamic_cast<CAudioFilterSerialGenItem*>(child))
            m_items.add(item);
    return nullptr;
}

void CAudioFilterSerialGen::generate(SFilterStageList& list, const SFilterGenParams& params, CSampleBufferPool* context,
                                     double sampleRate) const
{
    if (!params.values)
        return;
    CArray<double, 8> values;
    for (const CAudioFilterSerialGenItem* item : m_items)
    {
        if (!item->generator())
            continue;
        // Each item starts again from the caller's values, so adjustments don't accumulate from
        // item to item. The buffer is reused, and nested generators may read it only during their
        // call.
        values.setSize(params.values->count());
        for (int32_t j = 0; j < values.count(); ++j)
            values[j] = item->adjust(j, (*params.values)[j]);
        const SFilterGenParams adjusted{params.names, &values, params.passThrough};
        item->generator()->generate(list, adjusted, context, sampleRate);
    }
}

CError* CAudioFilterSerialGenItem::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = findObjectByAttr(m_generator, CString("fltgen"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A piece that isn't a number becomes 1.0, which is neutral both as factor and as exponent.
    parseFilterCoeffList(getAttrString("adjust"), m_adjust, 1.0);
    parseFilterCoeffList(getAttrString("adjust-pow"), m_adjustPow, 1.0);
    return nullptr;
}

// The exponent applies before the factor: v = 3, exponent 2 and factor 0.5 give 4.5. A negative v
// with a fractional exponent gives NaN.
double CAudioFilterSerialGenItem::adjust(int32_t j, double v) const noexcept
{
    const double p = j < m_adjustPow.count() ? m_adjustPow[j] : 1.0;
    const double a = j < m_adjust.count() ? m_adjust[j] : 1.0;
    return std::pow(v, p) * a;
}

// ---- generator array ----

CError* CAudioFilterGenArray::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_table.clear();
    for (CObject* child : getChildren())
    {
        auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(child);
        if (!item || item->index() < 0)
            continue;
        // Gaps are filled with null: a first item of index 5 makes six slots, five of them empty.
        while (m_table.count() <= item->index())
            m_table.add(nullptr);
        m_table[item->index()] = item;
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getGenerator(int32_t index) const noexcept
{
    if (index < 0 || index >= m_table.count() || !m_table[index])
        return nullptr;
    return m_table[index]->generator();
}

CError* CAudioFilterGenArrayItem::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (!dynamic_cast<CAudioFilterGenArray*>(getParent()))
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class parent "
                         "expected.");
    if (CError* error = findObjectByAttr(m_generator, CString("fltgen"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A negative index is accepted here, but the array's initChilds passes such an item over.
    m_index = getAttrInt("index");
    return nullptr;
}

} // namespace ulm
