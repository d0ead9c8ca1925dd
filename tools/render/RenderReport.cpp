#include "RenderReport.h"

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

    juce::StringArray settings;
    for (const auto& key : result.parameters.getAllKeys())
        settings.add(key + " " + result.parameters[key]);
    text << "  settings    " << settings.joinIntoString(", ") << "\n";

    if (!result.inputAnalysis || !result.outputAnalysis || !result.meters)
        return text;

    const auto& output = *result.outputAnalysis;
    text << "  input       " << levels(*result.inputAnalysis) << "\n";
    text << "  output      " << levels(output);
    if (result.integerOutput && output.getPeak() > 1.0f)
        text << " (clipped: above full scale in an integer format)";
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
    if (!meters.doubleNotes.empty())
    {
        juce::StringArray notes;
        for (const int note : meters.doubleNotes)
            notes.add(noteName(note));
        text << "; double on " << notes.joinIntoString(" ");
    }
    text << "\n";
    return text;
}
} // namespace RenderReport
