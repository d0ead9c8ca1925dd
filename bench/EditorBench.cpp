#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// The window repaints itself whole on every 33 ms tick while it shows, so one paint is the
// message thread's steady cost per tick. Painting into an image needs no display.
constexpr double tickMs = 33.0;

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
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;

    // Share of one tick's interval spent painting.
    if (state.iterations() > 0)
        state.counters["tick_pct"] =
            elapsed.count() / static_cast<double>(state.iterations()) / tickMs * 100.0;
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
} // namespace

BENCHMARK(editorPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(windowPaint)->Unit(benchmark::kMicrosecond);
