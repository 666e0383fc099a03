#pragma once
// OS seam: the confirmation of a hand-over. The launcher that starts a downloaded one keeps
// the reading end of a pipe and hands the writing end down (the install hands it on to the
// installed copy). The new build reports each step of its start with a progress byte and
// confirms with another once it has proved itself; the pipe's end without the confirmation
// says it is gone (it could not load, died, or exited). Qt-free; handover_linux.cpp,
// handover_windows.cpp.

#include <string>
#include <sys/types.h>

namespace kestro::os {

// The variable that names the handed-down end to the started launcher.
inline constexpr char kHandOverVariable[] = "KESTRO_HANDOVER";

// Creates the pipe; neither end is inherited by processes started later unless handed down
// on purpose (SpawnDetached's handOverFd). False on failure.
bool CreateHandOverPipe(int *readEnd, int *writeEnd);

enum class HandOverState { Waiting, Progress, Confirmed, Gone };
// Without waiting: the confirmation came, every writing end closed without it, progress was
// reported since the last call, or nothing yet.
HandOverState PollHandOver(int readEnd);

// "KESTRO_HANDOVER=..." for the started process's environment, naming writeEnd as the
// child will find it (with the pipe's identity, so a later process that inherits only the
// variable finds nothing); empty when writeEnd is not a pipe.
std::string HandOverEnvironmentEntry(int writeEnd);

// In the started launcher, before any other thread exists: the end its starter handed down,
// no longer inheritable (no process of its own keeps the pipe open), and the variable taken
// out of the environment; -1 when none was handed down.
int TakeHandOver();
// Says the start goes on, keeping the end; does nothing for -1.
void ReportHandOverProgress(int writeEnd);
// Writes the confirmation and closes the end; does nothing for -1.
void ConfirmHandOver(int writeEnd);

// The bytes on the pipe.
inline constexpr char kHandOverConfirmed = 1;
inline constexpr char kHandOverProgress = 2;
// What a read of bytes says: Confirmed when any is the confirmation, else Progress.
inline HandOverState HandOverNews(const char *bytes, long count)
{
    for (long i = 0; i < count; ++i) {
        if (bytes[i] == kHandOverConfirmed)
            return HandOverState::Confirmed;
    }
    return HandOverState::Progress;
}

void CloseHandOverEnd(int end);

// Ends a started launcher that did not confirm in time.
void EndProcess(pid_t pid);

} // namespace kestro::os
