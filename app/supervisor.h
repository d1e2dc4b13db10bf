#pragma once

#include <sys/types.h>

#include <functional>

namespace quillmarsh::app {

// Runs `window` in a child process and stays behind as its supervisor, so that no driver or
// browser outlives the program however the window's process ends (a crash, SIGKILL, a driver
// that left its process group).
//
// The parent becomes a child subreaper, so every orphan below it comes back to it; it passes
// SIGINT, SIGTERM, SIGHUP and SIGQUIT on to the child, and once the child has ended by any
// cause it ends every process still below it (TERM, a short grace, KILL) and reaps them all,
// and removes the run's folder: a private folder in the temporary folder that the child gets
// as its TMPDIR, so that no browser profile outlives the program. It then
// ends as the child did: the same exit status, or the same signal raised again. The child
// gets SIGTERM should the parent die first.
//
// Returns what `window` returns, in the child. Where the split fails, `window` runs in this
// process alone. Linux only: on Windows the Job objects of the remote ends do this work.
int runSupervised(const std::function<int()>& window);

// Names the run's folder to the window's process (it is also its TMPDIR), so that the window
// can remove the folder itself should the supervisor be killed before it.
inline constexpr const char* kRunFolderVariable = "QUILLMARSH_RUN_FOLDER";

// Sends sig to pid only if it is, at that moment, below ancestor; a pid read from /proc a
// moment ago may since have been freed and taken by an unrelated process. A pidfd holds the
// process while its line of parents is read again. True when the signal was sent.
bool signalIfBelow(pid_t ancestor, pid_t pid, int sig);

}  // namespace quillmarsh::app
