#include "RenderReport.h"

#include "ParameterText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
juce::String db(double value)
{
    return std::isfinite(value) ? juce::String(value, 2) : juce::String("-inf");
}

juce::String displayPath(const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf(here) ? file.getRelativePathFrom(here) : file.getFullPathName();
}

juce::String noteName(int midiNote)
{
    return juce::MidiMessage::getMidiNoteName(midiNote, true, true, 4);
}

juce::String nearestNote(double hz)
{
    return noteName(static_cast<int>(std::lround(69.0 + 12.0 * std::log2(hz / 440.0))));
}

juce::String levels(const SignalAnalysis& signal)
{
    return "peak " + db(signal.getPeakDb()) + " dBFS, RMS " + db(signal.getRmsDb()) + " dBFS";
}

double toDb(double magnitude)
{
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}

// The notes the double sat on, longest first, and the time it sounded at all.
std::vector<std::pair<int, double>> notesByTime(const MeterTrace& meters, double& totalSeconds)
{
    std::vector<std::pair<int, double>> notes(meters.noteSeconds.begin(), meters.noteSeconds.end());
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    totalSeconds = 0.0;
    for (const auto& note : notes)
        totalSeconds += note.second;
    return notes;
}

juce::String doubleNotesText(const MeterTrace& meters)
{
    double total = 0.0;
    const auto notes = notesByTime(meters, total);
    if (notes.empty() || total <= 0.0)
        return "silent";

    juce::StringArray listed;
    int shorter = 0;
    for (const auto& [note, seconds] : notes)
    {
        if (seconds < RenderReport::shortestListedNoteSeconds)
        {
            ++shorter;
            continue;
        }
        listed.add(noteName(note) + " " + juce::String(seconds, 2) + " s (" +
                   juce::String(juce::roundToInt(100.0 * seconds / total)) + " %)");
    }

    juce::String text = "sounded " + juce::String(total, 2) + " s";
    if (!listed.isEmpty())
        text << ": " << listed.joinIntoString(", ");
    if (shorter > 0)
        text << "; " << shorter << (shorter == 1 ? " note" : " notes") << " held under "
             << juce::roundToInt(RenderReport::shortestListedNoteSeconds * 1000.0) << " ms left out";
    return text;
}

// Numbers for machines: rounded far below anything that matters, so that they print short.
juce::var rounded(double value, int decimals)
{
    if (!std::isfinite(value))
        return {}; // null: silence has no level in dB
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty(name, value);
    return juce::var(o);
}

juce::var levelsJson(const SignalAnalysis& signal)
{
    return object({{"peakDbfs", rounded(signal.getPeakDb(), 3)}, {"rmsDbfs", rounded(signal.getRmsDb(), 3)}});
}

juce::var settingsJson(const std::vector<ParameterSetting>& settings)
{
    auto* o = new juce::DynamicObject();
    for (const auto& setting : settings)
    {
        const auto* law = ParameterLaws::forParameter(setting.id);
        if (law == nullptr)
        {
            o->setProperty(setting.id, setting.value > 0.5f);
            continue;
        }
        // The stored value is a whole number of steps: written as that many thousandths.
        const double steps = std::round(setting.value / ParameterLaws::valueStep);
        o->setProperty(setting.id, object({{"value", steps / 1000.0},
                                           {"inUnits", rounded(law->toDisplay(setting.value), 4)},
                                           {"unit", law->unit},
                                           {"text", ParameterText::inUnits(*law, setting.value)}}));
    }
    return juce::var(o);
}

juce::var notesJson(const MeterTrace& meters)
{
    juce::Array<juce::var> notes;
    for (const auto& [note, seconds] : meters.noteSeconds)
        notes.add(object({{"note", noteName(note)}, {"midi", note}, {"seconds", rounded(seconds, 4)}}));
    return notes;
}

juce::String oneLine(const juce::var& value)
{
    return juce::JSON::toString(value, true) + "\n";
}
} // namespace

namespace RenderReport
{
juce::String format(const RenderResult& result)
{
    const double seconds = static_cast<double>(result.numSamples) / result.sampleRate;
    juce::String text;
    text << displayPath(result.input) << " -> " << displayPath(result.output) << "\n";
    text << "  format      " << juce::String(result.sampleRate / 1000.0, 1) << " kHz, "
         << (result.numChannels == 1 ? "mono" : "stereo") << ", " << juce::String(seconds, 2)
         << " s; rendered in " << juce::String(result.renderSeconds, 2) << " s";
    if (result.renderSeconds > 0.0 && seconds > 0.0)
        text << " (" << juce::String(seconds / result.renderSeconds, 1) << "x real time)";
    text << "\n";

    if (result.preset.isNotEmpty())
        text << "  preset      " << result.preset << "\n";
    juce::StringArray settings;
    for (const auto& key : result.parameters.getAllKeys())
        settings.add(key + " " + result.parameters[key]);
    text << "  settings    " << settings.joinIntoString(", ") << "\n";

    if (!result.inputAnalysis || !result.outputAnalysis || !result.meters)
        return text;

    const auto& output = *result.outputAnalysis;
    text << "  input       " << levels(*result.inputAnalysis) << "\n";
    text << "  output      " << levels(output);
    if (result.clippedSamples > 0)
        text << " (" << result.clippedSamples << " samples clipped: above full scale in an integer format)";
    text << "\n";

    const auto& meters = *result.meters;
    text << "  de-esser    largest reduction " << juce::String(meters.maxDeessReductionDb, 2) << " dB\n";
    text << "  compressor  largest reduction " << juce::String(meters.maxCompReductionDb, 2) << " dB\n";
    text << "  pitch       ";
    if (meters.lowestPitchHz)
        text << "followed " << juce::String(*meters.lowestPitchHz, 1) << "-"
             << juce::String(*meters.highestPitchHz, 1) << " Hz (" << nearestNote(*meters.lowestPitchHz)
             << "-" << nearestNote(*meters.highestPitchHz) << ")";
    else
        text << "none followed";
    text << "\n";
    text << "  double      " << doubleNotesText(meters) << "\n";
    return text;
}

juce::String formatJson(const RenderResult& result)
{
    auto* o = new juce::DynamicObject();
    const juce::var line(o);
    o->setProperty("input", result.input.getFullPathName());
    o->setProperty("output", result.output.getFullPathName());
    if (result.plot != juce::File())
        o->setProperty("plot", result.plot.getFullPathName());
    const auto wholeRate = static_cast<juce::int64>(result.sampleRate);
    o->setProperty("sampleRate",
                   std::fpclassify(result.sampleRate - static_cast<double>(wholeRate)) == FP_ZERO
                       ? juce::var(wholeRate)
                       : juce::var(result.sampleRate));
    o->setProperty("channels", result.numChannels);
    o->setProperty("lengthSamples", result.numSamples);
    o->setProperty("lengthSeconds", rounded(static_cast<double>(result.numSamples) / result.sampleRate, 6));
    o->setProperty("renderSeconds", rounded(result.renderSeconds, 3));
    o->setProperty("preset", result.preset.isNotEmpty() ? juce::var(result.preset) : juce::var());
    o->setProperty("settings", settingsJson(result.settings));
    if (result.inputAnalysis)
        o->setProperty("inputLevels", levelsJson(*result.inputAnalysis));
    if (result.outputAnalysis)
        o->setProperty("outputLevels", levelsJson(*result.outputAnalysis));
    o->setProperty("clippedSamples", result.clippedSamples);
    if (result.meters)
    {
        const auto& meters = *result.meters;
        o->setProperty("deesserMaxReductionDb", rounded(meters.maxDeessReductionDb, 3));
        o->setProperty("compressorMaxReductionDb", rounded(meters.maxCompReductionDb, 3));
        o->setProperty("followedPitch", meters.lowestPitchHz
                                            ? object({{"lowestHz", rounded(*meters.lowestPitchHz, 2)},
                                                      {"highestHz", rounded(*meters.highestPitchHz, 2)}})
                                            : juce::var());
        o->setProperty("doubleNotes", notesJson(meters));
    }
    return oneLine(line);
}

juce::String formatJsonFailure(const juce::File& input, const juce::File& output,
                               const RenderFailure& failure)
{
    auto* o = new juce::DynamicObject();
    const juce::var line(o);
    o->setProperty("input", input.getFullPathName());
    if (output != juce::File())
        o->setProperty("output", output.getFullPathName());
    o->setProperty("error", juce::String(failure.what()));
    o->setProperty("exitCode", static_cast<int>(failure.code));
    return oneLine(line);
}

juce::String clippingWarning(const RenderResult& result)
{
    if (result.clippedSamples == 0)
        return {};
    const double peakDb = toDb(result.outputPeak);
    return "kestrune-render: " + result.output.getFullPathName() + ": " +
           juce::String(result.clippedSamples) + (result.clippedSamples == 1 ? " sample" : " samples") +
           " clipped (peak +" + juce::String(peakDb, 1) + " dBFS); use --float or lower --main";
}
} // namespace RenderReport
