#include "editor/PluginEditor.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "support/RepaintRecorder.h"
#include "support/XAtomPrimer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace
{
// The editor's timer ticks every 33 ms while the window shows. Painting into an image needs no
// display; a tick acts only on a window that is on a screen.
constexpr double tickMs = 33.0;

// Share of one tick's interval spent per iteration.
void reportTickShare(benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["tick_pct"] =
            elapsed.count() / static_cast<double>(state.iterations()) / tickMs * 100.0;
}

template <typename PaintFunction>
void measurePaint(benchmark::State& state, PaintFunction&& paintOnce)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    KestruneAudioProcessor processor(false);
    KestruneAudioProcessorEditor editor(processor);
    juce::Image target(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    // The first paint decodes the artwork into the image cache; the steady state does not.
    {
        juce::Graphics g(target);
        paintOnce(editor, g);
    }

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        juce::Graphics g(target);
        paintOnce(editor, g);
        benchmark::ClobberMemory();
    }
    reportTickShare(state, start);
}

// The editor's own paint: background, footswitch, seven read-outs.
void editorPaint(benchmark::State& state)
{
    measurePaint(state, [](KestruneAudioProcessorEditor& editor, juce::Graphics& g) { editor.paint(g); });
}

// What a repaint of the whole window costs: the editor and its seven fader caps.
void windowPaint(benchmark::State& state)
{
    measurePaint(state, [](KestruneAudioProcessorEditor& editor, juce::Graphics& g)
                 { editor.paintEntireComponent(g, false); });
}

// What a tick costs the message thread in a window on the screen: the tick itself, then the
// painting it asks for, done at once into an image as the window would do it a moment later
// (the transfer to the screen is left out). Between ticks, `change` alters what the window
// shows, or nothing. Needs an X display; Xvfb will do.
void measureShownTick(benchmark::State& state,
                      const std::function<void(KestruneAudioProcessor&, bool)>& change)
{
    // Kept for the whole run: a bare server forgets its atoms when its last client leaves.
    static const XAtomPrimer atoms(std::getenv("DISPLAY"));
    const juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        state.SkipWithError("needs an X display");
        return;
    }

    KestruneAudioProcessor processor(false);
    KestruneAudioProcessorEditor editor(processor);
    editor.addToDesktop(0);
    editor.setVisible(true);
    auto& requests = RepaintRecorder::installOn(editor, RepaintRecorder::Requests::keptBack);
    juce::Image window(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    const auto paintRequested = [&]
    {
        for (const auto& area : requests.areas)
        {
            juce::Graphics g(window);
            g.reduceClipRegion(area);
            editor.paintEntireComponent(g, true);
        }
        requests.areas.clear();
    };

    // The first showing paints the whole window and decodes the artwork.
    requests.invalidateAll();
    editor.timerCallback();
    paintRequested();

    bool odd = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        change(processor, odd);
        odd = !odd;
        editor.timerCallback();
        paintRequested();
        benchmark::ClobberMemory();
    }
    reportTickShare(state, start);

    editor.setCachedComponentImage(nullptr);
    editor.removeFromDesktop();
}

// Nothing moves: no audio, or audio that neither lights a lamp nor runs late.
void idleTick(benchmark::State& state)
{
    measureShownTick(state, [](KestruneAudioProcessor&, bool) {});
}

// The meters move on every tick while a lamp stays lit, as with audio running.
void meteringTick(benchmark::State& state)
{
    measureShownTick(state,
                     [](KestruneAudioProcessor& processor, bool odd)
                     {
                         processor.deessGainReductionDb = odd ? 3.0 : 4.0;
                         processor.compGainReductionDb = odd ? 0.5 : 0.7;
                     });
}

// One fader moves on every tick, as under automation: the fader and its read-out repaint.
void faderMoveTick(benchmark::State& state)
{
    measureShownTick(
        state,
        [](KestruneAudioProcessor& processor, bool odd) {
            processor.parameterTree.getParameter(ParameterIds::top)->setValueNotifyingHost(odd ? 0.6f : 0.4f);
        });
}
} // namespace

BENCHMARK(editorPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(windowPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(idleTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(meteringTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(faderMoveTick)->Unit(benchmark::kMicrosecond);
