// The renderer's command line, parsed directly: parameter values in the pedal's units and as
// bare numbers, what is refused and how, and the help that lists the ranges.
#include "FactoryPresets.h"
#include "ParameterText.h"
#include "RenderFailure.h"
#include "RenderOptions.h"

#include "processor/ParameterLaws.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace
{
// Builds the smallest command line parse accepts here: one input, an output after -o, then the
// option under test with its value as a separate argument.
std::vector<std::string> commandLine(const char* option, const char* value)
{
    return {"in.wav", "-o", "out.wav", option, value};
}

//==============================================================================
// Values that are taken, with the step (in thousandths) each must land on, worked out by hand
// from the laws: Top 20 v - 10 dB, Input and Main 12 v - 6 dB, Follow 77 v + 3 ms, amounts 100 v %.
struct AcceptedCase
{
    const char* option;
    const char* value;
    // Expected normalised value in thousandths, so 650 stands for 0.65.
    int step;
};

// Lets gtest name a failing case by its option and quoted value instead of dumping the struct's
// bytes.
void PrintTo(const AcceptedCase& c, std::ostream* os)
{
    *os << c.option << " '" << c.value << "'";
}

class AcceptedValue : public ::testing::TestWithParam<AcceptedCase>
{
};

TEST_P(AcceptedValue, LandsOnTheParameterStep)
{
    const auto& c = GetParam();
    // parse refuses by throwing, so reaching the next line already means the value was taken.
    const auto options = RenderOptions::parse(commandLine(c.option, c.value));
    // Only one parameter option is given, so exactly one entry must come back.
    ASSERT_EQ(options.parameters.size(), 1u);
    // The stored id carries no dashes; prefixing them must give back the option, so --top stores
    // top.
    EXPECT_EQ("--" + options.parameters[0].id, juce::String(c.option));

    // Exactly the value the parameter stores for that step, so it reaches the chain unchanged.
    const float stored = ParameterLaws::normalisedRange().snapToLegalValue(c.step * 0.001f);
    // Exact float equality is deliberate, so being one rounding step off fails even when it prints
    // the same. For example, +3.011dB gives 13.011/20 = 0.65055, which is nearer step 651 than
    // 650, while +3.009dB gives 0.65045 and stays at 650. The message shows the step that was
    // reached.
    EXPECT_EQ(options.parameters[0].value, stored)
        << "lands on step " << options.parameters[0].value * 1000.0f;
}

// Each step inverts the law. +3dB on Top is (3+10)/20 = 0.65, step 650. -2.5dB on Input is 3.5/12
// ≈ 0.2917, step 292. 20ms on Follow is 17/77 ≈ 0.2208, step 221. 12.34% is step 123. Units match
// in any letter case, and spaces around the value or before the unit are allowed. 1e-400
// underflows to zero, so bare it is step 0, and as 0 dB on Top it is (0+10)/20, step 500.
INSTANTIATE_TEST_SUITE_P(
    Units, AcceptedValue,
    ::testing::Values(
        // Top, -10..+10 dB
        AcceptedCase{"--top", "-10dB", 0}, AcceptedCase{"--top", "+10dB", 1000},
        AcceptedCase{"--top", "10dB", 1000}, AcceptedCase{"--top", "0dB", 500},
        AcceptedCase{"--top", "+3dB", 650}, AcceptedCase{"--top", "+3 dB", 650},
        AcceptedCase{"--top", "3DB", 650}, AcceptedCase{"--top", "3db", 650},
        AcceptedCase{"--top", "-2.5dB", 375}, AcceptedCase{"--top", " +3dB ", 650},
        // Between two steps (0.02 dB apart) a value goes to the nearer one.
        AcceptedCase{"--top", "+3.011dB", 651}, AcceptedCase{"--top", "+3.009dB", 650},
        // Input and Main, -6..+6 dB
        AcceptedCase{"--input", "-6dB", 0}, AcceptedCase{"--input", "+6dB", 1000},
        AcceptedCase{"--input", "-2.5dB", 292}, AcceptedCase{"--main", "1dB", 583},
        AcceptedCase{"--main", "0 dB", 500}, AcceptedCase{"--main", "-1.5dB", 375},
        // Follow, 3..80 ms
        AcceptedCase{"--pitchfollow", "3ms", 0}, AcceptedCase{"--pitchfollow", "80ms", 1000},
        AcceptedCase{"--pitchfollow", "20ms", 221}, AcceptedCase{"--pitchfollow", "26.1 ms", 300},
        AcceptedCase{"--pitchfollow", "20MS", 221},
        // The amounts, 0..100 %
        AcceptedCase{"--deess", "0%", 0}, AcceptedCase{"--deess", "100%", 1000},
        AcceptedCase{"--deess", "40%", 400}, AcceptedCase{"--comp", "40 %", 400},
        AcceptedCase{"--comp", "33.3%", 333}, AcceptedCase{"--unison", "50%", 500},
        AcceptedCase{"--unison", "12.34%", 123},
        // Bare numbers keep their meaning: the normalised value
        AcceptedCase{"--top", "0.65", 650}, AcceptedCase{"--top", "0", 0}, AcceptedCase{"--top", "1", 1000},
        AcceptedCase{"--top", "+0.5", 500}, AcceptedCase{"--deess", "0.12345", 123},
        AcceptedCase{"--pitchfollow", "0.9996", 1000},
        // Too small for a double: zero, not "not a number"
        AcceptedCase{"--top", "1e-400", 0}, AcceptedCase{"--top", "1e-400dB", 500},
        AcceptedCase{"--main", "-0.0", 0}));

// Each attached spelling must end on the same stored value as the separate form of 0.65, including
// the unit with an inner space.
TEST(AcceptedValueAttached, AttachedValuesParseLikeSeparateOnes)
{
    for (const auto* argument : {"--top=+3dB", "--top=0.65", "--top=3 dB"})
    {
        const auto options = RenderOptions::parse({"in.wav", "-o", "out.wav", argument});
        ASSERT_EQ(options.parameters.size(), 1u) << argument;
        EXPECT_EQ(options.parameters[0].value, ParameterLaws::normalisedRange().snapToLegalValue(0.65f))
            << argument;
    }
}

//==============================================================================
// Values that are refused: exit code 2 and a message naming the option, the value and the range
// in the pedal's unit.
struct RefusedCase
{
    const char* option;
    const char* value;
    // Text that must appear somewhere in the message, after the option and quoted value that open
    // it.
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.option << " '" << c.value << "'";
}

class RefusedValue : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(RefusedValue, IsAUsageErrorWithTheRangeInUnits)
{
    const auto& c = GetParam();
    try
    {
        // Returning normally from parse means the value was accepted, which is the failure here.
        RenderOptions::parse(commandLine(c.option, c.value));
        ADD_FAILURE() << "accepted";
    }
    catch (const RenderFailure& failure)
    {
        const std::string what = failure.what();
        EXPECT_EQ(failure.code, ExitCode::usage) << what;
        // rfind starting at position 0 can only match at the start, so this checks that the
        // message opens with the option and the quoted value, e.g. --top: '+10.01dB'.
        EXPECT_EQ(what.rfind(std::string(c.option) + ": '" + c.value + "'", 0), 0u) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << what;
    }
}

// +10.01dB on Top is 1.0005 normalised, just over 1. 1e400dB overflows a double to infinity and
// counts as out of range, while the literal text inf counts as malformed. A bare 20 for
// --pitchfollow is read as a normalised value, not 20 ms, so it is out of range. A unit belonging
// to another parameter, such as % on --top, gets a message naming the unit this option wants.
// Trailing text, a comma decimal point or a doubled sign make the whole value malformed.
INSTANTIATE_TEST_SUITE_P(
    Units, RefusedValue,
    ::testing::Values(
        // Out of range in units: the message gives the range in those units
        RefusedCase{"--top", "+10.01dB", "is outside -10..+10 dB"},
        RefusedCase{"--top", "-11dB", "is outside -10..+10 dB"},
        RefusedCase{"--input", "+6.5dB", "is outside -6..+6 dB"},
        RefusedCase{"--main", "-7dB", "is outside -6..+6 dB"},
        RefusedCase{"--pitchfollow", "2.9ms", "is outside 3..80 ms"},
        RefusedCase{"--pitchfollow", "81ms", "is outside 3..80 ms"},
        RefusedCase{"--deess", "100.1%", "is outside 0..100 %"},
        RefusedCase{"--unison", "-1%", "is outside 0..100 %"},
        RefusedCase{"--top", "1e400dB", "is outside -10..+10 dB"},
        // Out of range as a bare number: both ranges
        RefusedCase{"--top", "1.001", "is outside 0..1 (-10..+10 dB)"},
        RefusedCase{"--comp", "-0.001", "is outside 0..1 (0..100 %)"},
        RefusedCase{"--pitchfollow", "20", "is outside 0..1 (3..80 ms)"},
        RefusedCase{"--top", "1e400", "is outside 0..1"},
        // Malformed, or another parameter's unit
        RefusedCase{"--top", "40%", "is not a number (0..1) or a value in dB (-10..+10 dB)"},
        RefusedCase{"--deess", "3dB", "is not a number (0..1) or a value in % (0..100 %)"},
        RefusedCase{"--pitchfollow", "0.02s", "is not a number (0..1) or a value in ms (3..80 ms)"},
        RefusedCase{"--top", "3dBx", "is not a number"}, RefusedCase{"--top", "3 d B", "is not a number"},
        RefusedCase{"--top", "dB", "is not a number"}, RefusedCase{"--top", "", "is not a number"},
        RefusedCase{"--top", "nan", "is not a number"}, RefusedCase{"--top", "inf", "is not a number"},
        RefusedCase{"--top", "+-3dB", "is not a number"}, RefusedCase{"--top", "3dB dB", "is not a number"},
        RefusedCase{"--top", "0,65", "is not a number"}));

// A bare --report means text, and it takes the next argument as its value only when that argument
// is text or json.
TEST(ReportOption, TakesTextOrJsonAttachedOrAsTheNextArgument)
{
    EXPECT_EQ(RenderOptions::parse({"in.wav", "-o", "out.wav"}).report, ReportFormat::none);
    EXPECT_EQ(RenderOptions::parse({"in.wav", "-o", "out.wav", "--report"}).report, ReportFormat::text);
    EXPECT_EQ(RenderOptions::parse({"in.wav", "-o", "out.wav", "--report=text"}).report, ReportFormat::text);
    EXPECT_EQ(RenderOptions::parse({"in.wav", "-o", "out.wav", "--report=json"}).report, ReportFormat::json);
    EXPECT_EQ(RenderOptions::parse({"in.wav", "-o", "out.wav", "--report", "json"}).report,
              ReportFormat::json);
    // Here text is consumed as the value of --report, leaving in.wav as the only input.
    EXPECT_EQ(RenderOptions::parse({"in.wav", "--report", "text", "-o", "out.wav"}).inputs.size(), 1u);

    // Anything else after a bare --report is not its value: that stays an input.
    const auto options = RenderOptions::parse({"--report", "in.wav", "-o", "out.wav"});
    EXPECT_EQ(options.report, ReportFormat::text);
    ASSERT_EQ(options.inputs.size(), 1u);
    EXPECT_EQ(options.inputs[0].filename(), "in.wav");

    try
    {
        // An attached value cannot fall back to being an input, so xml is refused and the whole
        // message is checked.
        RenderOptions::parse({"in.wav", "-o", "out.wav", "--report=xml"});
        ADD_FAILURE() << "accepted";
    }
    catch (const RenderFailure& failure)
    {
        EXPECT_EQ(failure.code, ExitCode::usage);
        EXPECT_STREQ(failure.what(), "--report: 'xml' is not a report format (text or json)");
    }
}

//==============================================================================
// Short options as people type them: alone or several in one argument, with their value attached
// or as the next argument.
struct ShortCase
{
    // Everything after the input; the test inserts in.wav in front of these.
    std::vector<std::string> arguments;
    int jobs;
    bool quiet;
    bool noClobber;
    // Expected output name, compared with the parsed path's filename only.
    const char* output;
};

void PrintTo(const ShortCase& c, std::ostream* os)
{
    for (const auto& a : c.arguments)
        *os << a << " ";
}

class ShortOptions : public ::testing::TestWithParam<ShortCase>
{
};

TEST_P(ShortOptions, ParseLikeTheirLongForms)
{
    const auto& c = GetParam();
    // Copied because the parameter is const, and the input has to go in front.
    auto arguments = c.arguments;
    arguments.insert(arguments.begin(), "in.wav");
    const auto options = RenderOptions::parse(arguments);
    EXPECT_EQ(options.jobs, c.jobs);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.noClobber, c.noClobber);
    EXPECT_EQ(options.output.filename(), c.output);
    ASSERT_EQ(options.inputs.size(), 1u);
    EXPECT_EQ(options.inputs[0].filename(), "in.wav");
}

// Letters bundle after a single dash. In -qnj 3, q and n are flags, and j needs a value, so it
// takes the next argument 3. In -qj1 the rest of the bundle, 1, is j's value. In -oout.wav the
// value follows the letter directly. In -qo the o takes out.wav from the next argument. With -o -
// the lone dash is kept as the output name.
INSTANTIATE_TEST_SUITE_P(
    Forms, ShortOptions,
    ::testing::Values(ShortCase{{"-o", "out.wav", "-j", "2"}, 2, false, false, "out.wav"},
                      ShortCase{{"-oout.wav", "-j2"}, 2, false, false, "out.wav"},
                      ShortCase{{"-o", "out.wav", "-qj1"}, 1, true, false, "out.wav"},
                      ShortCase{{"-qnj", "3", "-o", "out.wav"}, 3, true, true, "out.wav"},
                      ShortCase{{"-qo", "out.wav", "--jobs=4"}, 4, true, false, "out.wav"},
                      ShortCase{
                          {"--output=out.wav", "--jobs", "5", "--no-clobber"}, 5, false, true, "out.wav"},
                      // A value that starts with a dash is still the value.
                      ShortCase{{"-o", "-", "-j1"}, 1, false, false, "-"}));

TEST(Options, RefusedFormsNameTheOption)
{
    // Each message only needs to begin with the given text. In -qx the known q passes and only the
    // letter x is named. A trailing -j has nothing left to take. -jx takes x as its value and
    // refuses it as a job count. --quiet=yes gives a value to a flag.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"in.wav", "-o", "out.wav", "-x"}, "-x: unknown option"},
        {{"in.wav", "-o", "out.wav", "-qx"}, "-x: unknown option"},
        {{"in.wav", "-o", "out.wav", "-j"}, "-j: needs a value"},
        {{"in.wav", "-o", "out.wav", "-jx"}, "-j: 'x' is not a whole number"},
        {{"in.wav", "-o", "out.wav", "--no-clobber", "--force"},
         "--no-clobber: cannot be given with --force"},
        {{"in.wav", "-o", "out.wav", "--quiet=yes"}, "--quiet: takes no value"},
    };
    for (const auto& [arguments, message] : cases)
        try
        {
            RenderOptions::parse(arguments);
            ADD_FAILURE() << "accepted: " << message;
        }
        catch (const RenderFailure& failure)
        {
            EXPECT_EQ(failure.code, ExitCode::usage);
            // Prefix check via rfind at position 0, as in the parameter refusals.
            EXPECT_EQ(std::string(failure.what()).rfind(message, 0), 0u) << failure.what();
        }
}

TEST(Options, VersionNeedsNoInput)
{
    // Neither an input nor -o is given, so parse must not demand them when the version is asked
    // for.
    EXPECT_TRUE(RenderOptions::parse({"--version"}).version);
    EXPECT_TRUE(RenderOptions::parse({"-V"}).version);
}

//==============================================================================
// Loudness targets and ceilings: a number, with or without its unit, within the range.
struct LevelCase
{
    const char* option;
    const char* value;
    double expected; // NaN: refused
    // Text expected inside the refusal; empty for accepted cases, where it is never read.
    const char* message;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.option << " '" << c.value << "'";
}

class LevelValue : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(LevelValue, ParsesOrIsRefusedWithItsRange)
{
    const auto& c = GetParam();
    // NaN marks a refused case; it is never equal to itself, so isnan is the only way to detect
    // it.
    if (std::isnan(c.expected))
    {
        try
        {
            RenderOptions::parse(commandLine(c.option, c.value));
            ADD_FAILURE() << "accepted";
        }
        catch (const RenderFailure& failure)
        {
            EXPECT_EQ(failure.code, ExitCode::usage);
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
        }
        return;
    }
    const auto options = RenderOptions::parse(commandLine(c.option, c.value));
    // Only --loudness reads loudnessLufs; the other option used in this suite, --true-peak, reads
    // truePeakDbtp.
    const auto& level = std::string(c.option) == "--loudness" ? options.loudnessLufs : options.truePeakDbtp;
    ASSERT_TRUE(level.has_value());
    // Exact double comparison; every expected value here is written with the same digits as the
    // input, so parsing must reproduce it exactly.
    EXPECT_EQ(*level, c.expected);
}

// Sentinel for the expected field that sends a case down the refusal branch.
constexpr double refused = std::numeric_limits<double>::quiet_NaN();

// Loudness takes LUFS or LKFS in any letter case, or no unit, within -70..0. True peak takes dBTP,
// plain dB or no unit, within -30..0. The other level's unit, or dB for --loudness, is malformed
// rather than out of range, and nan is malformed too.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelValue,
    ::testing::Values(
        LevelCase{"--loudness", "-16LUFS", -16.0, ""}, LevelCase{"--loudness", "-14 lufs", -14.0, ""},
        LevelCase{"--loudness", "-23", -23.0, ""}, LevelCase{"--loudness", "-23LKFS", -23.0, ""},
        LevelCase{"--loudness", "-70", -70.0, ""}, LevelCase{"--loudness", "0", 0.0, ""},
        LevelCase{"--true-peak", "-1dBTP", -1.0, ""}, LevelCase{"--true-peak", "-1.5 dBTP", -1.5, ""},
        LevelCase{"--true-peak", "-2dB", -2.0, ""}, LevelCase{"--true-peak", "0", 0.0, ""},
        LevelCase{"--loudness", "+1LUFS", refused, "outside -70..0 LUFS"},
        LevelCase{"--loudness", "-71", refused, "outside -70..0 LUFS"},
        LevelCase{"--loudness", "-16dB", refused, "not a level in LUFS"},
        LevelCase{"--loudness", "loud", refused, "not a level in LUFS"},
        LevelCase{"--loudness", "nan", refused, "not a level in LUFS"},
        LevelCase{"--true-peak", "1dBTP", refused, "outside -30..0 dBTP"},
        LevelCase{"--true-peak", "-1LUFS", refused, "not a level in dBTP"}));

TEST(HelpText, ListsEveryParameterWithBothRanges)
{
    const auto help = RenderOptions::helpText();
    const std::pair<const char*, const char*> lines[] = {
        {"--deess V", "0..1 or 0..100 %"},  {"--comp V", "0..1 or 0..100 %"},
        {"--top V", "0..1 or -10..+10 dB"}, {"--pitchfollow V", "0..1 or 3..80 ms"},
        {"--input V", "0..1 or -6..+6 dB"}, {"--main V", "0..1 or -6..+6 dB"},
        {"--unison V", "0..1 or 0..100 %"}};
    for (const auto& [option, range] : lines)
    {
        // Cuts out the parameter's own line, which starts with two spaces and the option with its
        // V placeholder. fromFirstOccurrenceOf gives an empty string when the option is missing,
        // so a missing line fails the contains check instead of matching elsewhere.
        const auto line = help.fromFirstOccurrenceOf(juce::String("  ") + option, true, false)
                              .upToFirstOccurrenceOf("\n", false, false);
        EXPECT_TRUE(line.contains(range)) << option << " line: " << line;
    }
    // These only need to appear somewhere in the help, not on a given line.
    for (const auto* option : {"--keep-going", "--report=json", "--float", "--loudness L", "--true-peak P",
                               "-n, --no-clobber", "-V, --version", "6  an output exists", "--preset NAME",
                               "--list-presets"})
        EXPECT_TRUE(help.contains(option)) << option;
}

//==============================================================================
// --preset: a factory preset by name stands for all its values at its place on the command line.

// The value each parameter ends up with: the last one given wins.
std::map<juce::String, float> effective(const RenderOptions& options)
{
    std::map<juce::String, float> values;
    // parameters keeps every assignment in command-line order, repeats included, so later ones
    // overwrite earlier ones here.
    for (const auto& p : options.parameters)
        values[p.id] = p.value;
    return values;
}

// The preset's values keyed by parameter id, in the same form parse stores, so the two maps
// compare directly.
std::map<juce::String, float> tableValues(const FactoryPreset& preset)
{
    std::map<juce::String, float> values;
    for (const auto& v : FactoryPresets::values(preset))
        values[v.id] = v.value;
    return values;
}

TEST(PresetOption, NamesTheTablePresetInAnySpelling)
{
    // Dereferencing assumes the table holds a preset named Pop Lead.
    const auto& popLead = *FactoryPresets::find("Pop Lead");
    // Matching ignores letter case, treats space, hyphen and underscore alike and trims outer
    // spaces. The stored name is always the table's spelling.
    for (const auto* name : {"Pop Lead", "pop lead", "pop-lead", "POP_LEAD", " Pop Lead "})
    {
        SCOPED_TRACE(name);
        const auto options = RenderOptions::parse({"in.wav", "-o", "out.wav", "--preset", name});
        EXPECT_EQ(options.preset, "Pop Lead");
        // Whole-map equality means the preset adds exactly its table entries and nothing more.
        EXPECT_EQ(effective(options), tableValues(popLead));
    }
}

TEST(PresetOption, OptionsAfterItChangeSingleValuesAndOptionsBeforeItAreReplaced)
{
    const auto& preset = FactoryPresets::all().front();
    // --top and --unison come before the preset, and --deess and --enable come after it; off for
    // enable stores 0.
    const auto options = RenderOptions::parse({"in.wav", "-o", "out.wav", "--top", "0.1", "--unison", "0.9",
                                               "--preset", preset.name, "--deess", "0.2", "--enable", "off"});
    auto expected = tableValues(preset);
    expected[ParameterIds::deess] = 0.2f;
    expected[ParameterIds::enable] = 0.0f;
    // Comparing the whole map also proves that the preset wrote top and unison, or 0.1 and 0.9
    // would remain.
    EXPECT_EQ(effective(options), expected);

    // The later of two presets sets every value and gives its name.
    const auto& other = FactoryPresets::all().back();
    // The second --preset replaces every value the first set, and the reported name becomes the
    // later one.
    const auto twice =
        RenderOptions::parse({"in.wav", "-o", "out.wav", "--preset", preset.name, "--preset", other.name});
    EXPECT_EQ(twice.preset, std::string(other.name));
    EXPECT_EQ(effective(twice), tableValues(other));
}

TEST(PresetOption, AnUnknownNameIsRefusedWithTheNames)
{
    // An empty name and a table name with extra words are refused like any other unknown name.
    for (const auto* name : {"Loud", "", "Pop Lead 2", "podcast"})
    {
        SCOPED_TRACE(name);
        try
        {
            RenderOptions::parse({"in.wav", "-o", "out.wav", "--preset", name});
            ADD_FAILURE() << "accepted";
        }
        catch (const RenderFailure& failure)
        {
            const juce::String what = failure.what();
            EXPECT_EQ(failure.code, ExitCode::usage);
            EXPECT_TRUE(
                what.startsWith("--preset: '" + juce::String(name) + "' is not a preset; the presets are "))
                << what;
            // The refusal must list every table name, so the user sees all the choices.
            for (const auto& preset : FactoryPresets::all())
                EXPECT_TRUE(what.contains(preset.name)) << what;
        }
    }
}

TEST(PresetOption, ListNeedsNoInputAndGivesEveryPresetInUnits)
{
    const auto options = RenderOptions::parse({"--list-presets"});
    EXPECT_TRUE(options.listPresets);

    const auto list = RenderOptions::presetListText();
    for (const auto& preset : FactoryPresets::all())
    {
        SCOPED_TRACE(preset.name);
        // Takes the line that follows each name: purpose header. An empty result means the header
        // is missing or nothing follows it.
        const auto entry =
            list.fromFirstOccurrenceOf(juce::String(preset.name) + ": " + preset.purpose + "\n", false, false)
                .upToFirstOccurrenceOf("\n", false, false);
        ASSERT_TRUE(entry.isNotEmpty()) << list;
        // The top value must be printed through ParameterText::inUnits with the Top law, so the
        // list shows dB, not the normalised number.
        EXPECT_TRUE(entry.contains(
            "top " + ParameterText::inUnits(ParameterLaws::topGain, tableValues(preset)[ParameterIds::top])))
            << entry;
        // Each parameter id followed by a space must appear on that values line.
        for (const auto* id : {"deess", "comp", "top", "pitchfollow", "input", "main", "unison"})
            EXPECT_TRUE(entry.contains(juce::String(id) + " ")) << id << " missing in: " << entry;
    }
}

// The table itself: every value in units lies within its parameter's range (the parameter would
// silently clamp one that does not), and every name finds its own preset.
TEST(PresetTable, ValuesLieInRangeAndNamesAreDistinct)
{
    for (const auto& preset : FactoryPresets::all())
    {
        SCOPED_TRACE(preset.name);
        // Pointer equality, not name equality: if two presets shared a name, find would return the
        // first for both, and the later one fails here.
        EXPECT_EQ(FactoryPresets::find(preset.name), &preset);
        // Presets hold values in units, and each is checked against its own law's display range;
        // for example, topDb must lie within -10..+10.
        const std::pair<const ParameterLaw*, float> inUnits[] = {
            {&ParameterLaws::percent, preset.deessPercent},
            {&ParameterLaws::percent, preset.compPercent},
            {&ParameterLaws::topGain, preset.topDb},
            {&ParameterLaws::followTime, preset.pitchFollowMs},
            {&ParameterLaws::gain, preset.inputDb},
            {&ParameterLaws::gain, preset.mainDb},
            {&ParameterLaws::percent, preset.unisonPercent}};
        for (const auto& [law, value] : inUnits)
        {
            EXPECT_GE(value, law->displayMinimum()) << law->unit;
            EXPECT_LE(value, law->displayMaximum()) << law->unit;
        }
    }
}

} // namespace
