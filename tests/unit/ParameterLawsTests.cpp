// The laws that turn a parameter's normalised value into the pedal's units and back.
#include "processor/ParameterLaws.h"
#include "support/ExactCompare.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
// Each float parameter's unit and the read-out at both ends and the default, as the pedal's
// artwork and manual state them: Top -10..+10 dB, Input and Output -6..+6 dB, Follow 3..80 ms,
// the amounts 0..100 %.
TEST(ParameterLaws, EachParameterHasItsUnitAndRange)
{
    struct Case
    {
        const char* id;
        const char* unit;
        double atZero, atDefault, atOne;
        float defaultValue;
    };
    const Case cases[] = {
        {ParameterIds::deess, "%", 0.0, 0.0, 100.0, 0.0f},
        {ParameterIds::comp, "%", 0.0, 0.0, 100.0, 0.0f},
        {ParameterIds::top, "dB", -10.0, 0.0, 10.0, 0.5f},
        {ParameterIds::pitchFollow, "ms", 3.0, 26.1, 80.0, 0.3f},
        {ParameterIds::input, "dB", -6.0, 0.0, 6.0, 0.5f},
        {ParameterIds::main, "dB", -6.0, 0.0, 6.0, 0.5f},
        {ParameterIds::unison, "%", 0.0, 50.0, 100.0, 0.5f},
    };
    for (const auto& c : cases)
    {
        const auto* law = ParameterLaws::forParameter(c.id);
        ASSERT_NE(law, nullptr) << c.id;
        EXPECT_STREQ(law->unit, c.unit) << c.id;
        EXPECT_EQ(law->displayMinimum(), c.atZero) << c.id;
        EXPECT_EQ(law->displayMaximum(), c.atOne) << c.id;
        // The default 0.3 is a float just above 0.3, so Follow's default lies a hair above 26.1.
        EXPECT_NEAR(law->toDisplay(c.defaultValue), c.atDefault, 1e-5) << c.id;
        EXPECT_EQ(law->fromDisplay(c.atZero), 0.0) << c.id;
        EXPECT_EQ(law->fromDisplay(c.atOne), 1.0) << c.id;
    }
    EXPECT_EQ(ParameterLaws::forParameter(ParameterIds::enable), nullptr);
    EXPECT_EQ(ParameterLaws::forParameter("volume"), nullptr);
}

// A value in units, turned back into a normalised value and given to the parameter, must land on
// the step whose read-out it is, at every one of the 1001 steps: this is what lets the renderer
// take "+3dB" for 0.65. The reference is the parameter itself, set to the step as a host would.
TEST(ParameterLaws, UnitsLandOnTheStepThatShowsThem)
{
    KestruneAudioProcessor processor(false);
    for (const auto* id :
         {ParameterIds::deess, ParameterIds::comp, ParameterIds::top, ParameterIds::pitchFollow,
          ParameterIds::input, ParameterIds::main, ParameterIds::unison})
    {
        const auto& law = *ParameterLaws::forParameter(id);
        int mismatches = 0;
        for (int step = 0; step <= 1000; ++step)
        {
            setParameter(processor, id, static_cast<float>(step / 1000.0));
            const float stored = rawValue(processor, id);

            const double inUnits = law.toDisplay(stored);
            const float snapped = ParameterLaws::normalisedRange().snapToLegalValue(
                static_cast<float>(law.fromDisplay(inUnits)));
            setParameter(processor, id, snapped);
            if (!testsupport::exactlyEqual(snapped, stored) ||
                !testsupport::exactlyEqual(rawValue(processor, id), stored))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0) << id;
    }
}
} // namespace
