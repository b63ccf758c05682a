// The filter generators: designs, list parsing, initialisation errors, the serial cascade and the array.
#include "dsp/filter_test_support.h"

#include "Core/CObject.h"

namespace {

using flttest::FilterTree;
using ulm::CAudioFilterGen;
using ulm::CError;
using ulm::CString;
using ulm::SFilterGenParams;
using ulm::SFilterStageList;

using FilterGen = FilterTree;

// Values by name in the key filter's order.
struct NamedValues
{
    // Maps each name to the index its value is about to take, so the count must be read before
    // add. With {"freq", 700}, {"gain", 1}, {"bw", 3.2} the name "bw" maps to 2 and values[2] is
    // 3.2.
    NamedValues(std::initializer_list<std::pair<const char*, double>> list)
    {
        for (const auto& [name, value] : list)
        {
            names[CString(name)] = values.count();
            values.add(value);
        }
    }
    // The result points into this object, which must outlive every use of it. A temporary will do
    // only within the one full expression that calls generate.
    SFilterGenParams params() const { return {&names, &values, nullptr}; }
    ulm::CMap<CString, int32_t> names;
    ulm::CArray<double, 8> values;
};

// Both coefficient lists in one vector. For a biquad stage that gives five values, b0, b1, b2, a1,
// a2, already divided by a0.
std::vector<double> joined(const ulm::SFilterStage& s)
{
    std::vector<double> v(s.coeffs1.begin(), s.coeffs1.end());
    v.insert(v.end(), s.coeffs2.begin(), s.coeffs2.end());
    return v;
}

TEST_F(FilterGen, HighShelfAtUnityGainIsFlat)
{
    auto* gen = object<CAudioFilterGen>("audio.flt.hs_rbj2");
    ASSERT_NE(gen, nullptr);
    SFilterStageList list;
    const NamedValues v{{"freq", 700.0}, {"gain", 1.0}, {"bw", 3.2}};
    gen->generate(list, v.params(), &pool, 48000.0);
    ASSERT_EQ(list.stages.count(), 1);
    const std::vector<double> c = joined(*list.stages[0]);
    ASSERT_EQ(c.size(), 5u);
    // At gain 1 the shelf's numerator equals its denominator, so b0/a0 is 1 and b1, b2 match a1,
    // a2.
    EXPECT_NEAR(c[0], 1.0, 1e-15);
    EXPECT_NEAR(c[1], c[3], 1e-15);
    EXPECT_NEAR(c[2], c[4], 1e-15);
    // Comparing addresses works because the workspace stays with the pool and keeps one entry per
    // key.
    EXPECT_EQ(list.stages[0]->kernelSet, ulm::CDCDAWFilterWorkspace::getFromContext(&pool)->kernelSet(11));
}

TEST_F(FilterGen, FrequencyAboveHalfTheRateAddsNoStageAndNullContextAddsOneWithoutKernels)
{
    auto* gen = object<CAudioFilterGen>("filtertest.gen.lp");
    // generate appends, and one list takes all the calls below. The count therefore goes from 0 to
    // 1 at exactly half the rate and has to stay 1 through the two unusable inputs that follow.
    SFilterStageList list;
    const NamedValues above{{"freq", 24000.5}, {"gain", 1.0}, {"bw", 0.7}};
    gen->generate(list, above.params(), &pool, 48000.0);
    EXPECT_EQ(list.stages.count(), 0);
    EXPECT_EQ(pool.workspace(65535), nullptr); // no workspace until a stage needs one
    // The limit is inclusive: 24000 is half of 48000 and still gives a stage, while 24000.5 above
    // gave none.
    const NamedValues half{{"freq", 24000.0}, {"gain", 1.0}, {"bw", 0.7}};
    gen->generate(list, half.params(), nullptr, 48000.0);
    ASSERT_EQ(list.stages.count(), 1);
    EXPECT_EQ(list.stages[0]->kernelSet, nullptr);
    EXPECT_EQ(pool.workspace(65535), nullptr);
    // Missing names and indices outside the values add nothing.
    const NamedValues missing{{"freq", 1000.0}, {"gain", 1.0}};
    gen->generate(list, missing.params(), &pool, 48000.0);
    NamedValues outside{{"freq", 1000.0}, {"gain", 1.0}, {"bw", 0.7}};
    // Only indices 0 to 2 have values, so 7 points past the end although the name itself is found.
    outside.names[CString("bw")] = 7;
    gen->generate(list, outside.params(), &pool, 48000.0);
    EXPECT_EQ(list.stages.count(), 1);
}

TEST_F(FilterGen, KernelKeysAndInversionByType)
{
    struct Case
    {
        const char* gen;
        int key;
        double sign;
    };
    for (const Case& c : {Case{"lp", 12, 1}, Case{"lpInv", 12, -1}, Case{"hp", 13, 1}, Case{"bp", 14, 1},
                          Case{"notch", 15, 1}, Case{"peak", 11, 1}})
    {
        auto* gen = object<ulm::CAudioFilterRBJGen>((std::string("filtertest.gen.") + c.gen).c_str());
        ASSERT_NE(gen, nullptr) << c.gen;
        SFilterStageList list;
        const NamedValues v{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 0.7}};
        gen->generate(list, v.params(), &pool, 48000.0);
        ASSERT_EQ(list.stages.count(), 1);
        EXPECT_EQ(list.stages[0]->kernelSet, ulm::filterKernelSetForKey(c.key) ? list.stages[0]->kernelSet : nullptr);
        // The process pointer identifies the kernel, since the sets share the entries of the
        // static kernel tables.
        EXPECT_EQ(list.stages[0]->kernelSet->process, ulm::filterKernelSetForKey(c.key)->process) << c.gen;
        // design returns its coefficients before normalisation; the stage holds them divided by
        // a[0].
        const auto d = gen->design(1000.0, 2.0, 0.7, 48000.0);
        EXPECT_EQ(list.stages[0]->coeffs1[0], d.b[0] / d.a[0]) << c.gen;
        // The inversion is already in the design's numerator, so the stage gets its sign from
        // there.
        if (std::string(c.gen) == "lpInv")
        {
            EXPECT_LT(d.b[0], 0.0);
        }
    }
}

TEST_F(FilterGen, HalfBandStagesCarryTheirListsAndKey)
{
    auto* gen = object<ulm::CAudioFilterHBFGen>("audio.flt.hbf159t12");
    ASSERT_NE(gen, nullptr);
    SFilterStageList list;
    // The coefficients come from the generator's own lists, so no named values are needed.
    gen->generate(list, NamedValues{}.params(), &pool, 96000.0);
    ASSERT_EQ(list.stages.count(), 1);
    // Five coefficients per list select key 5, whose kernel name carries twice that number. The
    // state takes 80 * (5 + 1) = 480 bytes.
    EXPECT_STREQ(list.stages[0]->kernelSet->process->name, "DCDAW_flthbf10");
    EXPECT_EQ(list.stages[0]->kernelSet->stateBytes, 480u);
    EXPECT_DOUBLE_EQ(list.stages[0]->coeffs1[0], 0.017201989192148732);
    EXPECT_DOUBLE_EQ(list.stages[0]->coeffs2[4], 0.933859775291256300);
    EXPECT_EQ(object<ulm::CAudioFilterHBFGen>("audio.flt.hbf151t8")->listA().count(), 4);
}

TEST_F(FilterGen, FirLowPassTapsWindowAndLatency)
{
    auto* gen = object<CAudioFilterGen>("audio.flt.firlp");
    SFilterStageList list;
    // Starts above zero to show that the generator adds its delay to the latency instead of
    // setting it: 5 + 330 = 335.
    list.latency = 5;
    // 0.015 s at 44100 Hz is 661.5 samples. Half of that, 330.75, is cut to 330 taps on each side
    // of the centre, so 2 * 330 + 1 = 661 in all.
    const NamedValues v{{"length", 0.015}, {"freq", 11025.0}, {"beta", 18.0}};
    gen->generate(list, v.params(), &pool, 44100.0);
    ASSERT_EQ(list.stages.count(), 1);
    const ulm::SFilterStage& s = *list.stages[0];
    EXPECT_EQ(s.kernelSet, nullptr);
    ASSERT_EQ(s.coeffs1.count(), 661);
    EXPECT_EQ(list.latency, 335u);
    // The centre tap is twice the frequency over the rate: 2 * 11025 / 44100 = 0.5.
    EXPECT_DOUBLE_EQ(s.coeffs1[330], 0.5);
    // Symmetric, the window against a direct evaluation, the sine recurrence against sin.
    const double M = 330.75, i0 = ulm::CAudioFilterFIRLPGen::besselI0(18.0);
    for (int k = 1; k <= 330; ++k)
    {
        ASSERT_EQ(s.coeffs1[330 + k], s.coeffs1[330 - k]);
        const double win = ulm::CAudioFilterFIRLPGen::besselI0(18.0 * std::sqrt(1 - (k / M) * (k / M))) / i0;
        // At a quarter of the rate the sine's argument is k * pi / 2, so every second tap is zero
        // in theory. The tolerance is absolute for that reason.
        ASSERT_NEAR(s.coeffs1[330 + k], std::sin(k * M_PI / 2) / (M_PI * k) * win, 1e-12) << k;
    }
    // beta limited to 1 .. 350.
    auto center = [&](double beta, double length) {
        SFilterStageList l;
        const NamedValues b{{"length", length}, {"freq", 11025.0}, {"beta", beta}};
        gen->generate(l, b.params(), nullptr, 44100.0);
        // Returns all the taps, or an empty vector if no stage was added. The centre tap alone
        // could not show a change of beta, as the window is 1 there whatever beta is.
        return l.stages.isEmpty() ? std::vector<double>{} : std::vector<double>(l.stages[0]->coeffs1.begin(),
                                                                                  l.stages[0]->coeffs1.end());
    };
    EXPECT_EQ(center(0.2, 0.015), center(1.0, 0.015));
    EXPECT_EQ(center(1000.0, 0.015), center(350.0, 0.015));
    // Shows that beta does change the taps; without this the two equalities above would prove
    // nothing about the limits.
    EXPECT_NE(center(18.0, 0.015), center(1.0, 0.015));
    // No filter for unusable inputs or beyond 2^18 taps.
    EXPECT_TRUE(center(18.0, 0.0).empty());
    EXPECT_FALSE(center(18.0, 2.0).empty()); // 88,201 taps
    // 441,001 taps would be needed, more than the 262,144 allowed.
    EXPECT_TRUE(center(18.0, 10.0).empty());
    SFilterStageList l;
    const NamedValues zero{{"length", 0.015}, {"freq", 0.0}, {"beta", 18.0}};
    gen->generate(l, zero.params(), nullptr, 44100.0);
    EXPECT_TRUE(l.stages.isEmpty());
    EXPECT_EQ(l.latency, 0u);
}

TEST_F(FilterGen, BesselApproximationAroundItsBranches)
{
    EXPECT_EQ(ulm::CAudioFilterFIRLPGen::besselI0(0.0), 1.0);
    // The check is on the ratio because the function grows like an exponential: at 50 it is about
    // 2.9e20, where an absolute tolerance would mean nothing.
    for (double x : {1.0, 3.7, 3.75, 10.0, 50.0})
        EXPECT_NEAR(ulm::CAudioFilterFIRLPGen::besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 5e-7) << x;
}

TEST_F(FilterGen, SerialItemsAdjustAndCascade)
{
    auto* hislope = object<CAudioFilterGen>("audio.flt.hislope");
    SFilterStageList list;
    const NamedValues v{{"freq", 700.0}, {"gain", 3.0}, {"bw", 3.2}};
    hislope->generate(list, v.params(), &pool, 48000.0);
    ASSERT_EQ(list.stages.count(), 2);
    auto* hs = object<ulm::CAudioFilterRBJGen>("audio.flt.hs_rbj2");
    SFilterStageList second;
    // The second item multiplies the bandwidth by 2.1875, so 3.2 becomes 7. A single shelf
    // designed with that bandwidth must equal the cascade's second stage exactly.
    const NamedValues wide{{"freq", 700.0}, {"gain", 3.0}, {"bw", 3.2 * 2.1875}};
    hs->generate(second, wide.params(), &pool, 48000.0);
    EXPECT_EQ(joined(*list.stages[1]), joined(*second.stages[0]));

    // adjust raises the value to its power first and scales it afterwards: 5 squared times 3 is
    // 75, whereas scaling first would give 225. A position past the end of a list takes 1 for that
    // list, so value 3 comes back unchanged.
    auto* powered = object<ulm::CAudioFilterSerialGen>("filtertest.gen.powered");
    auto* item = dynamic_cast<ulm::CAudioFilterSerialGenItem*>(powered->getChild(0));
    ASSERT_NE(item, nullptr);
    // "3" scales value 0 only; "2,x,0.5": a piece that is not a number is 1.
    EXPECT_EQ(item->adjust(0, 5.0), 75.0);
    EXPECT_EQ(item->adjust(1, 5.0), 5.0);
    EXPECT_EQ(item->adjust(2, 16.0), 4.0);
    EXPECT_EQ(item->adjust(3, 16.0), 16.0);
    auto* plain = dynamic_cast<ulm::CAudioFilterSerialGenItem*>(hislope->getChild(0));
    EXPECT_TRUE(plain->adjustPowList().isEmpty());
    EXPECT_EQ(plain->adjust(2, 3.2), 3.2);
}

TEST_F(FilterGen, ArrayTableByIndex)
{
    auto* gaps = object<ulm::CAudioFilterGenArray>("filtertest.arrays.gaps");
    ASSERT_NE(gaps, nullptr);
    // The size is one more than the highest index used. Index 1 lies inside the table without an
    // item, -1 and 3 lie outside it, and all three give null.
    EXPECT_EQ(gaps->tableSize(), 3);
    EXPECT_EQ(gaps->getGenerator(0), object<CAudioFilterGen>("filtertest.gen.lp"));
    EXPECT_EQ(gaps->getGenerator(2), object<CAudioFilterGen>("filtertest.gen.hp"));
    for (int i : {1, -1, 3})
        EXPECT_EQ(gaps->getGenerator(i), nullptr) << i;
    EXPECT_EQ(object<ulm::CAudioFilterGenArray>("filtertest.arrays.twice")->getGenerator(0),
              object<CAudioFilterGen>("filtertest.gen.hp"));
    auto* oversample = object<ulm::CAudioFilterGenArray>("audio.fltarray.hbf-oversample");
    EXPECT_EQ(oversample->getGenerator(1), object<CAudioFilterGen>("audio.flt.hbf151t8"));
}

TEST(FilterGenLists, ParsingSkipsEmptyPiecesAndDefaultsBadOnes)
{
    struct Case
    {
        const char* text;
        double fallback;
        std::vector<double> expected;
    };
    // An empty piece vanishes and the next value moves up, but a piece that is not a number keeps
    // its place and takes the fallback.
    const Case cases[] = {
        {"1.5,,2", 0.0, {1.5, 2.0}},
        {"3,abc", 0.0, {3.0, 0.0}},
        {"3,abc", 1.0, {3.0, 1.0}},
        {"", 1.0, {}},
        {",,", 1.0, {}},
        {"-2.5e-3,7", 0.0, {-2.5e-3, 7.0}},
    };
    for (const Case& c : cases)
    {
        ulm::CArray<double, 8> out;
        // A leftover value, absent from every expected list, shows that the parser clears its
        // output first.
        out.add(99.0);
        ulm::parseFilterCoeffList(CString(c.text), out, c.fallback);
        EXPECT_EQ(std::vector<double>(out.begin(), out.end()), c.expected) << c.text;
    }
}

// Objects made from tags under a parent, initialised as the description reader does.
struct InitErrors : FilterTree
{
    // Creates one object from a tag and attributes, and returns the error text, or an empty string
    // on success. Without a parent given, the object goes under shared::filtertest.
    std::string initError(const char* tag, std::initializer_list<std::pair<const char*, const char*>> attrs,
                          ulm::CObject* parent = nullptr)
    {
        parent = parent ? parent : ulm::CObject::getSharedRoot()->findObject(CString("shared::filtertest"));
        ulm::CAttributeMap list;
        for (const auto& [k, v] : attrs)
            list.getOrAdd(k) = v;
        ulm::CObject* child = nullptr;
        CError* e = parent->createChild(child, CString(tag), CString("made"), false, &list, nullptr);
        // The text is copied out before the error is released.
        std::string text = e ? cvttest::errorText(e) : "";
        CError::release(e);
        // The parent belongs to the shared tree, so the object is removed again and the next call
        // can reuse the name "made". The check does not depend on the error, as a failed creation
        // may still leave an object.
        if (child)
            child->destroy();
        return text;
    }
};

TEST_F(InitErrors, MessagesOfTheGenerators)
{
    EXPECT_NE(initError("audio:fltgen-rbj", {{"type", "11"}}).find("Invalid filter type '11' specified."),
              std::string::npos);
    EXPECT_NE(initError("audio:fltgen-rbj", {{"type", "-1"}}).find("Invalid filter type '-1' specified."),
              std::string::npos);
    // 10 is the highest type accepted, next to the rejected 11.
    EXPECT_EQ(initError("audio:fltgen-rbj", {{"type", "10"}}), "");
    // Commas alone parse to an empty list. Both lists are empty here and the message names 'a', so
    // 'a' is checked first.
    EXPECT_NE(initError("audio:fltgen-hbf", {{"a", ",,"}, {"b", ""}}).find("Not enough 'a' coefficients defined."),
              std::string::npos);
    EXPECT_NE(initError("audio:fltgen-hbf", {{"a", "0.1"}}).find("Not enough 'b' coefficients defined."),
              std::string::npos);
    EXPECT_NE(initError("audio:fltgen-hbf", {{"a", "0.1"}, {"b", "0.2,0.3"}})
                  .find("Coefficient count should match in 'a' and 'b' coefficient lists."),
              std::string::npos);
    // Nine coefficients in both lists get past the check for equal counts, so that the limit of
    // eight is what fails.
    EXPECT_NE(initError("audio:fltgen-hbf", {{"a", "1,2,3,4,5,6,7,8,9"}, {"b", "1,2,3,4,5,6,7,8,9"}})
                  .find("At most 8 coefficients per list are supported."),
              std::string::npos);
    // The default parent is not a generator array, which is what the item requires.
    EXPECT_NE(initError("audio:fltgen-array-item", {{"index", "0"}, {"fltgen", "shared::audio.flt.firlp"}})
                  .find("CAudioFilterGenArray class parent expected."),
              std::string::npos);
    ulm::CObject* array = ulm::CObject::getSharedRoot()->findObject(CString("shared::filtertest.arrays.gaps"));
    EXPECT_EQ(initError("audio:fltgen-array-item", {{"index", "5"}, {"fltgen", "shared::audio.flt.firlp"}}, array), "");
    EXPECT_NE(initError("audio:fltgen-array-item", {{"index", "5"}}, array)
                  .find("Object name attribute 'fltgen' cannot be empty"),
              std::string::npos);
    EXPECT_NE(initError("audio:fltgen-serial-item", {{"fltgen", "shared::audio.nothing"}})
                  .find("Name attribute 'fltgen' refers to a non-existent object 'shared::audio.nothing'"),
              std::string::npos);
    // This object exists but is not a generator, so the message differs from the one for a missing
    // name.
    EXPECT_NE(initError("audio:fltgen-serial-item", {{"fltgen", "shared::audio.fltarray"}})
                  .find("Name attribute 'fltgen' refers to object 'shared::audio.fltarray'"),
              std::string::npos);
}

} // namespace
