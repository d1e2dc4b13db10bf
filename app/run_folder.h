#pragma once

namespace quillmarsh::app {

// Windows: every profile the program and its remote ends make goes into a folder of this
// run's own under the user's %TEMP% (per user, so private to the user), set as TEMP and TMP
// for the program and what it starts. A run's folder beside it is held by a lock file open
// with no sharing, which the system closes and deletes when the run ends however it ends;
// a folder whose lock is gone is a dead run's and is removed at the next start. Call before
// any thread is made. Elsewhere the supervisor does the same.
void makeRunFolder();

// Removes this run's folder and its lock: call after every remote end has been stopped.
void removeRunFolder();

}  // namespace quillmarsh::app
