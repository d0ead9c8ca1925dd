#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// A file written under a hidden temporary name in its target's folder and renamed over the
// target only once it is complete. Until commit() the target is untouched; a failure, an
// exception or a termination signal removes the temporary file instead. Rename within one
// folder is atomic, so readers see either the old file or the whole new one. Only a process that
// cannot run its handlers (SIGKILL, a crash, power loss) leaves its temporary file behind; the
// name carries the process ID, and the next pending file in that folder removes it.
class PendingFile
{
public:
    // Creates the empty temporary file, first removing the folder's stale temporary files (once
    // per folder and process). Throws RenderFailure (output) when the folder does not take it.
    explicit PendingFile(const juce::File& target);

    // Removes the temporary file unless it was committed.
    ~PendingFile();

    // The stream to write the content to. The caller (or the audio writer that takes it over)
    // must destroy the stream before commit(): its failures, including the last flush, are
    // reported there.
    std::unique_ptr<juce::OutputStream> createStream();

    // Syncs the content to disk and renames it over the target. Throws RenderFailure (output) if
    // any write failed or the rename is refused; the target then stays as it was.
    void commit();

    const juce::File& getTarget() const noexcept { return target; }

    // Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that delete every temporary file
    // still pending and then let the signal end the process as it would have. Main thread, once.
    static void removePendingFilesOnSignal();

    // Removes the temporary files in folder that this program named and whose process no longer
    // exists; returns how many. Files of other names and of running processes stay. Any thread.
    static int removeStaleFiles(const juce::File& folder);

    struct StreamStatus;

private:
    juce::File target;
    juce::File temporary;
    std::string temporaryPath; // owned here; the signal handler reads it through a slot
    int slot = -1;
    bool committed = false;
    std::shared_ptr<StreamStatus> status;

    JUCE_DECLARE_NON_COPYABLE(PendingFile)
};
