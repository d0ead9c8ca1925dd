// Side by side with open peers (not part of CI): Kestrune, loaded from its built LV2 bundle, and
// the three plug-ins that do its jobs separately (a de-esser, a multiband compressor and a
// stereo pitch shifter from Debian's calf-plugins, lsp-plugins-lv2 and rubberband-lv2), all
// through the framework's LV2 hosting, on the same vocal-like signal and block sizes. Prints
// each one's share of a core and Kestrune's over the sum of the peers'.
//
//   kestrune_peer_bench [--seconds S] [--repeats R] [--rates 48000,44100,...] [--blocks 32,64,...]
//                       [--bundle path/to/Kestrune.lv2]   (another build's bundle, to compare builds)

#include "BenchSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{
struct Subject
{
    std::string label; // column heading
    std::string name;
    std::string uri;
    bool peer;
    std::vector<std::pair<std::string, float>> settings; // parameter name, value in its own units
};

std::vector<Subject> subjects()
{
    return {
        {"Kestrune",
         "Kestrune (the built LV2 bundle)",
         "https://tarnwick-audio.com/plugins/kestrune",
         false,
         {{"De-Esser", 0.5f}, {"MBComp", 0.5f}, {"Unison", 0.5f}}},
        {"de-esser", "calf Deesser", "http://calf.sourceforge.net/plugins/Deesser", true, {}},
        {"mb-comp",
         "lsp mb_compressor_stereo (4 bands by default)",
         "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo",
         true,
         {}},
        // A small detune, as a double would use; at no shift a shifter might do less.
        {"pitch",
         "rubberband stereo pitch shifter",
         "http://breakfastquay.com/rdf/lv2-rubberband#stereo",
         true,
         {{"Cents", 10.0f}}},
    };
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Sets the subject's parameters; returns them as the plug-in shows them.
std::string applySettings(juce::AudioPluginInstance& plugin, const Subject& subject)
{
    std::string shown;
    for (const auto& [name, value] : subject.settings)
    {
        bool found = false;
        for (auto* parameter : plugin.getParameters())
        {
            if (parameter->getName(256) != juce::String(name))
                continue;
            // Hosted parameters are set as 0..1; the plug-in's own text conversion finds the
            // normalised value of one in its own units.
            parameter->setValue(parameter->getValueForText(juce::String(value)));
            shown += " " + name + " " + parameter->getText(parameter->getValue(), 64).toStdString();
            found = true;
        }
        if (!found)
            shown += " (no parameter \"" + name + "\")";
    }
    return shown.empty() ? " defaults" : shown;
}

// Share of one core (%) of one plug-in at a rate and block size: the process's CPU time over the
// duration of the audio, after a second of warm-up.
double measure(juce::LV2PluginFormat& format, const juce::PluginDescription& description,
               const Subject& subject, double rate, int block, double seconds,
               const std::vector<float>& signal)
{
    juce::String error;
    auto plugin = format.createInstanceFromDescription(description, rate, block, error);
    if (plugin == nullptr)
    {
        std::cerr << subject.name << ": " << error << "\n";
        return -1.0;
    }
    plugin->enableAllBuses();
    plugin->setPlayConfigDetails(2, 2, rate, block);
    applySettings(*plugin, subject);
    plugin->prepareToPlay(rate, block);

    juce::AudioBuffer<float> buffer(
        std::max(2, std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels())),
        block);
    juce::MidiBuffer midi;
    const int loop = static_cast<int>(signal.size()) / block * block;
    int position = 0;
    auto run = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, signal.data() + position, block);
            position = (position + block) % loop;
            plugin->processBlock(buffer, midi);
        }
    };

    run(static_cast<int>(rate / block) + 1);
    const int blocks = static_cast<int>(seconds * rate / block) + 1;
    const double start = processCpuSeconds();
    run(blocks);
    const double used = processCpuSeconds() - start;
    plugin->releaseResources();
    return 100.0 * used / (blocks * block / rate);
}

std::vector<int> parseList(const std::string& text)
{
    std::vector<int> values;
    for (const auto& token : juce::StringArray::fromTokens(juce::String(text), ",", ""))
        values.push_back(token.getIntValue());
    return values;
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    int repeats = 3;
    std::vector<int> rates = {48000};
    std::string bundle = KESTRUNE_LV2_BUNDLE;
    std::vector<int> blocks = {32, 64, 128, 512, 2048};
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--seconds")
            seconds = std::stod(value);
        else if (option == "--repeats")
            repeats = std::max(1, std::stoi(value));
        else if (option == "--rates")
            rates = parseList(value);
        else if (option == "--bundle")
            bundle = value;
        else if (option == "--blocks")
            blocks = parseList(value);
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    juce::LV2PluginFormat format;
    // The built bundle next to the installed ones; the framework's host searches only the
    // installed folders by itself.
    format.searchPathsForPlugins(
        juce::FileSearchPath(juce::File(bundle).getParentDirectory().getFullPathName()), false, false);

    const auto all = subjects();
    std::vector<juce::PluginDescription> descriptions(all.size());
    std::vector<bool> available(all.size(), false);
    for (size_t s = 0; s < all.size(); ++s)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, all[s].uri);
        available[s] = !found.isEmpty();
        if (available[s])
            descriptions[s] = *found[0];
        else
            std::cerr << "not installed: " << all[s].name << " <" << all[s].uri << ">\n";
    }
    if (!available[0])
    {
        std::cerr << "the Kestrune LV2 bundle was not found at " << bundle << "\n";
        return 1;
    }

    std::printf(
        "%% of one core, median of %d runs of %.0f s; stereo vocal-like signal; Kestrune with de-esser, "
        "compressor and unison at 0.5\n",
        repeats, seconds);
    for (size_t s = 0; s < all.size(); ++s)
    {
        std::string shown = " not installed";
        juce::String error;
        if (available[s])
            if (auto plugin = format.createInstanceFromDescription(descriptions[s], 48000.0, 512, error))
                shown = applySettings(*plugin, all[s]);
        std::printf("  %-9s %s:%s\n", all[s].label.c_str(), all[s].name.c_str(), shown.c_str());
    }
    for (const int rate : rates)
    {
        const auto signal = benchsignals::vocalLike(rate, rate * 4);
        std::printf("\n%d Hz\n%-6s", rate, "block");
        for (size_t s = 0; s < all.size(); ++s)
            std::printf(" %10s", all[s].label.c_str());
        std::printf(" %10s %17s\n", "peers", "Kestrune/peers");

        for (const int block : blocks)
        {
            std::printf("%-6d", block);
            double peers = 0.0;
            double kestrune = 0.0;
            bool complete = true;
            for (size_t s = 0; s < all.size(); ++s)
            {
                double figure = -1.0;
                if (available[s])
                {
                    std::vector<double> runs;
                    for (int r = 0; r < repeats; ++r)
                        runs.push_back(
                            measure(format, descriptions[s], all[s], rate, block, seconds, signal));
                    std::sort(runs.begin(), runs.end());
                    figure = runs[runs.size() / 2];
                }
                if (figure < 0.0)
                    complete = complete && !all[s].peer;
                else if (all[s].peer)
                    peers += figure;
                else
                    kestrune = figure;
                std::printf(" %10.2f", figure);
                std::fflush(stdout);
            }
            if (complete && peers > 0.0)
                std::printf(" %10.2f %17.2f\n", peers, kestrune / peers);
            else
                std::printf(" %10s %17s\n", "-", "-");
        }
    }
    return 0;
}
