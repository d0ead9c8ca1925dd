// Arbitrary bytes into setStateInformation of a processor that holds known, non-default values.
//
// Besides the sanitizers' own reports, every input is judged against the restore rules: a
// block they reject (wrong framing, text that is not well-formed or nests too deep, another
// root tag) must leave the state byte for byte as it was. Whatever a block restores, the audio
// thread must then read legal values only, and the restored state must restore to itself.
//
// Hosts restore on threads of their own, often with much less stack than a main thread, so
// every input runs on a worker with a small stack: any recursion per nesting level overflows
// there within a few hundred levels instead of tens of thousands.

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "processor/StateXmlReader.h"
#include "support/XmlDepth.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace
{
constexpr size_t workerStackBytes = 128 * 1024;

// Every value differs from its default, so a restore that falls back to defaults shows.
constexpr std::pair<const char*, float> knownValues[] = {
    {ParameterIds::enable, 0.0f}, {ParameterIds::deess, 0.25f},      {ParameterIds::comp, 0.75f},
    {ParameterIds::top, 0.125f},  {ParameterIds::pitchFollow, 0.9f}, {ParameterIds::input, 0.375f},
    {ParameterIds::main, 0.625f}, {ParameterIds::unison, 0.875f}};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "\nkestrune_state_fuzzer: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Runs jobs one at a time on a thread with a small stack.
class SmallStackWorker
{
public:
    explicit SmallStackWorker(size_t stackBytes)
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, stackBytes);
        if (pthread_create(&thread, &attributes, &SmallStackWorker::entry, this) != 0)
            fail("cannot start the worker thread");
        pthread_attr_destroy(&attributes);
    }

    void run(const std::function<void()>& job)
    {
        std::unique_lock<std::mutex> lock(mutex);
        pending = &job;
        wake.notify_one();
        wake.wait(lock, [this] { return pending == nullptr; });
    }

private:
    static void* entry(void* self)
    {
        static_cast<SmallStackWorker*>(self)->loop();
        return nullptr;
    }

    [[noreturn]] void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return pending != nullptr; });
            (*pending)();
            pending = nullptr;
            wake.notify_one();
        }
    }

    pthread_t thread{};
    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void()>* pending = nullptr;
};

// The XML text of a saved block, for messages.
juce::String textOf(const juce::MemoryBlock& block)
{
    return block.getSize() > 9 ? juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                                        static_cast<int>(block.getSize()) - 9)
                               : juce::String();
}

struct Harness
{
    Harness()
    {
        for (const auto& [id, value] : knownValues)
            processor.parameterTree.getParameter(id)->setValueNotifyingHost(value);
        processor.getStateInformation(knownState);
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        return block;
    }

    void restore(const juce::MemoryBlock& block)
    {
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    }

    void checkValuesAreLegal()
    {
        for (auto* parameter : processor.getParameters())
        {
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged == nullptr)
                continue;
            const float raw = processor.parameterTree.getRawParameterValue(ranged->paramID)->load();
            if (!std::isfinite(raw) || raw < 0.0f || raw > 1.0f)
                fail("a restore left a parameter outside 0..1 or not finite");
            if (ranged->paramID == ParameterIds::enable && raw != 0.0f && raw != 1.0f)
                fail("a restore left the switch neither on nor off");
        }
    }

    void check(const uint8_t* data, int size)
    {
        processor.setStateInformation(data, size);
        const auto after = save();
        const bool changed = after != knownState;

        const auto xml = StateXmlReader::parseFramed(data, size);
        if (xml != nullptr && testsupport::parsedDepth(*xml) > StateXmlReader::maxNestingDepth)
            fail("the reader let through a document deeper than its bound");

        const bool rulesAccept = xml != nullptr && xml->hasTagName(parameterTreeType);
        if (!rulesAccept && changed)
            fail("a block the restore rules reject changed the state");

        checkValuesAreLegal();

        if (changed)
        {
            restore(after);
            if (const auto again = save(); again != after)
            {
                std::fprintf(stderr, "\nsaved after the input: %s\nsaved after restoring that: %s\n",
                             textOf(after).toRawUTF8(), textOf(again).toRawUTF8());
                fail("a restored state does not restore to itself");
            }
            restore(knownState);
            if (save() != knownState)
                fail("the known state no longer restores");
        }
    }

    KestruneAudioProcessor processor{false};
    juce::MemoryBlock knownState;
};

// Both live until the process ends: libFuzzer leaves through exit(), and tearing a processor
// down while the framework's statics go is no part of what is tested here.
Harness* harness = nullptr;
SmallStackWorker* worker = nullptr;
} // namespace

// libFuzzer's entry points, declared as it declares them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    worker = new SmallStackWorker(workerStackBytes);
    worker->run([] { harness = new Harness(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;
    worker->run([data, size] { harness->check(data, static_cast<int>(size)); });
    return 0;
}
