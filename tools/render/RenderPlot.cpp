#include "RenderPlot.h"

#include "JuceCompat.h"
#include "PathText.h"
#include "PendingFile.h"
#include "RenderFailure.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <mutex>

namespace
{
// Light theme: the picture also goes into documentation pages with either background.
namespace Palette
{
const juce::Colour background{0xffffffff};
const juce::Colour panel{0xfff5f6f8};
const juce::Colour grid{0xffdfe2e8};
const juce::Colour gridStrong{0xffc3c8d1};
const juce::Colour axisText{0xff4d5466};
const juce::Colour titleText{0xff1c2030};
const juce::Colour input{0xff3b6fb6};
const juce::Colour output{0xffe07b39};
const juce::Colour deesser{0xff8e44ad};
const juce::Colour compressor{0xff139a7f};
const juce::Colour pitch{0xff243447};
const juce::Colour note{0xffe2483d};
const juce::Colour clipped{0xffc8102e};
} // namespace Palette

// Vertical layout, top to bottom. Every panel has a title band above its box and tick labels
// below; the last panel of each kind of horizontal axis also names that axis.
constexpr int headerHeight = 104;
constexpr int titleBand = 30;
constexpr int tickBand = 24;
constexpr int axisLabelBand = 22;
constexpr int panelGap = 14;
constexpr int waveformHeight = 160;
constexpr int reductionHeight = 180;
constexpr int pitchHeight = 230;
constexpr int spectrumHeight = 300;

constexpr float titleFontSize = 27.0f;
constexpr float panelTitleFontSize = 18.0f;
constexpr float textFontSize = 15.0f;
constexpr float tickFontSize = 13.5f;
constexpr float minimumLabelSpacing = 17.0f;

constexpr double spectrumLowHz = 20.0;
constexpr double spectrumHighHz = 20000.0;
constexpr double spectrumRangeDb = 90.0;

// Drawing shares the framework's glyph caches between threads; one picture at a time keeps
// parallel renders from contending on them.
std::mutex drawingMutex;

juce::Font font(float size, bool bold = false)
{
    return juce_compat::font(size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::String formatDb(double db, int decimals = 1)
{
    return std::isfinite(db) ? juce::String(db, decimals) : juce::String("-inf");
}

juce::String noteName(int midiNote)
{
    return juce::MidiMessage::getMidiNoteName(midiNote, true, true, 4);
}

double noteFromHz(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

double hzFromNote(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `ticks` parts.
double niceStep(double range, int ticks)
{
    const double raw = range / std::max(1, ticks);
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (raw <= factor * decade)
            return factor * decade;
    return 10.0 * decade;
}

juce::String formatTick(double value, double step)
{
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return juce::String(value, decimals);
}

struct LegendItem
{
    juce::Colour colour;
    juce::String text;
};

void drawPanel(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& title,
               const std::vector<LegendItem>& legend)
{
    g.setColour(Palette::panel);
    g.fillRect(box);

    g.setColour(Palette::titleText);
    g.setFont(font(panelTitleFontSize, true));
    g.drawText(title,
               juce::Rectangle<float>(box.getX(), box.getY() - titleBand, box.getWidth(), titleBand - 6),
               juce::Justification::bottomLeft);

    // Legend entries right-aligned on the title line: a short thick line, then the text.
    g.setFont(font(textFontSize));
    float right = box.getRight();
    for (auto it = legend.rbegin(); it != legend.rend(); ++it)
    {
        const float textWidth = juce_compat::stringWidth(g.getCurrentFont(), it->text) + 4.0f;
        const juce::Rectangle<float> textArea(right - textWidth, box.getY() - titleBand, textWidth,
                                              titleBand - 6);
        g.setColour(Palette::axisText);
        g.drawText(it->text, textArea, juce::Justification::bottomRight);
        g.setColour(it->colour);
        g.fillRoundedRectangle(textArea.getX() - 26.0f, textArea.getBottom() - 11.0f, 20.0f, 5.0f, 2.0f);
        right = textArea.getX() - 44.0f;
    }
}

void drawFrame(juce::Graphics& g, juce::Rectangle<float> box)
{
    g.setColour(Palette::gridStrong);
    g.drawRect(box, 1.0f);
}

void drawVerticalLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box)
{
    juce::Graphics::ScopedSaveState state(g);
    const float x = 20.0f;
    const float y = box.getCentreY();
    g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, x, y));
    g.setColour(Palette::axisText);
    g.setFont(font(textFontSize));
    g.drawText(text, juce::Rectangle<float>(x - 150.0f, y - 10.0f, 300.0f, 20.0f),
               juce::Justification::centred);
}

void drawYTick(juce::Graphics& g, juce::Rectangle<float> box, float y, const juce::String& label, bool strong)
{
    g.setColour(strong ? Palette::gridStrong : Palette::grid);
    g.drawHorizontalLine(juce::roundToInt(y), box.getX(), box.getRight());
    g.setColour(Palette::axisText);
    g.setFont(font(tickFontSize));
    g.drawText(label, juce::Rectangle<float>(box.getX() - 84.0f, y - 9.0f, 78.0f, 18.0f),
               juce::Justification::centredRight);
}

void drawXTick(juce::Graphics& g, juce::Rectangle<float> box, float x, const juce::String& label)
{
    g.setColour(Palette::grid);
    g.drawVerticalLine(juce::roundToInt(x), box.getY(), box.getBottom());
    g.setColour(Palette::axisText);
    g.setFont(font(tickFontSize));
    g.drawText(label, juce::Rectangle<float>(x - 40.0f, box.getBottom() + 4.0f, 80.0f, 18.0f),
               juce::Justification::centredTop);
}

void drawAxisName(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& name)
{
    g.setColour(Palette::axisText);
    g.setFont(font(textFontSize));
    g.drawText(
        name,
        juce::Rectangle<float>(box.getX(), box.getBottom() + tickBand, box.getWidth(), axisLabelBand - 2),
        juce::Justification::centred);
}

// Shared horizontal axis of the time panels.
struct TimeAxis
{
    double durationSeconds;
    juce::Rectangle<float> box;

    float x(double seconds) const
    {
        return box.getX() + static_cast<float>(seconds / durationSeconds) * box.getWidth();
    }

    // Files under a second are labelled in milliseconds, so ticks never need many decimals.
    bool inMilliseconds() const { return durationSeconds < 1.0; }
    juce::String name() const { return inMilliseconds() ? "time (ms)" : "time (s)"; }

    void draw(juce::Graphics& g) const
    {
        const double unit = inMilliseconds() ? 1000.0 : 1.0;
        const double step = niceStep(durationSeconds * unit, 12);
        for (double t = 0.0; t <= durationSeconds * unit + step * 1e-6; t += step)
            drawXTick(g, box, x(t / unit), formatTick(t, step));
    }
};

void drawWaveform(juce::Graphics& g, juce::Rectangle<float> box, const TimeAxis& axis,
                  const SignalAnalysis& signal, float fullScale, juce::Colour colour)
{
    const double step = fullScale > 1.0f ? niceStep(fullScale, 2) : 0.5;
    for (double a = -std::floor(fullScale / step) * step; a <= fullScale + 1e-9; a += step)
    {
        const float y = box.getCentreY() - static_cast<float>(a / fullScale) * box.getHeight() * 0.5f;
        drawYTick(g, box, y, formatTick(a, step), std::abs(a) < 1e-9);
    }
    axis.draw(g);

    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(box.toNearestInt());
    g.setColour(colour);
    const float half = box.getHeight() * 0.5f;
    for (size_t i = 0; i < signal.envelopeMin.size(); ++i)
    {
        const float low = signal.envelopeMin[i];
        const float high = signal.envelopeMax[i];
        if (high < low)
            continue;
        const float top = box.getCentreY() - high / fullScale * half;
        const float bottom = box.getCentreY() - low / fullScale * half;
        g.fillRect(box.getX() + static_cast<float>(i), top, 1.0f, std::max(1.0f, bottom - top));
    }
}

// The full-scale lines of a waveform and, where an integer format clipped it, the clipped
// stretches: shaded over the panel's height, with the part beyond full scale drawn in red.
void drawFullScale(juce::Graphics& g, juce::Rectangle<float> box, const SignalAnalysis& signal,
                   float fullScale, bool clipped)
{
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(box.toNearestInt());
    const float half = box.getHeight() * 0.5f;
    const float top = box.getCentreY() - half / fullScale;
    const float bottom = box.getCentreY() + half / fullScale;

    if (clipped)
        for (size_t i = 0; i < signal.envelopeMin.size(); ++i)
        {
            const float low = signal.envelopeMin[i];
            const float high = signal.envelopeMax[i];
            if (high < low || (high <= 1.0f && low >= -1.0f))
                continue;
            const float x = box.getX() + static_cast<float>(i);
            g.setColour(Palette::clipped.withAlpha(0.16f));
            g.fillRect(x, box.getY(), 1.0f, box.getHeight());
            g.setColour(Palette::clipped);
            if (high > 1.0f)
                g.fillRect(x, box.getCentreY() - high / fullScale * half, 1.0f,
                           std::max(1.0f, (high - 1.0f) / fullScale * half));
            if (low < -1.0f)
                g.fillRect(x, bottom, 1.0f, std::max(1.0f, (-1.0f - low) / fullScale * half));
        }

    const float dashes[] = {6.0f, 4.0f};
    g.setColour(Palette::clipped.withAlpha(0.8f));
    for (const float y : {top, bottom})
        g.drawDashedLine(juce::Line<float>(box.getX(), y, box.getRight(), y), dashes, 2, 1.2f);
}

void drawReduction(juce::Graphics& g, juce::Rectangle<float> box, const TimeAxis& axis,
                   const MeterTrace& meters)
{
    // Reduction reads downwards from 0 dB at the top, like the pedal's meters.
    const double peak = std::max(meters.maxDeessReductionDb, meters.maxCompReductionDb);
    const double step = niceStep(std::max(3.0, peak * 1.15), 4);
    const double range = std::max(3.0, std::ceil(peak * 1.15 / step) * step);
    const auto y = [&](double db) { return box.getY() + static_cast<float>(db / range) * box.getHeight(); };
    for (double db = 0.0; db <= range + 1e-9; db += step)
    {
        const bool top = db < 1e-9; // the 0 dB line: strong, and no minus sign
        drawYTick(g, box, y(db), formatTick(top ? 0.0 : -db, step), top);
    }
    axis.draw(g);

    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(box.toNearestInt());
    const auto series = [&](auto value, juce::Colour colour)
    {
        if (meters.points.empty())
            return;
        juce::Path line;
        for (size_t i = 0; i < meters.points.size(); ++i)
        {
            const auto& p = meters.points[i];
            const juce::Point<float> at(axis.x(p.timeSeconds), y(value(p)));
            i == 0 ? line.startNewSubPath(at) : line.lineTo(at);
        }
        juce::Path area(line);
        area.lineTo(axis.x(meters.points.back().timeSeconds), box.getY());
        area.lineTo(axis.x(meters.points.front().timeSeconds), box.getY());
        area.closeSubPath();
        g.setColour(colour.withAlpha(0.14f));
        g.fillPath(area);
        g.setColour(colour);
        g.strokePath(line, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved));
    };
    series([](const MeterPoint& p) { return static_cast<double>(p.compReductionDb); }, Palette::compressor);
    series([](const MeterPoint& p) { return static_cast<double>(p.deessReductionDb); }, Palette::deesser);
}

enum class LabelPass
{
    cs,
    naturals,
    all
};

void drawPitch(juce::Graphics& g, juce::Rectangle<float> box, const TimeAxis& axis, const MeterTrace& meters)
{
    // Note range: what was followed and sung to, two semitones of air, at least an octave.
    double low = 48.0, high = 72.0;
    const bool anyPitch = meters.lowestPitchHz.has_value();
    if (anyPitch)
    {
        low = std::floor(noteFromHz(*meters.lowestPitchHz)) - 2.0;
        high = std::ceil(noteFromHz(*meters.highestPitchHz)) + 2.0;
        if (!meters.doubleNotes.empty())
        {
            low = std::min(low, *meters.doubleNotes.begin() - 2.0);
            high = std::max(high, *meters.doubleNotes.rbegin() + 2.0);
        }
        if (high - low < 12.0)
        {
            const double widen = std::ceil((12.0 - (high - low)) / 2.0);
            low -= widen;
            high += widen;
        }
    }
    const auto y = [&](double note)
    { return box.getBottom() - static_cast<float>((note - low) / (high - low)) * box.getHeight(); };

    // Grid on semitones. Names go where they fit: the Cs first, then the other natural notes,
    // then the sharps, each only if it keeps clear of the names already placed.
    const int lowNote = static_cast<int>(low);
    const int highNote = static_cast<int>(high);
    std::vector<float> labelled;
    const auto place = [&](int note)
    {
        const float at = y(note);
        for (const float other : labelled)
            if (std::abs(other - at) < minimumLabelSpacing)
                return;
        labelled.push_back(at);
        drawYTick(g, box, at, noteName(note) + "  " + juce::String(juce::roundToInt(hzFromNote(note))),
                  note % 12 == 0);
    };
    for (int note = lowNote; note <= highNote; ++note)
    {
        g.setColour(Palette::grid.withAlpha(0.6f));
        g.drawHorizontalLine(juce::roundToInt(y(note)), box.getX(), box.getRight());
    }
    for (const auto pass : {LabelPass::cs, LabelPass::naturals, LabelPass::all})
        for (int note = lowNote; note <= highNote; ++note)
            if (pass == LabelPass::all || (pass == LabelPass::cs && note % 12 == 0) ||
                (pass == LabelPass::naturals && !juce::MidiMessage::isMidiNoteBlack(note)))
                place(note);
    axis.draw(g);

    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(box.toNearestInt());
    if (!anyPitch)
    {
        g.setColour(Palette::axisText);
        g.setFont(font(textFontSize));
        g.drawText("no pitch followed", box, juce::Justification::centred);
        return;
    }

    // The double's note: a bar per interval in which it sounded.
    g.setColour(Palette::note.withAlpha(0.55f));
    const auto& points = meters.points;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (points[i].doubleNote < 0)
            continue;
        const float x0 = axis.x(points[i].timeSeconds);
        const float x1 = i + 1 < points.size() ? axis.x(points[i + 1].timeSeconds) : x0 + 1.0f;
        g.fillRect(x0, y(points[i].doubleNote) - 3.0f, std::max(1.0f, x1 - x0), 6.0f);
    }

    // The followed pitch, broken where there was none.
    juce::Path line;
    bool drawing = false;
    for (const auto& p : points)
    {
        if (p.followedPitchHz <= 0.0f)
        {
            drawing = false;
            continue;
        }
        const juce::Point<float> at(axis.x(p.timeSeconds), y(noteFromHz(p.followedPitchHz)));
        drawing ? line.lineTo(at) : line.startNewSubPath(at);
        drawing = true;
    }
    g.setColour(Palette::pitch);
    g.strokePath(line, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved));
}

// The spectrum sampled for one pixel column: the mean power of the bins that fall into it, or at
// low frequencies, where a column is narrower than a bin, the level interpolated between bins.
float spectrumAt(const SignalAnalysis& signal, double lowHz, double highHz)
{
    const auto& db = signal.spectrumDb;
    const double binHz = signal.spectrumBinHz;
    const auto last = static_cast<double>(db.size() - 1);
    const double k0 = std::ceil(lowHz / binHz);
    const double k1 = std::min(last, std::floor(highHz / binHz));
    if (k1 >= k0)
    {
        double power = 0.0;
        for (auto k = static_cast<size_t>(k0); k <= static_cast<size_t>(k1); ++k)
            power += std::pow(10.0, db[k] / 10.0);
        return static_cast<float>(10.0 * std::log10(power / (k1 - k0 + 1.0)));
    }
    const double k = std::min(last, std::sqrt(lowHz * highHz) / binHz);
    const auto below = static_cast<size_t>(std::floor(k));
    const auto above = std::min(db.size() - 1, below + 1);
    const double fraction = k - std::floor(k);
    return static_cast<float>(db[below] * (1.0 - fraction) + db[above] * fraction);
}

void drawSpectra(juce::Graphics& g, juce::Rectangle<float> box, const SignalAnalysis& input,
                 const SignalAnalysis& output, double sampleRate)
{
    const double highHz = std::min(spectrumHighHz, sampleRate * 0.5);
    const double ratio = highHz / spectrumLowHz;
    const auto x = [&](double hz) {
        return box.getX() +
               static_cast<float>(std::log(hz / spectrumLowHz) / std::log(ratio)) * box.getWidth();
    };

    // Columns first, so the level range can follow the loudest column of either signal.
    const int columns = juce::roundToInt(box.getWidth());
    std::vector<float> inputDb(static_cast<size_t>(columns)), outputDb(static_cast<size_t>(columns));
    float loudest = -200.0f;
    for (int c = 0; c < columns; ++c)
    {
        const double f0 = spectrumLowHz * std::pow(ratio, static_cast<double>(c) / columns);
        const double f1 = spectrumLowHz * std::pow(ratio, static_cast<double>(c + 1) / columns);
        inputDb[static_cast<size_t>(c)] = spectrumAt(input, f0, f1);
        outputDb[static_cast<size_t>(c)] = spectrumAt(output, f0, f1);
        loudest = std::max({loudest, inputDb[static_cast<size_t>(c)], outputDb[static_cast<size_t>(c)]});
    }
    const double top = std::max(-100.0, std::ceil(loudest / 10.0) * 10.0);
    const double bottom = top - spectrumRangeDb;
    const auto y = [&](double db)
    { return box.getY() + static_cast<float>((top - db) / (top - bottom)) * box.getHeight(); };

    for (double db = top; db >= bottom - 1e-9; db -= 10.0)
        drawYTick(g, box, y(db), juce::String(juce::roundToInt(db)), false);
    for (const double hz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0})
        if (hz <= highHz)
            drawXTick(g, box, x(hz),
                      hz >= 1000.0 ? juce::String(juce::roundToInt(hz / 1000.0)) + "k"
                                   : juce::String(juce::roundToInt(hz)));

    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(box.toNearestInt());
    for (const auto* series : {&inputDb, &outputDb})
    {
        juce::Path line;
        for (int c = 0; c < columns; ++c)
        {
            const juce::Point<float> at(
                box.getX() + c + 0.5f,
                y(std::max(bottom - 10.0, static_cast<double>((*series)[static_cast<size_t>(c)]))));
            c == 0 ? line.startNewSubPath(at) : line.lineTo(at);
        }
        g.setColour(series == &inputDb ? Palette::input : Palette::output);
        g.strokePath(line, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved));
    }
}

juce::String formatDuration(double seconds)
{
    if (seconds < 60.0)
        return juce::String(seconds, 2) + " s";
    const int whole = static_cast<int>(seconds);
    return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2) + " min";
}

juce::String fileName(const std::filesystem::path& path, const char* stream)
{
    return path == "-" ? juce::String(stream) : PathText::display(path.filename().native());
}

void drawHeader(juce::Graphics& g, const RenderResult& result)
{
    const float left = static_cast<float>(RenderPlot::plotLeft);
    const float width = static_cast<float>(RenderPlot::width - RenderPlot::plotLeft - RenderPlot::plotRight);
    const juce::String arrow(juce::CharPointer_UTF8(" \xe2\x86\x92 "));
    const juce::String dot(juce::CharPointer_UTF8("  \xc2\xb7  "));

    g.setColour(Palette::titleText);
    g.setFont(font(titleFontSize, true));
    g.drawText("Kestrune render" + dot + (result.preset.isEmpty() ? juce::String() : result.preset + dot) +
                   fileName(result.input, "standard input"),
               juce::Rectangle<float>(left, 16, width, 34), juce::Justification::centredLeft);

    g.setColour(Palette::axisText);
    g.setFont(font(textFontSize));
    g.drawText(juce::String(result.sampleRate / 1000.0, 1) + " kHz" + dot +
                   (result.numChannels == 1 ? "mono" : "stereo") + dot +
                   formatDuration(static_cast<double>(result.numSamples) / result.sampleRate) + dot +
                   fileName(result.input, "stdin") + arrow + fileName(result.output, "stdout"),
               juce::Rectangle<float>(left, 52, width, 20), juce::Justification::centredLeft);

    juce::StringArray settings;
    for (const auto& key : result.parameters.getAllKeys())
        settings.add(key + " " + result.parameters[key]);
    g.drawText(settings.joinIntoString(dot), juce::Rectangle<float>(left, 74, width, 20),
               juce::Justification::centredLeft);
}

juce::String levelsText(const SignalAnalysis& signal, const std::optional<LoudnessFigures>& loudness)
{
    const juce::String dot(juce::CharPointer_UTF8(" \xc2\xb7 "));
    auto text = "peak " + formatDb(signal.getPeakDb()) + " dBFS" + dot + "RMS " +
                formatDb(signal.getRmsDb()) + " dBFS";
    if (loudness)
        text << dot << formatDb(loudness->integratedLufs) << " LUFS" << dot
             << formatDb(loudness->truePeakDbtp) << " dBTP";
    return text;
}
} // namespace

juce::Image RenderPlot::draw(const RenderResult& result)
{
    jassert(result.inputAnalysis && result.outputAnalysis && result.meters);
    const std::lock_guard<std::mutex> lock(drawingMutex);

    juce::Image image(juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(Palette::background);
    drawHeader(g, result);

    const auto& input = *result.inputAnalysis;
    const auto& output = *result.outputAnalysis;
    const auto& meters = *result.meters;

    int top = headerHeight;
    const auto nextBox = [&](int boxHeight, bool namesAxis)
    {
        const juce::Rectangle<float> box(static_cast<float>(plotLeft), static_cast<float>(top + titleBand),
                                         static_cast<float>(waveformColumns), static_cast<float>(boxHeight));
        top += titleBand + boxHeight + tickBand + (namesAxis ? axisLabelBand : 0) + panelGap;
        return box;
    };

    const double duration = std::max(1.0, static_cast<double>(result.numSamples)) / result.sampleRate;
    const float fullScale = std::max({1.0f, input.getPeak(), output.getPeak()});

    const auto inputBox = nextBox(waveformHeight, false);
    drawPanel(g, inputBox, "Input", {{Palette::input, levelsText(input, result.inputLoudness)}});
    drawWaveform(g, inputBox, {duration, inputBox}, input, fullScale, Palette::input);
    drawFrame(g, inputBox);
    drawVerticalLabel(g, "amplitude", inputBox);

    const auto outputBox = nextBox(waveformHeight, false);
    std::vector<LegendItem> outputLegend{{Palette::output, levelsText(output, result.outputLoudness)}};
    if (result.clippedSamples > 0)
        outputLegend.push_back({Palette::clipped, juce::String(result.clippedSamples) +
                                                      " samples clipped at full scale (dashed)"});
    drawPanel(g, outputBox, "Output", outputLegend);
    drawWaveform(g, outputBox, {duration, outputBox}, output, fullScale, Palette::output);
    drawFullScale(g, outputBox, output, fullScale, result.clippedSamples > 0);
    drawFrame(g, outputBox);
    drawVerticalLabel(g, "amplitude", outputBox);

    const auto reductionBox = nextBox(reductionHeight, false);
    drawPanel(g, reductionBox, "Gain reduction",
              {{Palette::deesser, "de-esser, max " + formatDb(meters.maxDeessReductionDb) + " dB"},
               {Palette::compressor, "compressor, max " + formatDb(meters.maxCompReductionDb) + " dB"}});
    drawReduction(g, reductionBox, {duration, reductionBox}, meters);
    drawFrame(g, reductionBox);
    drawVerticalLabel(g, "gain (dB)", reductionBox);

    const auto pitchBox = nextBox(pitchHeight, true);
    juce::String followed = "followed pitch";
    if (meters.lowestPitchHz)
        followed << ", " << juce::roundToInt(*meters.lowestPitchHz) << "-"
                 << juce::roundToInt(*meters.highestPitchHz) << " Hz";
    drawPanel(g, pitchBox, "Pitch", {{Palette::pitch, followed}, {Palette::note, "note of the double"}});
    const TimeAxis pitchAxis{duration, pitchBox};
    drawPitch(g, pitchBox, pitchAxis, meters);
    drawFrame(g, pitchBox);
    drawVerticalLabel(g, "note  (Hz)", pitchBox);
    drawAxisName(g, pitchBox, pitchAxis.name());

    const auto spectrumBox = nextBox(spectrumHeight, true);
    drawPanel(g, spectrumBox, "Long-term spectrum", {{Palette::input, "input"}, {Palette::output, "output"}});
    drawSpectra(g, spectrumBox, input, output, result.sampleRate);
    drawFrame(g, spectrumBox);
    drawVerticalLabel(g, "level (dB, full-scale sine = 0)", spectrumBox);
    drawAxisName(g, spectrumBox, "frequency (Hz)");

    jassert(top <= height);
    return image;
}

void RenderPlot::write(const RenderResult& result, const std::filesystem::path& target, bool noClobber)
{
    const auto image = draw(result);
    PendingFile file(target, noClobber);
    {
        auto stream = file.createStream();
        juce::PNGImageFormat png;
        if (!png.writeImageToStream(image, *stream))
            throw RenderFailure(ExitCode::output, PathText::display(target), "could not encode the picture");
    }
    file.commit();
}
