#pragma once

// The few framework calls the tests and tools make whose spelling changed between the releases
// this tree builds against: Debian's 7.0.5 and the current 8.0.x. Each switch keys on the release
// that brought the newer spelling, or on whether the newer declaration is there at all where the
// release is not known, so a newer framework never sees a deprecated call and an older one never
// sees a missing one. The product's own code needs none of this.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <type_traits>
#include <utility>

// The message loop's single step has no public declaration: the framework defines it in its
// Linux and Windows messaging code. 7.0.6 moved it into juce::detail. The public
// MessageManager::runDispatchLoopUntil does not serve: it exists only with modal loops, which a
// plug-in build leaves off, and it runs for a time instead of until the queue is empty.
#if JUCE_VERSION >= 0x070006
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail
#else
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce
#endif

// 8.0.x (from the release that added this header) creates writers from an options object and a
// stream owned by the caller.
#if __has_include(<juce_audio_formats/format/juce_AudioFormatWriterOptions.h>)
#define KESTRUNE_JUCE_HAS_WRITER_OPTIONS 1
#else
#define KESTRUNE_JUCE_HAS_WRITER_OPTIONS 0
#endif

namespace juce_compat
{
// Delivers the next message already queued for the message thread, and any it posts while
// being delivered. Returns false at once when nothing was waiting. Message thread only.
inline bool dispatchNextQueuedMessage()
{
#if JUCE_VERSION >= 0x070006
    return juce::detail::dispatchNextMessageOnSystemQueue(true);
#else
    return juce::dispatchNextMessageOnSystemQueue(true);
#endif
}

// Creates a writer for the stream. On success the writer owns the stream and `stream` is left
// empty; when the format refuses these settings it returns nullptr and `stream` stays with the
// caller. The metadata keys are the format's own (see each format's writer).
inline std::unique_ptr<juce::AudioFormatWriter>
createWriter(juce::AudioFormat& format, std::unique_ptr<juce::OutputStream>& stream, double sampleRate,
             int numChannels, int bitsPerSample, const juce::StringPairArray& metadata,
             int qualityOptionIndex)
{
#if KESTRUNE_JUCE_HAS_WRITER_OPTIONS
    auto options = juce::AudioFormatWriterOptions{}
                       .withSampleRate(sampleRate)
                       .withNumChannels(numChannels)
                       .withBitsPerSample(bitsPerSample)
                       .withQualityOptionIndex(qualityOptionIndex);
    const auto& keys = metadata.getAllKeys();
    const auto& values = metadata.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        options = options.withMetadata(keys[i], values[i]);
    return format.createWriterFor(stream, options);
#else
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(numChannels),
                               bitsPerSample, metadata, qualityOptionIndex));
    if (writer != nullptr)
        stream.release();
    return writer;
#endif
}

// True where the format manager takes its formats as std::unique_ptr (8.0.x); older releases
// take a raw pointer and own it from then on.
template <typename Manager, typename = void>
struct TakesOwnedFormats : std::false_type
{
};

template <typename Manager>
struct TakesOwnedFormats<Manager, std::void_t<decltype(std::declval<Manager&>().addFormat(
                                      std::unique_ptr<juce::AudioPluginFormat>{}))>> : std::true_type
{
};

// Adds a new plug-in format of type Format to the manager, which owns it.
template <typename Format, typename Manager>
void addPluginFormat(Manager& manager)
{
    if constexpr (TakesOwnedFormats<Manager>::value)
        manager.addFormat(std::make_unique<Format>());
    else
        manager.addFormat(new Format());
}

// A font of the given height in pixels and style flags (juce::Font::bold, ...). From 8.0.0 a font
// is built from FontOptions; these keep what the older constructor gives there too (the legacy
// metrics and the default sans-serif face), which is also what a Graphics context starts with,
// so text keeps the size and place it has on 7.0.5.
inline juce::Font font(float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, styleFlags)
                          .withMetricsKind(juce::TypefaceMetricsKind::legacy)
                          .withName(juce::Font::getDefaultSansSerifFontName()));
#else
    return juce::Font(height, styleFlags);
#endif
}

// The width in pixels of a line of text in this font. 8.0.2 measures it on the shaped glyphs
// and deprecates the font's own measurement.
inline float stringWidth(const juce::Font& font, const juce::String& text)
{
#if JUCE_VERSION >= 0x080002
    return juce::GlyphArrangement::getStringWidth(font, text);
#else
    return font.getStringWidthFloat(text);
#endif
}
} // namespace juce_compat
