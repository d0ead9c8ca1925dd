#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
TEST(Parameters, FreshProcessorHoldsTheDefaults)
{
    KestruneAudioProcessor processor(false);
    const std::pair<const char*, float> defaults[] = {
        {ParameterIds::enable, 1.0f}, {ParameterIds::deess, 0.0f},       {ParameterIds::comp, 0.0f},
        {ParameterIds::top, 0.5f},    {ParameterIds::pitchFollow, 0.3f}, {ParameterIds::input, 0.5f},
        {ParameterIds::main, 0.5f},   {ParameterIds::unison, 0.5f}};
    for (const auto& [id, value] : defaults)
        EXPECT_FLOAT_EQ(rawValue(processor, id), value) << id;
}

TEST(Parameters, HostOrderNamesAndSteps)
{
    KestruneAudioProcessor processor(false);
    const char* names[] = {"Enable", "De-Esser", "MBComp", "Top", "Pitch Follow Speed",
                           "Input",  "Main",     "Unison"};
    const char* ids[] = {"enable", "deess", "comp", "top", "pitchfollow", "input", "main", "unison"};
    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), 8);
    for (int i = 0; i < 8; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->paramID, ids[i]);
        EXPECT_EQ(withId->getName(64), names[i]);
        EXPECT_TRUE(withId->isAutomatable());
        EXPECT_EQ(withId->getLabel(), "");
    }
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(parameters[0]), nullptr);
    // Three decimals follow from the 0.001 step.
    EXPECT_EQ(parameters[3]->getText(parameters[3]->getValue(), 32), "0.500");
}

// What the audio thread reads after the host writes a normalised value: rounded to the 0.001
// step in single precision and kept within 0..1.
TEST(Parameters, HostValuesAreRoundedToTheStep)
{
    struct Case
    {
        float hostValue;
        float expectedRaw;
    };
    const Case cases[] = {{0.12345f, 0.123f}, {0.9996f, 1.0f}, {0.5f, 0.5f}, {0.0004f, 0.0f}, {1.0f, 1.0f}};

    KestruneAudioProcessor processor(false);
    for (const auto& c : cases)
    {
        setParameter(processor, ParameterIds::top, c.hostValue);
        EXPECT_FLOAT_EQ(rawValue(processor, ParameterIds::top), c.expectedRaw)
            << "host value " << c.hostValue;
    }
}

TEST(Parameters, GainLawOfInputAndMain)
{
    EXPECT_NEAR(juce::Decibels::gainToDecibels(gainFromParameter(0.0f)), -6.0, 1e-5);
    EXPECT_EQ(gainFromParameter(0.5f), 1.0f);
    EXPECT_NEAR(juce::Decibels::gainToDecibels(gainFromParameter(1.0f)), 6.0, 1e-5);
    EXPECT_NEAR(gainFromParameter(1.0f), 1.9952623f, 1e-6);
}

TEST(Processor, HostFacingProperties)
{
    KestruneAudioProcessor processor(false);
    EXPECT_EQ(processor.getName(), "Kestrune");
    EXPECT_EQ(processor.getLatencySamples(), 0) << "latency is only reported once prepared";
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default"); // validators fail a program without a name
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.supportsDoublePrecisionProcessing());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);

    for (const double rate : {44100.0, 96000.0})
    {
        processor.prepareToPlay(rate, 256);
        EXPECT_EQ(processor.getLatencySamples(), 1024);
    }
}

TEST(Processor, AcceptsMonoOrStereoOutputWithAnyInput)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input;
        Set output;
        bool accepted;
    };
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::stereo(), Set::mono(), true},
        {Set::create5point1(), Set::stereo(), true},
        {Set::disabled(), Set::stereo(), true},
        {Set::stereo(), Set::create5point1(), false},
        {Set::stereo(), Set::disabled(), false},
    };

    KestruneAudioProcessor processor(false);
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add(Set::stereo());
    EXPECT_FALSE(processor.checkBusesLayoutSupported(noOutput));
}
} // namespace
