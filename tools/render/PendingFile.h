#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <memory>
#include <string>

// A file written under a hidden temporary name in its target's folder and renamed over the
// target only once it is complete. Until commit() the target is untouched; a failure, an
// exception or a termination signal removes the temporary file instead. Rename within one
// folder is atomic, so readers see either the old file or the whole new one. Only a process that
// cannot run its handlers (SIGKILL, a crash, power loss) leaves its temporary file behind; the
// name carries the process ID, and the next pending file in that folder removes it.
//
// A target that is a stream (standard output as "-", a pipe, a device such as /dev/null) cannot
// be renamed over: the content goes to an unnamed temporary file and is copied into the stream
// on commit, so a failed render sends nothing at all.
class PendingFile
{
public:
    // Creates the empty temporary file, first removing the folder's stale temporary files (once
    // per folder and process). With noClobber, commit() will not replace an existing target.
    // Throws RenderFailure (output) when the folder does not take the file.
    PendingFile(const std::filesystem::path& target, bool noClobber);

    // Removes the temporary file unless it was committed.
    ~PendingFile();

    // A descriptor of the temporary file, open for reading and writing at its start, for the
    // caller to take over (an audio writer closes it when it is done).
    int takeDescriptor();

    // A stream on the temporary file. The caller must destroy it before commit(): its failures
    // are reported there.
    std::unique_ptr<juce::OutputStream> createStream();

    // Syncs the content to disk and renames it over the target (or copies it into the stream).
    // Throws RenderFailure: output if any write failed or the rename is refused, exists when
    // noClobber finds the target there. The target then stays as it was.
    void commit();

    // Whether the target is standard output or another stream rather than a file.
    static bool isStream(const std::filesystem::path& target);

    // Checks that a file of the target's name can be created in its folder, by creating and
    // removing its temporary file. Throws RenderFailure (output) as the constructor does.
    static void probe(const std::filesystem::path& target);

    // Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that delete every temporary file
    // still pending and then let the signal end the process as it would have. Main thread, once.
    static void removePendingFilesOnSignal();

    // Removes the temporary files in folder that this program named and whose process no longer
    // exists; returns how many. Files of other names and of running processes stay. Any thread.
    static int removeStaleFiles(const std::filesystem::path& folder);

    // An unnamed file in $TMPDIR (or /tmp) that vanishes when closed; -1 with errno on failure.
    static int createUnnamedTemporary();

    struct StreamStatus;

private:
    std::filesystem::path target;
    std::string temporaryPath; // empty for a stream target; read by the signal handler through a slot
    int fd = -1;
    int slot = -1;
    bool noClobber = false;
    bool committed = false;
    std::shared_ptr<StreamStatus> status;

    JUCE_DECLARE_NON_COPYABLE(PendingFile)
};
