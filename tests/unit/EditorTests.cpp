// The pedal window: layout, fader caps and lamps, read-outs, footswitch, status display and the
// faders' mouse handling. Pictures are checked in snapshots of the editor against the artwork.

#include "editor/CustomLookAndFeel.h"
#include "editor/PluginEditor.h"
#include "editor/ValueReadout.h"
#include "processor/Parameters.h"
#include "support/EditorHarness.h"
#include "support/ProcessorFixture.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A decoded image as plain ARGB words, for fast comparisons.
struct Pixels
{
    explicit Pixels(const juce::Image& image)
        : width(image.getWidth())
        , height(image.getHeight())
        , argb(static_cast<size_t>(width * height))
    {
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                argb[static_cast<size_t>(y * width + x)] = data.getPixelColour(x, y).getARGB();
    }

    juce::uint32 at(int x, int y) const { return argb[static_cast<size_t>(y * width + x)]; }
    juce::uint8 alpha(int x, int y) const { return static_cast<juce::uint8>(at(x, y) >> 24); }
    int red(int x, int y) const { return static_cast<int>((at(x, y) >> 16) & 0xff); }
    int green(int x, int y) const { return static_cast<int>((at(x, y) >> 8) & 0xff); }
    int blue(int x, int y) const { return static_cast<int>(at(x, y) & 0xff); }

    int width;
    int height;
    std::vector<juce::uint32> argb;
};

juce::Image artwork(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

// The fader geometry as the artwork shows it, independent of the editor's own table.
constexpr int faderTop = 182;
constexpr int faderHeight = 210;

// The cap images have opaque rows 0 to 80; the lamp sits in rows 39 to 41, columns 18 to 26.
constexpr int capOpaqueRows = 81;
constexpr int lampFirstRow = 39;
constexpr int lampLastRow = 41;
constexpr int lampFirstColumn = 18;
constexpr int lampLastColumn = 26;

struct FaderCase
{
    const char* name;
    int child;
    int x;
    const char* parameterId;
    float defaultValue;
    const char* capData;
    int capSize;
};

const FaderCase faderCases[] = {
    {"DeEsser", 1, 65, ParameterIds::deess, 0.0f, KestruneArt::temp4_png, KestruneArt::temp4_pngSize},
    {"MBComp", 2, 158, ParameterIds::comp, 0.0f, KestruneArt::temp2_png, KestruneArt::temp2_pngSize},
    {"Top", 3, 251, ParameterIds::top, 0.5f, KestruneArt::temp10_png, KestruneArt::temp10_pngSize},
    {"Follow", 4, 345, ParameterIds::pitchFollow, 0.3f, KestruneArt::temp6_png, KestruneArt::temp6_pngSize},
    {"Input", 5, 531, ParameterIds::input, 0.5f, KestruneArt::temp7_png, KestruneArt::temp7_pngSize},
    {"Output", 6, 624, ParameterIds::main, 0.5f, KestruneArt::temp9_png, KestruneArt::temp9_pngSize},
    {"Amount", 7, 438, ParameterIds::unison, 0.5f, KestruneArt::temp11_png, KestruneArt::temp11_pngSize},
};

// Every cap top (relative to the fader) at which the opaque rows of the cap appear unchanged in
// the snapshot's fader column; rows outside the fader are clipped and not compared.
std::vector<int> capTopsFound(const Pixels& snapshot, int faderX, const Pixels& cap, int faderY = faderTop)
{
    std::vector<int> tops;
    for (int top = -capOpaqueRows + 1; top < faderHeight; ++top)
    {
        bool matches = true;
        int rowsCompared = 0;
        for (int row = 0; row < capOpaqueRows && matches; ++row)
        {
            const int y = top + row;
            if (y < 0 || y >= faderHeight)
                continue;
            ++rowsCompared;
            for (int column = 0; column < cap.width && matches; ++column)
                matches = snapshot.at(faderX + column, faderY + y) == cap.at(column, row);
        }
        if (matches && rowsCompared >= capOpaqueRows / 2)
            tops.push_back(top);
    }
    return tops;
}

// True when the lamp area of the cap at (faderX, faderTop + capTop) shows exactly these pixels.
bool lampShows(const Pixels& snapshot, int faderX, int capTop, const Pixels& cap)
{
    for (int row = lampFirstRow; row <= lampLastRow; ++row)
        for (int column = lampFirstColumn; column <= lampLastColumn; ++column)
            if (snapshot.at(faderX + column, faderTop + capTop + row) != cap.at(column, row))
                return false;
    return true;
}

bool lampsDiffer(const Pixels& a, const Pixels& b)
{
    for (int row = lampFirstRow; row <= lampLastRow; ++row)
        for (int column = lampFirstColumn; column <= lampLastColumn; ++column)
            if (a.at(column, row) != b.at(column, row))
                return true;
    return false;
}

int countPixels(const Pixels& image, juce::Rectangle<int> area, bool (*test)(const Pixels&, int, int))
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test(image, x, y))
                ++count;
    return count;
}

bool isBrightText(const Pixels& p, int x, int y)
{
    return p.red(x, y) > 180 && p.green(x, y) > 180 && p.blue(x, y) > 180;
}

bool isWarningRed(const Pixels& p, int x, int y)
{
    return p.red(x, y) > 200 && p.green(x, y) < 80 && p.blue(x, y) < 80;
}

// Where the late-processing message may be drawn.
const juce::Rectangle<int> warningArea(155, 80, 300, 100);
} // namespace

//==============================================================================
using EditorLayout = EditorFixture;

TEST_F(EditorLayout, WindowAndControlsSitWhereTheArtworkHasThem)
{
    EXPECT_EQ(editor->getWidth(), 736);
    EXPECT_EQ(editor->getHeight(), 474);
    ASSERT_EQ(editor->getNumChildComponents(), static_cast<int>(childCount));

    struct Expected
    {
        int child;
        juce::Rectangle<int> bounds;
    };
    const Expected expected[] = {
        {enableChild, {65, 29, 44, 59}},        {deessChild, {65, 182, 45, 210}},
        {compChild, {158, 182, 45, 210}},       {topChild, {251, 182, 45, 210}},
        {followChild, {345, 182, 45, 210}},     {inputChild, {531, 182, 45, 210}},
        {mainChild, {624, 182, 45, 210}},       {unisonChild, {438, 182, 45, 210}},
        {notificationChild, {427, 20, 24, 24}}, {logoChild, {427, 45, 256, 33}},
    };
    for (const auto& e : expected)
        EXPECT_EQ(editor->getChildComponent(e.child)->getBounds(), e.bounds) << "child " << e.child;

    // No two controls overlap: a click always reaches the one under it.
    for (int a = 0; a < childCount; ++a)
        for (int b = a + 1; b < childCount; ++b)
            EXPECT_FALSE(editor->getChildComponent(a)->getBounds().intersects(
                editor->getChildComponent(b)->getBounds()))
                << a << " overlaps " << b;

    auto* enable = dynamic_cast<juce::ToggleButton*>(editor->getChildComponent(enableChild));
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->getName(), "Enable");
    EXPECT_TRUE(enable->getButtonText().isEmpty());
    EXPECT_FALSE(enable->getWantsKeyboardFocus());

    ASSERT_NE(dynamic_cast<juce::ImageButton*>(editor->getChildComponent(notificationChild)), nullptr);
    ASSERT_NE(dynamic_cast<juce::ImageButton*>(editor->getChildComponent(logoChild)), nullptr);
    EXPECT_FALSE(button(notificationChild).isVisible()) << "hidden until an update is reported";
    EXPECT_TRUE(button(logoChild).isVisible());
    EXPECT_EQ(button(logoChild).getName(), "logo");
}

TEST_F(EditorLayout, EachFaderIsBoundToItsOwnParameter)
{
    // Moving one parameter from the host moves exactly one fader: a swapped attachment shows.
    for (const auto& moved : faderCases)
    {
        setParameter(*processor, moved.parameterId, 0.123f);

        for (const auto& fader : faderCases)
        {
            auto& s = slider(static_cast<Child>(fader.child));
            const double expected = fader.parameterId == moved.parameterId ? 0.123 : fader.defaultValue;
            EXPECT_NEAR(s.getValue(), expected, 1e-6) << moved.name << " moved, " << fader.name << " read";
        }

        setParameter(*processor, moved.parameterId, moved.defaultValue);
    }

    for (const auto& fader : faderCases)
    {
        auto& s = slider(static_cast<Child>(fader.child));
        EXPECT_EQ(s.getSliderStyle(), juce::Slider::LinearVertical) << fader.name;
        EXPECT_EQ(s.getTextBoxPosition(), juce::Slider::NoTextBox) << fader.name;
        EXPECT_DOUBLE_EQ(s.getMinimum(), 0.0) << fader.name;
        EXPECT_DOUBLE_EQ(s.getMaximum(), 1.0) << fader.name;
        EXPECT_NEAR(s.getInterval(), 0.001, 1e-9) << fader.name;
    }
}

//==============================================================================
using EditorFaderCaps = EditorFixture;

TEST_F(EditorFaderCaps, CapTopEdgeFollowsTheValue)
{
    // Expected tops from the cap travel: -3 at the top of the range, 121 at the bottom, so the
    // cap's opaque body ends at the fader's bottom edge; 59 at the middle.
    struct Case
    {
        float value;
        int capTop;
    };
    const Case cases[] = {{1.0f, -3}, {0.75f, 27}, {0.5f, 59}, {0.25f, 90}, {0.0f, 121}};

    for (const auto& c : cases)
    {
        for (const auto& fader : faderCases)
            setParameter(*processor, fader.parameterId, c.value);

        const auto image = snapshotOf(*editor);
        const Pixels snapshot(image);

        for (const auto& fader : faderCases)
        {
            const Pixels cap(artwork(fader.capData, fader.capSize));
            ASSERT_EQ(cap.width, 45);
            ASSERT_EQ(cap.height, 89);
            const auto tops = capTopsFound(snapshot, fader.x, cap);
            EXPECT_EQ(tops, std::vector<int>{c.capTop}) << fader.name << " at " << c.value;
        }
        keepSnapshotIfFailed(image, "value-" + std::to_string(c.value));
    }
}

TEST_F(EditorFaderCaps, LampLightsFromAtLeastOneTenthDbWhileSwitchedOn)
{
    const Pixels unlitDeess(artwork(KestruneArt::temp4_png, KestruneArt::temp4_pngSize));
    const Pixels litDeess(artwork(KestruneArt::temp5_png, KestruneArt::temp5_pngSize));
    const Pixels unlitComp(artwork(KestruneArt::temp2_png, KestruneArt::temp2_pngSize));
    const Pixels litComp(artwork(KestruneArt::temp3_png, KestruneArt::temp3_pngSize));
    ASSERT_TRUE(lampsDiffer(litDeess, unlitDeess));
    ASSERT_TRUE(lampsDiffer(litComp, unlitComp));

    // Both faders at 0: their caps' top edge is at 121.
    constexpr int capTop = 121;

    struct Case
    {
        double gainReductionDb;
        double enable;
        bool lit;
    };
    const Case cases[] = {
        {0.1, 1.0, true},     // the threshold itself lights
        {0.0999, 1.0, false}, // just below it does not
        {12.0, 1.0, true},    //
        {0.1, 0.5, false},    // "enable" must exceed one half
        {0.1, 0.5001, true},  //
        {30.0, 0.0, false},   // switched off: never lit
        {0.0, 0.0, false},    //
    };

    // Before the editor's first tick the properties do not exist: unlit.
    {
        const auto image = snapshotOf(*editor);
        const Pixels snapshot(image);
        EXPECT_TRUE(lampShows(snapshot, 65, capTop, unlitDeess));
        EXPECT_TRUE(lampShows(snapshot, 158, capTop, unlitComp));
        keepSnapshotIfFailed(image, "no-properties");
    }

    for (const auto& c : cases)
    {
        for (auto child : {deessChild, compChild})
        {
            slider(child).getProperties().set("gr", c.gainReductionDb);
            slider(child).getProperties().set("enable", c.enable);
        }

        const auto image = snapshotOf(*editor);
        const Pixels snapshot(image);
        EXPECT_TRUE(lampShows(snapshot, 65, capTop, c.lit ? litDeess : unlitDeess))
            << "DeEsser gr " << c.gainReductionDb << " enable " << c.enable;
        EXPECT_TRUE(lampShows(snapshot, 158, capTop, c.lit ? litComp : unlitComp))
            << "MBComp gr " << c.gainReductionDb << " enable " << c.enable;
        keepSnapshotIfFailed(image, "gr-" + std::to_string(c.gainReductionDb) + "-enable-" +
                                        std::to_string(c.enable));
    }
}

TEST(EditorLookAndFeel, OtherStylesAndMissingImagesFallBackToTheFrameworkSlider)
{
    GuiSession::get();
    const juce::Image cap = artwork(KestruneArt::temp10_png, KestruneArt::temp10_pngSize);

    struct Case
    {
        const char* name;
        juce::Slider::SliderStyle style;
        bool withImage;
    };
    const Case cases[] = {
        {"vertical with cap", juce::Slider::LinearVertical, true},
        {"vertical without image", juce::Slider::LinearVertical, false},
        {"horizontal", juce::Slider::LinearHorizontal, true},
    };

    for (const auto& c : cases)
    {
        CustomLookAndFeel_TopSlider lookAndFeel;
        if (c.withImage)
            lookAndFeel.thumbImage = cap;

        juce::Slider fader(c.style, juce::Slider::NoTextBox);
        fader.setLookAndFeel(&lookAndFeel);
        fader.setRange(0.0, 1.0);
        fader.setValue(0.5);
        fader.setBounds(0, 0, 45, 210);

        const Pixels snapshot(snapshotOf(fader));
        const Pixels capPixels(cap);
        const bool capDrawn = capTopsFound(snapshot, 0, capPixels, 0).size() == 1;
        int painted = 0;
        for (auto word : snapshot.argb)
            painted += (word >> 24) != 0 ? 1 : 0;

        const bool expectCap = c.withImage && c.style == juce::Slider::LinearVertical;
        EXPECT_EQ(capDrawn, expectCap) << c.name;
        EXPECT_GT(painted, 100) << c.name << ": something must be drawn";

        fader.setLookAndFeel(nullptr);
    }
}

TEST(EditorLookAndFeel, NotificationButtonIsARedDiscWithAWhiteMark)
{
    GuiSession::get();
    CustomLookAndFeel_NoticationBtn lookAndFeel;
    juce::ImageButton notification;
    notification.setLookAndFeel(&lookAndFeel);
    const auto placeholder = artwork(KestruneArt::temp4_png, KestruneArt::temp4_pngSize);
    notification.setImages(false, false, false, placeholder, 1.0f, {}, placeholder, 1.0f, {}, placeholder,
                           1.0f, {});
    notification.setBounds(0, 0, 24, 24);

    // Hover, press and disabled all look the same.
    std::vector<juce::uint32> first;
    for (int state = 0; state < 3; ++state)
    {
        notification.setEnabled(state != 2);
        notification.setState(state == 1 ? juce::Button::buttonDown : juce::Button::buttonOver);
        const auto image = snapshotOf(notification);
        const Pixels p(image);

        EXPECT_EQ(p.at(12, 8), 0xffffffffu) << "bar of the mark";
        EXPECT_EQ(p.at(12, 19), 0xffffffffu) << "dot of the mark";
        EXPECT_EQ(p.at(12, 15), 0xffff0000u) << "gap between bar and dot";
        EXPECT_EQ(p.at(4, 12), 0xffff0000u) << "disc";
        EXPECT_EQ(p.alpha(0, 0), 0) << "corner outside the disc";
        if (state == 0)
            first = p.argb;
        else
            EXPECT_EQ(p.argb, first) << "state " << state;
        keepSnapshotIfFailed(image, "state-" + std::to_string(state));
    }

    notification.setLookAndFeel(nullptr);
}

//==============================================================================
TEST(EditorReadouts, TextsFollowTheTruncatedSinglePrecisionValue)
{
    const auto textFor = [](const char* id, float v)
    {
        for (const auto& readout : valueReadouts())
            if (juce::String(readout.parameterId) == id)
                return readout.text(v);
        ADD_FAILURE() << "no read-out for " << id;
        return juce::String();
    };

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {ParameterIds::top, 0.0f, "-10dB"},
        {ParameterIds::top, 1.0f, "10dB"},
        {ParameterIds::top, 0.001f, "-9.9dB"}, // truncation goes toward zero
        {ParameterIds::top, 0.999f, "9.9dB"},
        {ParameterIds::top, 0.3f, "-3.9dB"}, // float 200 x 0.3 lies just above 60
        {ParameterIds::top, 0.5f, "0dB"},
        {ParameterIds::top, 0.75f, "5dB"},
        {ParameterIds::input, 0.0f, "-6dB"},
        {ParameterIds::input, 1.0f, "6dB"},
        {ParameterIds::input, 0.001f, "-5.9dB"},
        {ParameterIds::input, 0.499f, "0dB"}, // -0.12 truncates to zero, written without a sign
        {ParameterIds::main, 0.0f, "-6dB"},
        {ParameterIds::main, 1.0f, "6dB"},
        {ParameterIds::main, 0.001f, "-5.9dB"},
        {ParameterIds::main, 0.25f, "-3dB"},
        {ParameterIds::deess, 0.53f, "52 %"}, // float 100 x 0.53 lies just below 53
        // Rounding the product to single precision matters: in double these read 0 %, -7.9dB
        // and -4.7dB, because the float input lies just below the decimal value.
        {ParameterIds::deess, 0.01f, "1 %"},
        {ParameterIds::top, 0.1f, "-8dB"},
        {ParameterIds::input, 0.1f, "-4.8dB"},
        {ParameterIds::comp, 0.59f, "58 %"},
        {ParameterIds::unison, 1.0f, "100 %"},
        {ParameterIds::deess, 0.0f, "0 %"},
        {ParameterIds::pitchFollow, 0.0f, "3ms"},
        {ParameterIds::pitchFollow, 1.0f, "80ms"},
        {ParameterIds::pitchFollow, 0.3f, "26ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textFor(c.id, c.value), juce::String(c.text)) << c.id << " at " << c.value;
}

TEST(EditorReadouts, DefaultsReadLeftToRightAndEachTextEndsFivePixelsRightOfItsFader)
{
    KestruneAudioProcessor processor(false);
    const char* expectedTexts[] = {"0 %", "0 %", "0dB", "26ms", "50 %", "0dB", "0dB"};
    const int faderLefts[] = {65, 158, 251, 345, 438, 531, 624};

    const auto& readouts = valueReadouts();
    for (size_t i = 0; i < readouts.size(); ++i)
    {
        const auto& readout = readouts[i];
        EXPECT_EQ(readout.text(rawValue(processor, readout.parameterId)), juce::String(expectedTexts[i]))
            << readout.parameterId;
        EXPECT_EQ(readout.boxX + readout.boxWidth, faderLefts[i] + 45 + 5) << readout.parameterId;
    }
}

using EditorReadoutPixels = EditorFixture;

TEST_F(EditorReadoutPixels, TextIsDrawnRightAlignedInItsBox)
{
    const Pixels background(artwork(KestruneArt::temp1_png, KestruneArt::temp1_pngSize));
    const auto image = snapshotOf(*editor);
    const Pixels snapshot(image);

    for (const auto& readout : valueReadouts())
    {
        // The 18-pixel text overhangs the 10-pixel box around its centre line y = 420.
        const juce::Rectangle<int> area(readout.boxX, 405, readout.boxWidth, 30);
        ASSERT_EQ(countPixels(background, area, isBrightText), 0) << "the read-out window is dark";
        EXPECT_GT(countPixels(snapshot, area, isBrightText), 10) << readout.parameterId;

        int rightmost = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isBrightText(snapshot, x, y))
                    rightmost = std::max(rightmost, x);
        EXPECT_GE(rightmost, area.getRight() - 4) << readout.parameterId << " is right-aligned";
    }
    keepSnapshotIfFailed(image, "readouts");
}

//==============================================================================
class EditorFootswitch : public EditorFixture
{
protected:
    // Pixels where the "on" picture is opaque and differs from the background's "off" switch.
    void SetUp() override
    {
        EditorFixture::SetUp();
        const Pixels on(artwork(KestruneArt::temp8_png, KestruneArt::temp8_pngSize));
        const Pixels off(artwork(KestruneArt::temp1_png, KestruneArt::temp1_pngSize));
        for (int y = 0; y < on.height; ++y)
            for (int x = 0; x < on.width; ++x)
                if (on.alpha(x, y) == 255 && on.at(x, y) != off.at(65 + x, 29 + y))
                    differing.push_back({x, y, on.at(x, y), off.at(65 + x, 29 + y)});
        ASSERT_GT(differing.size(), 50u);
    }

    bool showsOn(const Pixels& snapshot) const
    {
        for (const auto& d : differing)
            if (snapshot.at(65 + d.x, 29 + d.y) != d.on)
                return false;
        return true;
    }

    bool showsOff(const Pixels& snapshot) const
    {
        for (const auto& d : differing)
            if (snapshot.at(65 + d.x, 29 + d.y) != d.off)
                return false;
        return true;
    }

    void expectPicture(bool on, const std::string& label)
    {
        const auto image = snapshotOf(*editor);
        const Pixels snapshot(image);
        EXPECT_EQ(showsOn(snapshot), on) << label;
        EXPECT_EQ(showsOff(snapshot), !on) << label;
        keepSnapshotIfFailed(image, label);
    }

    struct Difference
    {
        int x, y;
        juce::uint32 on, off;
    };
    std::vector<Difference> differing;
};

TEST_F(EditorFootswitch, PictureFollowsTheParameterWhateverChangesIt)
{
    expectPicture(true, "default is on");

    setParameter(*processor, ParameterIds::enable, 0.0f);
    expectPicture(false, "automation off");
    setParameter(*processor, ParameterIds::enable, 1.0f);
    expectPicture(true, "automation on");

    // A restored project.
    setParameter(*processor, ParameterIds::enable, 0.0f);
    const auto offState = saveState(*processor);
    setParameter(*processor, ParameterIds::enable, 1.0f);
    processor->setStateInformation(offState.getData(), static_cast<int>(offState.getSize()));
    ASSERT_EQ(rawValue(*processor, ParameterIds::enable), 0.0f);
    expectPicture(false, "restored off");

    // The footswitch button itself, through its attachment.
    button(enableChild).setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(rawValue(*processor, ParameterIds::enable), 1.0f);
    expectPicture(true, "clicked on");
}

//==============================================================================
using EditorStatus = EditorFixture;

namespace
{
// Columns [first, last] that hold warning-red pixels in rows [top, bottom), or {-1, -1}.
std::pair<int, int> redColumns(const Pixels& image, int top, int bottom, int width)
{
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
        for (int y = top; y < bottom; ++y)
            if (isWarningRed(image, x, y))
            {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}
} // namespace

// The advice must show whole with whatever font the system picks: the box keeps its right edge
// and grows to the left as far as the text needs. The sentence's own width is measured by
// drawing it alone, without a box, so an ellipsis in the window shows as a shorter red run.
TEST_F(EditorStatus, DropoutAdviceShowsWhole)
{
    const juce::String text = KestruneAudioProcessorEditor::dropoutWarningText;
    EXPECT_EQ(text, "DROP OUT: Set a larger buffer size.");

    for (const float stretch : {0.5f, 1.0f, 1.3f})
    {
        SCOPED_TRACE(testing::Message() << "font stretched by " << stretch);
        const auto font = juce_compat::font(20.0f, juce::Font::plain).withHorizontalScale(stretch);
        const auto box = KestruneAudioProcessorEditor::dropoutWarningBox(font);
        EXPECT_FLOAT_EQ(box.getRight(), 455.0f);
        EXPECT_FLOAT_EQ(box.getY(), 80.0f);
        EXPECT_FLOAT_EQ(box.getHeight(), 100.0f);
        EXPECT_GE(box.getWidth(), 300.0f);
        EXPECT_GE(box.getX(), 0.0f);

        juce::Image alone(juce::Image::ARGB, 1000, 60, true);
        {
            juce::Graphics g(alone);
            g.setFont(font);
            g.setColour(juce::Colour(0xffff0000));
            g.drawSingleLineText(text, 10, 40);
        }
        const auto [first, last] = redColumns(Pixels(alone), 0, 60, 1000);
        ASSERT_GE(first, 0);
        EXPECT_LE(static_cast<float>(last - first + 1), box.getWidth()) << "the sentence fits its box";
    }

    KESTRUNE_REQUIRE_DESKTOP();
    showOnDesktop();
    processor->overrunFlag = true;
    editor->timerCallback();
    const auto image = snapshotOf(*editor);

    juce::Image alone(juce::Image::ARGB, 1000, 60, true);
    {
        juce::Graphics g(alone);
        g.setFont(juce_compat::font(20.0f, juce::Font::plain));
        g.setColour(juce::Colour(0xffff0000));
        g.drawSingleLineText(text, 10, 40);
    }
    const auto [aloneFirst, aloneLast] = redColumns(Pixels(alone), 0, 60, 1000);
    const auto [first, last] = redColumns(Pixels(image), 80, 180, 736);
    ASSERT_GE(first, 0);
    EXPECT_LE(last, 455);
    EXPECT_NEAR(last - first, aloneLast - aloneFirst, 2) << "the whole sentence, no ellipsis";
    keepSnapshotIfFailed(image, "dropout-advice");
}

TEST_F(EditorStatus, HiddenEditorNeitherPollsNorChanges)
{
    processor->updateAvailable = true;
    processor->overrunFlag = true;
    processor->deessGainReductionDb = 6.0;
    processor->compGainReductionDb = 6.0;

    ASSERT_FALSE(editor->isShowing());
    editor->timerCallback();

    EXPECT_FALSE(button(notificationChild).isVisible());
    for (auto child : {deessChild, compChild})
    {
        EXPECT_FALSE(slider(child).getProperties().contains("gr"));
        EXPECT_FALSE(slider(child).getProperties().contains("enable"));
    }

    const auto image = snapshotOf(*editor);
    EXPECT_EQ(countPixels(Pixels(image), warningArea, isWarningRed), 0);
    keepSnapshotIfFailed(image, "hidden");
}

TEST_F(EditorStatus, ShowingEditorCopiesTheProcessorValuesOnEachTick)
{
    KESTRUNE_REQUIRE_DESKTOP();
    showOnDesktop();
    ASSERT_TRUE(editor->isShowing());

    const Pixels background(artwork(KestruneArt::temp1_png, KestruneArt::temp1_pngSize));
    ASSERT_EQ(countPixels(background, warningArea, isWarningRed), 0);
    const Pixels unlitDeess(artwork(KestruneArt::temp4_png, KestruneArt::temp4_pngSize));
    const Pixels litDeess(artwork(KestruneArt::temp5_png, KestruneArt::temp5_pngSize));
    const Pixels unlitComp(artwork(KestruneArt::temp2_png, KestruneArt::temp2_pngSize));
    const Pixels litComp(artwork(KestruneArt::temp3_png, KestruneArt::temp3_pngSize));

    // Late processing, a newer version and a working de-esser.
    processor->overrunFlag = true;
    processor->updateAvailable = true;
    processor->deessGainReductionDb = 3.0;
    processor->compGainReductionDb = 0.05;
    editor->timerCallback();
    {
        const auto image = snapshotOf(*editor);
        const Pixels snapshot(image);
        EXPECT_GT(countPixels(snapshot, warningArea, isWarningRed), 100) << "warning drawn";
        EXPECT_TRUE(button(notificationChild).isVisible());
        EXPECT_EQ(snapshot.at(427 + 12, 20 + 8), 0xffffffffu) << "notification mark";
        EXPECT_EQ(snapshot.at(427 + 4, 20 + 12), 0xffff0000u) << "notification disc";
        EXPECT_TRUE(lampShows(snapshot, 65, 121, litDeess));
        EXPECT_TRUE(lampShows(snapshot, 158, 121, unlitComp)) << "0.05 dB is below the lamp threshold";
        EXPECT_DOUBLE_EQ(static_cast<double>(slider(deessChild).getProperties()["gr"]), 3.0);
        EXPECT_DOUBLE_EQ(static_cast<double>(slider(compChild).getProperties()["enable"]), 1.0);
        keepSnapshotIfFailed(image, "all-status");
    }

    // Switched off, caught up: the lamps go dark while the meter still reads.
    setParameter(*processor, ParameterIds::enable, 0.0f);
    processor->overrunFlag = false;
    processor->updateAvailable = false;
    editor->timerCallback();
    {
        const auto image = snapshotOf(*editor);
        const Pixels snapshot(image);
        EXPECT_EQ(countPixels(snapshot, warningArea, isWarningRed), 0) << "warning gone one tick later";
        EXPECT_FALSE(button(notificationChild).isVisible());
        EXPECT_TRUE(lampShows(snapshot, 65, 121, unlitDeess));
        EXPECT_TRUE(lampShows(snapshot, 158, 121, unlitComp));
        keepSnapshotIfFailed(image, "cleared");
    }

    // Hidden again: the flag is set but nothing changes until the window shows.
    editor->setVisible(false);
    processor->overrunFlag = true;
    processor->updateAvailable = true;
    editor->timerCallback();
    EXPECT_FALSE(button(notificationChild).isVisible());
    EXPECT_EQ(countPixels(Pixels(snapshotOf(*editor)), warningArea, isWarningRed), 0);

    editor->setVisible(true);
    editor->timerCallback();
    EXPECT_TRUE(button(notificationChild).isVisible()) << "catches up on the first tick when shown";
    EXPECT_GT(countPixels(Pixels(snapshotOf(*editor)), warningArea, isWarningRed), 100);
}

//==============================================================================
// The window repaints what changed and nothing else. Each case starts from the defaults, sets
// its starting state and lets a tick catch up; then it changes one thing and runs one tick.
// Every area asked for must lie within the part that changed, and painting only those areas
// over the picture from before, as the window system does, must give the whole new picture.
class EditorRepaints : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        recorder = &RepaintRecorder::installOn(*editor);
    }

    void restoreDefaults()
    {
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost(parameter->getDefaultValue());
        processor->deessGainReductionDb = 0.0;
        processor->compGainReductionDb = 0.0;
        processor->overrunFlag = false;
        processor->updateAvailable = false;
    }

    RepaintRecorder* recorder = nullptr;
};

namespace
{
// The parts of the window as the artwork has them, independent of the editor's own tables.
const juce::Rectangle<int> footswitchArea(65, 29, 44, 59);
const juce::Rectangle<int> notificationArea(427, 20, 24, 24);
// The warning keeps its right edge at 455 and grows to the left as far as its text needs.
const juce::Rectangle<int> warningReach(0, 80, 456, 100);

// Where a lit cap's picture differs from the dark one: the lamp and its glow.
juce::Rectangle<int> lampOnCap(const Pixels& lit, const Pixels& dark)
{
    juce::Rectangle<int> area;
    for (int y = 0; y < lit.height; ++y)
        for (int x = 0; x < lit.width; ++x)
            if (lit.at(x, y) != dark.at(x, y))
                area = area.getUnion({x, y, 1, 1});
    return area;
}

// The lamps of the de-esser and the compressor faders, whose caps' top edges stand capTop
// below the fader's top.
juce::Rectangle<int> deessLamp(int capTop)
{
    static const auto onCap = lampOnCap(Pixels(artwork(KestruneArt::temp5_png, KestruneArt::temp5_pngSize)),
                                        Pixels(artwork(KestruneArt::temp4_png, KestruneArt::temp4_pngSize)));
    return onCap.translated(65, faderTop + capTop);
}

juce::Rectangle<int> compLamp(int capTop)
{
    static const auto onCap = lampOnCap(Pixels(artwork(KestruneArt::temp3_png, KestruneArt::temp3_pngSize)),
                                        Pixels(artwork(KestruneArt::temp2_png, KestruneArt::temp2_pngSize)));
    return onCap.translated(158, faderTop + capTop);
}

// A fader and its read-out, whose 18-pixel text overhangs its box.
juce::RectangleList<int> faderAndReadout(const FaderCase& fader)
{
    juce::RectangleList<int> area(juce::Rectangle<int>(fader.x, faderTop, 45, faderHeight));
    for (const auto& readout : valueReadouts())
        if (juce::String(readout.parameterId) == fader.parameterId)
            area.add(juce::Rectangle<int>(readout.boxX - 2, 405, readout.boxWidth + 4, 30));
    return area;
}

using ProcessorChange = std::function<void(KestruneAudioProcessor&)>;

struct RepaintCase
{
    std::string name;
    ProcessorChange before;
    ProcessorChange change;
    juce::RectangleList<int> changedPart; // empty: the picture stays and nothing is repainted
};

ProcessorChange setting(const char* parameterId, float value)
{
    return [parameterId, value](KestruneAudioProcessor& p) { setParameter(p, parameterId, value); };
}

ProcessorChange meters(double deessDb, double compDb)
{
    return [deessDb, compDb](KestruneAudioProcessor& p)
    {
        p.deessGainReductionDb = deessDb;
        p.compGainReductionDb = compDb;
    };
}

ProcessorChange then(ProcessorChange first, ProcessorChange second)
{
    return [first, second](KestruneAudioProcessor& p)
    {
        first(p);
        second(p);
    };
}

std::vector<RepaintCase> repaintCases()
{
    const ProcessorChange nothing = [](KestruneAudioProcessor&) {};
    const ProcessorChange overrun = [](KestruneAudioProcessor& p) { p.overrunFlag = true; };
    const ProcessorChange caughtUp = [](KestruneAudioProcessor& p) { p.overrunFlag = false; };
    const ProcessorChange update = [](KestruneAudioProcessor& p) { p.updateAvailable = true; };
    const ProcessorChange noUpdate = [](KestruneAudioProcessor& p) { p.updateAvailable = false; };

    juce::RectangleList<int> switchAndLamps(footswitchArea);
    switchAndLamps.add(deessLamp(121));
    switchAndLamps.add(compLamp(121));

    // Cap tops for fader values as CapTopEdgeFollowsTheValue measures them.
    std::vector<RepaintCase> cases = {
        {"nothing changes", nothing, nothing, {}},
        {"meters move below the lamp threshold", nothing, meters(0.05, 0.09), {}},
        {"a lit lamp's meter moves", meters(3.0, 0.0), meters(9.0, 0.0), {}},
        {"the meters move while switched off", setting(ParameterIds::enable, 0.0f), meters(6.0, 6.0), {}},
        {"the de-esser lamp lights", nothing, meters(3.0, 0.0), deessLamp(121)},
        {"the compressor lamp goes dark", meters(0.0, 3.0), meters(0.0, 0.0), compLamp(121)},
        {"a lamp lights on a fader at the top", setting(ParameterIds::deess, 1.0f), meters(3.0, 0.0),
         deessLamp(-3)},
        {"a lamp lights on a fader at three quarters", setting(ParameterIds::comp, 0.75f), meters(0.0, 3.0),
         compLamp(27)},
        {"a lamp goes dark on a fader at a quarter",
         then(setting(ParameterIds::comp, 0.25f), meters(0.0, 3.0)), meters(0.0, 0.05), compLamp(90)},
        {"switching off darkens the switch and both lamps", meters(3.0, 3.0),
         setting(ParameterIds::enable, 0.0f), switchAndLamps},
        {"switching on", setting(ParameterIds::enable, 0.0f), setting(ParameterIds::enable, 1.0f),
         footswitchArea},
        {"the drop-out warning appears", nothing, overrun, warningReach},
        {"the drop-out warning goes", overrun, caughtUp, warningReach},
        {"the update disc appears", nothing, update, notificationArea},
        {"the update disc goes", update, noUpdate, notificationArea},
        // The fader repaints itself whole, its lit lamp with it.
        {"a fader with a lit lamp moves", meters(3.0, 0.0), setting(ParameterIds::deess, 0.6f),
         faderAndReadout(faderCases[0])},
    };
    for (const auto& fader : faderCases)
        cases.push_back({std::string(fader.name) + " fader moves", nothing, setting(fader.parameterId, 0.8f),
                         faderAndReadout(fader)});
    return cases;
}

// How many pixels differ between two pictures of the same size, and the first that does.
std::pair<int, juce::Point<int>> pixelsDiffering(const Pixels& a, const Pixels& b)
{
    int count = 0;
    juce::Point<int> first(-1, -1);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y))
            {
                if (count++ == 0)
                    first = {x, y};
            }
    return {count, first};
}
} // namespace

TEST_F(EditorRepaints, OnlyWhatChangedIsRepaintedAndThatIsEnough)
{
    KESTRUNE_REQUIRE_DESKTOP();
    showOnDesktop();

    for (const auto& c : repaintCases())
    {
        SCOPED_TRACE(c.name);
        restoreDefaults();
        c.before(*processor);
        editor->timerCallback();
        juce::Image picture = snapshotOf(*editor);
        const Pixels before(picture);

        recorder->areas.clear();
        c.change(*processor);
        editor->timerCallback();
        const auto requested = recorder->areas;

        for (const auto& area : requested)
            EXPECT_TRUE(c.changedPart.containsRectangle(area)) << "repaints " << area.toString();
        EXPECT_EQ(requested.empty(), c.changedPart.isEmpty());

        for (const auto& area : requested)
        {
            juce::Graphics g(picture);
            g.reduceClipRegion(area);
            editor->paintEntireComponent(g, true);
        }
        const auto whole = snapshotOf(*editor);
        const Pixels after(whole);
        const auto [changed, firstChanged] = pixelsDiffering(before, after);
        EXPECT_EQ(changed > 0, !c.changedPart.isEmpty()) << "the change shows, or nothing does";
        const auto [stale, firstStale] = pixelsDiffering(Pixels(picture), after);
        EXPECT_EQ(stale, 0) << "first stale pixel at " << firstStale.toString();
        keepSnapshotIfFailed(picture, c.name + "-repainted");
        keepSnapshotIfFailed(whole, c.name + "-whole");
    }
}

//==============================================================================
class EditorFaderMouse : public EditorFixture
{
protected:
    juce::MouseEvent eventAt(juce::Slider& s, juce::Point<float> position, juce::Point<float> downPosition,
                             juce::ModifierKeys modifiers, int clicks, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(
            juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY, &s, &s, now, downPosition, now, clicks, dragged);
    }

    void click(juce::Slider& s, juce::Point<float> at, juce::ModifierKeys modifiers = {})
    {
        const auto mods = modifiers.withFlags(juce::ModifierKeys::leftButtonModifier);
        s.mouseDown(eventAt(s, at, at, mods, 1, false));
        s.mouseUp(eventAt(s, at, at, modifiers, 1, false));
    }
};

TEST_F(EditorFaderMouse, DoubleClickAndAltClickResetToTheDefault)
{
    for (const auto& fader : faderCases)
    {
        auto& s = slider(static_cast<Child>(fader.child));
        const juce::Point<float> middle(22.0f, 100.0f);

        setParameter(*processor, fader.parameterId, 0.9f);
        s.mouseDoubleClick(eventAt(s, middle, middle, juce::ModifierKeys::leftButtonModifier, 2, false));
        EXPECT_FLOAT_EQ(rawValue(*processor, fader.parameterId), fader.defaultValue)
            << fader.name << " double-click";

        setParameter(*processor, fader.parameterId, 0.9f);
        click(s, middle, juce::ModifierKeys(juce::ModifierKeys::altModifier));
        EXPECT_FLOAT_EQ(rawValue(*processor, fader.parameterId), fader.defaultValue)
            << fader.name << " alt-click";
    }
}

TEST_F(EditorFaderMouse, ClickDoesNotMoveAndDragMovesOneRangePer300Pixels)
{
    auto& s = slider(topChild);
    setParameter(*processor, ParameterIds::top, 0.5f);

    // Clicks far from the cap, at both ends of the track.
    for (float y : {14.0f, 196.0f})
    {
        click(s, {22.0f, y});
        EXPECT_FLOAT_EQ(rawValue(*processor, ParameterIds::top), 0.5f) << "click at y " << y;
    }

    // A 30-pixel drag upwards from anywhere adds a tenth of the range.
    const juce::Point<float> start(22.0f, 180.0f);
    const juce::Point<float> end(22.0f, 150.0f);
    s.mouseDown(eventAt(s, start, start, juce::ModifierKeys::leftButtonModifier, 1, false));
    s.mouseDrag(eventAt(s, end, start, juce::ModifierKeys::leftButtonModifier, 1, true));
    s.mouseUp(eventAt(s, end, start, {}, 1, true));
    EXPECT_NEAR(rawValue(*processor, ParameterIds::top), 0.6f, 0.0011f);
}

//==============================================================================
// Pictures of the window for people to look at (docs/editor.png comes from here). Run with
// --gtest_also_run_disabled_tests; KESTRUNE_SNAPSHOT_DIR picks the folder.
using EditorPictures = EditorFixture;

TEST_F(EditorPictures, DISABLED_SaveDefaultAndBusyWindows)
{
    KESTRUNE_REQUIRE_DESKTOP();
    const char* folderName = std::getenv("KESTRUNE_SNAPSHOT_DIR");
    const auto folder = folderName != nullptr ? juce::File(juce::String(folderName))
                                              : juce::File(juce::String(::testing::TempDir()));
    ASSERT_TRUE(folder.createDirectory());

    const auto save = [&folder](const juce::Image& image, const char* name)
    {
        const auto file = folder.getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat png;
        ASSERT_TRUE(stream.openedOk() && png.writeImageToStream(image, stream));
        std::cout << "saved " << file.getFullPathName() << std::endl;
    };

    save(snapshotOf(*editor), "editor.png");

    showOnDesktop();
    const float values[] = {0.8f, 0.35f, 1.0f, 0.0f, 0.65f, 0.25f, 0.9f};
    int i = 0;
    for (const auto& fader : faderCases)
        setParameter(*processor, fader.parameterId, values[i++]);
    processor->deessGainReductionDb = 4.0;
    processor->compGainReductionDb = 2.0;
    processor->overrunFlag = true;
    processor->updateAvailable = true;
    editor->timerCallback();
    save(snapshotOf(*editor), "editor-busy.png");
}
