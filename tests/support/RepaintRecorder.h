#pragma once

// Repaint requests as the window system would receive them, for the editor tests and the editor
// benchmark.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Records every area a component asks to have repainted, its children's requests included, in
// the component's own coordinates. It sits where the framework keeps a component's cached
// image, which hears of each request before the window system does; it caches nothing and
// paints the component as usual. It passes each request on to the window, or keeps it back
// when the caller paints the areas itself.
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    enum class Requests
    {
        passedOn,
        keptBack
    };

    // Installs a recorder on the component, which owns it from then on.
    static RepaintRecorder& installOn(juce::Component& component, Requests requests = Requests::passedOn)
    {
        auto* recorder = new RepaintRecorder(component, requests == Requests::passedOn);
        component.setCachedComponentImage(recorder);
        return *recorder;
    }

    void paint(juce::Graphics& g) override { component.paintEntireComponent(g, false); }

    bool invalidateAll() override
    {
        areas.push_back(component.getLocalBounds());
        return passOn;
    }

    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return passOn;
    }

    void releaseResources() override {}

    // The requests since the last clear, in the order made.
    std::vector<juce::Rectangle<int>> areas;

private:
    RepaintRecorder(juce::Component& c, bool passRequestsOn)
        : component(c)
        , passOn(passRequestsOn)
    {
    }

    juce::Component& component;
    bool passOn;
};
