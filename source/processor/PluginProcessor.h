#pragma once

#include "dsp/DelayLine.h"
#include "processor/DeEsser.h"
#include "processor/MultibandCompressor.h"
#include "processor/Parameters.h"
#include "processor/TopStage.h"
#include "processor/UnisonDouble.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

// The plug-in's audio processor: parameters, saved state, the signal chain and the update check.
// Constructed and destroyed on the host's message thread; processBlock runs on its audio thread.
class KestruneAudioProcessor : public juce::AudioProcessor
{
public:
    // The plug-in formats construct with the update check running. Offline tools that host the
    // processor pass false: they have no window to show a new version in and must not go online.
    explicit KestruneAudioProcessor(bool startUpdateCheck = true);
    ~KestruneAudioProcessor() override;

    // Host-facing properties
    const juce::String getName() const override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return true; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Validators and LV2 preset lists show this name; an empty one reads as a broken program.
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    // Audio
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    // The host's own bypass: the chain keeps running and the output fades to the input delayed by
    // the reported latency, as when "enable" is off, so bypassing neither clicks nor moves the
    // voice in time.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    // Runs the whole chain in place on a host block of any length. Audio thread.
    void processBlockFloatCore(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    // Saved state: the parameter tree as single-line XML behind the framework's binary header.
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Starts the update check once per processor; later calls start nothing.
    void startBackgroundTasks();

    juce::AudioProcessorValueTreeState parameterTree;

    // Published by the audio thread, read by the editor without locks: the meters once per decision
    // step, the overrun flag once per host block.
    std::atomic<double> deessGainReductionDb{0.0};
    std::atomic<double> compGainReductionDb{0.0};
    std::atomic<bool> overrunFlag{false};

    // Written once by the update thread.
    std::atomic<bool> updateAvailable{false};

    // Block size the chain was prepared for; 0 before the first prepareToPlay.
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

    // What the double follows now, for offline analysis on the processing thread: the smoothed
    // pitch in Hz (0 before the first detection) and the note the double is tuned to (-1 while it
    // is silent), and the shift in semitones that puts the followed pitch on that note.
    float getFollowedPitchHz() const noexcept { return unison.followedPitchHz; }
    int getDoubleNote() const noexcept { return unison.doubleNote; }
    float getDoubleShiftSemitones() const noexcept { return unison.voices[0].semitones; }

private:
    // What the chain follows during one decision step (DecisionGrid.h), read at its start.
    struct StepSettings
    {
        bool processing = true; // "enable" on and the host not bypassing
        float deess = 0.0f, comp = 0.0f, top = 0.5f, follow = 0.3f;
    };

    // A gain that moves linearly from its last value to a new one across one decision step, so
    // that automation never steps; a steady value gives exactly that value.
    struct GainGlide
    {
        float from = 1.0f, to = 1.0f;

        // The next step heads for target; primed is false for the first step after preparation,
        // which starts at its target.
        void retarget(float target, bool primed) noexcept;

        // The gains of n samples from position offset of the step.
        void fill(float* gains, int offset, int n) const noexcept;
    };

    // Runs a float block of the host's through the stream; bypassed says which entry it came by.
    void runFloatBlock(juce::AudioBuffer<float>& buffer, bool bypassed);
    void runDoubleBlock(juce::AudioBuffer<double>& buffer, bool bypassed);

    // The stream: cuts a block at the decision grid and at the prepared size, takes the decisions
    // at each grid point and runs every piece through the chain.
    void processStream(juce::AudioBuffer<float>& buffer);
    void beginStep() noexcept;
    void finishStep() noexcept;

    // One piece of at most the prepared block size within one decision step: copies, gains,
    // stages and the output mix.
    void processPiece(juce::AudioBuffer<float>& buffer);
    void publishOverrun(std::chrono::steady_clock::duration elapsed, int numSamples) noexcept;

    juce::AudioBuffer<float> conversionBuffer;

    // Raw parameter values, cached once: the audio thread reads them without a look-up.
    std::atomic<float>* enableValue = nullptr;
    std::atomic<float>* deessValue = nullptr;
    std::atomic<float>* compValue = nullptr;
    std::atomic<float>* topValue = nullptr;
    std::atomic<float>* pitchFollowValue = nullptr;
    std::atomic<float>* inputValue = nullptr;
    std::atomic<float>* mainValue = nullptr;
    std::atomic<float>* unisonValue = nullptr;

    DeEsser deEsser;
    MultibandCompressor compressor;
    TopStage topStage;
    UnisonDouble unison;

    // Working buffers of one piece, sized by prepareToPlay so processing never allocates.
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> dryBuffer; // the untouched input, delayed like the wet path
    juce::AudioBuffer<float> delayedWetBuffer;
    juce::AudioBuffer<float> voiceBuffer;

    // The untouched input comes out as late as the processed one, so that switched off or
    // bypassed the voice stays where the host's latency compensation puts it, and the crossfade
    // mixes aligned signals.
    DelayLine dryDelay;

    // On/off crossfade: 0 = untouched input, 1 = processed output; one value per sample frame,
    // shared by the channels so both sides fade together.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetMix;

    // Per-sample values of the current piece: the crossfade and the three gliding gains.
    std::vector<float> wetMixRamp, inputGains, outputGains, amounts;

    // The decision grid: where the stream stands in its step, what the step follows, and the
    // meters' sums over it.
    int stepPosition = 0;
    bool hostBypassed = false;
    bool gainsPrimed = false;
    StepSettings step;
    GainGlide inputGain, outputGain, amount;
    DeEsser::ReductionSums deessReductionSums{};
    double compReductionPeakDb = 0.0;

    double currentSampleRate = 0.0;
    int preparedBlockSize = 0;

    std::atomic<bool> backgroundTasksStarted{false};
    std::thread updateThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestruneAudioProcessor)
};
