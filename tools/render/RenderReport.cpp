#include "RenderReport.h"

#include "Json.h"
#include "ParameterText.h"
#include "PathText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
juce::String db(double value)
{
    return std::isfinite(value) ? juce::String(value, 2) : juce::String("-inf");
}

juce::String displayPath(const std::filesystem::path& file, const char* stream)
{
    if (file == "-")
        return stream;
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    const auto relative = file.lexically_relative(here);
    const bool inside = !error && !relative.empty() && *relative.begin() != "..";
    return PathText::display(inside ? relative.native() : file.native());
}

// Paths in JSON: "-" for the standard streams, as on the command line.
std::string jsonPath(const std::filesystem::path& file)
{
    return Json::bytes(file.native());
}

juce::String oneDecimal(double value)
{
    return std::isfinite(value) ? juce::String(value, 1) : juce::String("-inf");
}

juce::String loudnessText(const LoudnessFigures& figures)
{
    return oneDecimal(figures.integratedLufs) + " LUFS, range " + oneDecimal(figures.rangeLu) +
           " LU, true peak " + oneDecimal(figures.truePeakDbtp) + " dBTP";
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

// Numbers for machines are rounded far below anything that matters, so that they print short.
std::string levelsJson(const SignalAnalysis& signal)
{
    return Json::Object()
        .add("peakDbfs", Json::number(signal.getPeakDb(), 3))
        .add("rmsDbfs", Json::number(signal.getRmsDb(), 3))
        .text();
}

std::string loudnessJson(const LoudnessFigures& figures)
{
    return Json::Object()
        .add("integratedLufs", Json::number(figures.integratedLufs, 2))
        .add("rangeLu", Json::number(figures.rangeLu, 2))
        .add("truePeakDbtp", Json::number(figures.truePeakDbtp, 2))
        .text();
}

std::string settingsJson(const std::vector<ParameterSetting>& settings)
{
    Json::Object o;
    for (const auto& setting : settings)
    {
        const auto* law = ParameterLaws::forParameter(setting.id);
        if (law == nullptr)
        {
            o.add(setting.id.toStdString(), Json::boolean(setting.value > 0.5f));
            continue;
        }
        // The stored value is a whole number of steps: written as that many thousandths.
        const double steps = std::round(setting.value / ParameterLaws::valueStep);
        o.add(setting.id.toStdString(),
              Json::Object()
                  .add("value", Json::number(steps / 1000.0))
                  .add("inUnits", Json::number(law->toDisplay(setting.value), 4))
                  .add("unit", Json::string(law->unit))
                  .add("text", Json::string(ParameterText::inUnits(*law, setting.value)))
                  .text());
    }
    return o.text();
}

std::string notesJson(const MeterTrace& meters)
{
    std::vector<std::string> notes;
    for (const auto& [note, seconds] : meters.noteSeconds)
        notes.push_back(Json::Object()
                            .add("note", Json::string(noteName(note)))
                            .add("midi", Json::integer(note))
                            .add("seconds", Json::number(seconds, 4))
                            .text());
    return Json::array(notes);
}
} // namespace

namespace RenderReport
{
juce::String format(const RenderResult& result)
{
    const double seconds = static_cast<double>(result.numSamples) / result.sampleRate;
    juce::String text;
    text << displayPath(result.input, "(standard input)") << " -> "
         << displayPath(result.output, "(standard output)") << "\n";
    text << "  format      " << juce::String(result.sampleRate / 1000.0, 1) << " kHz, "
         << (result.numChannels == 1 ? "mono" : "stereo") << ", " << juce::String(seconds, 2) << " s, "
         << AudioFiles::describe(result.inputFormat);
    if (result.outputFormat != result.inputFormat)
        text << " -> " << AudioFiles::describe(result.outputFormat);
    text << "; rendered in " << juce::String(result.renderSeconds, 2) << " s";
    if (result.renderSeconds > 0.0 && seconds > 0.0)
        text << " (" << juce::String(seconds / result.renderSeconds, 1) << "x real time)";
    text << "\n";

    if (result.preset.isNotEmpty())
        text << "  preset      " << result.preset << "\n";
    juce::StringArray settings;
    for (const auto& key : result.parameters.getAllKeys())
        settings.add(key + " " + result.parameters[key]);
    text << "  settings    " << settings.joinIntoString(", ") << "\n";

    if (result.loudnessGainDb)
        text << "  gain        " << (*result.loudnessGainDb >= 0.0 ? "+" : "")
             << juce::String(*result.loudnessGainDb, 2) << " dB after the chain ("
             << (result.gainSetBy == "target"    ? "loudness target"
                 : result.gainSetBy == "ceiling" ? "true-peak ceiling"
                                                 : "nothing to change")
             << ")\n";

    if (!result.inputAnalysis || !result.outputAnalysis || !result.meters)
        return text;

    const auto& output = *result.outputAnalysis;
    text << "  input       " << levels(*result.inputAnalysis) << "\n";
    text << "  output      " << levels(output);
    if (result.clippedSamples > 0)
        text << " (" << result.clippedSamples << " samples clipped: above full scale in an integer format)";
    text << "\n";
    if (result.inputLoudness && result.outputLoudness)
    {
        text << "  loudness    input " << loudnessText(*result.inputLoudness) << "\n";
        text << "              output " << loudnessText(*result.outputLoudness) << "\n";
    }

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

std::string formatJson(const RenderResult& result)
{
    Json::Object o;
    o.add("input", jsonPath(result.input));
    o.add("output", jsonPath(result.output));
    if (!result.plot.empty())
        o.add("plot", jsonPath(result.plot));
    o.add("inputFormat", Json::string(AudioFiles::describe(result.inputFormat)));
    o.add("outputFormat", Json::string(AudioFiles::describe(result.outputFormat)));
    o.add("sampleRate", Json::number(result.sampleRate));
    o.add("channels", Json::integer(result.numChannels));
    o.add("lengthSamples", Json::integer(result.numSamples));
    o.add("lengthSeconds", Json::number(static_cast<double>(result.numSamples) / result.sampleRate, 6));
    o.add("renderSeconds", Json::number(result.renderSeconds, 3));
    o.add("preset", result.preset.isEmpty() ? Json::null() : Json::string(result.preset));
    o.add("settings", settingsJson(result.settings));
    if (result.inputAnalysis)
        o.add("inputLevels", levelsJson(*result.inputAnalysis));
    if (result.outputAnalysis)
        o.add("outputLevels", levelsJson(*result.outputAnalysis));
    if (result.inputLoudness)
        o.add("inputLoudness", loudnessJson(*result.inputLoudness));
    if (result.outputLoudness)
        o.add("outputLoudness", loudnessJson(*result.outputLoudness));
    if (result.loudnessGainDb)
        o.add("loudnessGain", Json::Object()
                                  .add("db", Json::number(*result.loudnessGainDb, 3))
                                  .add("setBy", Json::string(result.gainSetBy))
                                  .text());
    o.add("clippedSamples", Json::integer(result.clippedSamples));
    if (result.meters)
    {
        const auto& meters = *result.meters;
        o.add("deesserMaxReductionDb", Json::number(meters.maxDeessReductionDb, 3));
        o.add("compressorMaxReductionDb", Json::number(meters.maxCompReductionDb, 3));
        o.add("followedPitch", meters.lowestPitchHz
                                   ? Json::Object()
                                         .add("lowestHz", Json::number(*meters.lowestPitchHz, 2))
                                         .add("highestHz", Json::number(*meters.highestPitchHz, 2))
                                         .text()
                                   : Json::null());
        o.add("doubleNotes", notesJson(meters));
    }
    return o.text() + "\n";
}

std::string formatJsonFailure(const std::filesystem::path& input, const std::filesystem::path& output,
                              const RenderFailure& failure)
{
    Json::Object o;
    o.add("input", jsonPath(input));
    if (!output.empty())
        o.add("output", jsonPath(output));
    o.add("error", Json::string(juce::String::fromUTF8(failure.what())));
    o.add("exitCode", Json::integer(static_cast<int>(failure.code)));
    return o.text() + "\n";
}

juce::String clippingWarning(const RenderResult& result)
{
    if (result.clippedSamples == 0)
        return {};
    const double peakDb = toDb(result.outputPeak);
    // --float writes WAV only: elsewhere the advice is the gain, or a WAV name.
    const int container = result.outputFormat.container;
    const bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
                     container == SF_FORMAT_RF64 || container == SF_FORMAT_W64;
    const juce::String advice = wav ? "use --float or lower --main"
                                    : "lower --main, or render to a .wav name with --float, which keeps them";
    return "kestrune-render: " + PathText::displayOutput(result.output) + ": " +
           juce::String(result.clippedSamples) + (result.clippedSamples == 1 ? " sample" : " samples") +
           " clipped (peak +" + juce::String(peakDb, 1) + " dBFS); " + advice;
}
} // namespace RenderReport
