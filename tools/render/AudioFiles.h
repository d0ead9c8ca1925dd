#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Opening inputs and choosing how outputs are written, with every refusal phrased for the user.
// The codecs are the framework's; nothing here decodes or encodes audio itself.
namespace AudioFiles
{
// Opens an input for reading. Throws RenderFailure (input) when the file is missing, unreadable,
// not audio in a readable format, corrupt or truncated, or has other than one or two channels.
std::unique_ptr<juce::AudioFormatReader> openInput(juce::AudioFormatManager& formats, const juce::File& file);

// The format an output is written in, chosen by its extension. Throws RenderFailure: output for
// an extension no format writes, usage when --float asks for a format other than WAV.
juce::AudioFormat& outputFormat(juce::AudioFormatManager& formats, const juce::File& file, bool floatWav);

// The input's bit depth where the output format offers it, else the nearest depth above it, else
// the deepest the format has; 32 (float) for --float.
int outputBitDepth(juce::AudioFormat& format, const juce::AudioFormatReader& input, bool floatWav);

// The file name an input gets in an output folder: its own name, with the extension changed only
// where the output format needs another one (--float, or an input without a usable extension).
juce::String outputFileName(juce::AudioFormatManager& formats, const juce::File& input, bool floatWav);

// Creates the writer for a rendered file on the given stream, which it takes over. Throws
// RenderFailure (output) when the format refuses this rate, channel count or depth.
std::unique_ptr<juce::AudioFormatWriter>
createWriter(juce::AudioFormat& format, std::unique_ptr<juce::OutputStream> stream, const juce::File& target,
             const juce::AudioFormatReader& input, const juce::File& inputFile, bool floatWav);
} // namespace AudioFiles
