// kestrune-preset-writer: writes the factory presets into the built plug-ins at build time.
//   --vst3 FOLDER   one .vstpreset file per preset
//   --lv2 BUNDLE    presets.ttl and the manifest's entries in the LV2 bundle
#include "PresetFiles.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main(int argc, char* argv[])
{
    // The processors that write the presets' states start a timer, which needs a message
    // manager; no loop runs and nothing is shown.
    const juce::ScopedJuceInitialiser_GUI framework;

    if (argc < 3 || (argc - 1) % 2 != 0)
    {
        std::cerr << "usage: kestrune-preset-writer [--vst3 FOLDER] [--lv2 BUNDLE]\n";
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option(argv[i]);
        const auto where = juce::File::getCurrentWorkingDirectory().getChildFile(argv[i + 1]);
        juce::String error;
        if (option == "--vst3")
            error = PresetFiles::writeVst3Presets(where);
        else if (option == "--lv2")
            error = PresetFiles::addLv2Presets(where);
        else
            error = option + ": unknown option";
        if (error.isNotEmpty())
        {
            std::cerr << "kestrune-preset-writer: " << error << "\n";
            return 1;
        }
    }
    return 0;
}
