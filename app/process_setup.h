#pragma once

namespace quillmarsh::app {

// What each of the program's processes does first of all:
// - opens the null device on each of descriptors 0, 1 and 2 that is closed, so that the
//   first file the program opens (the X connection, say) never takes the place of standard
//   output;
// - ignores SIGPIPE, so that a console pipe whose reader has gone fails a write (EPIPE)
//   instead of killing the program: the console trace is best effort. The remote ends get
//   SIGPIPE back at its default when they are started;
// - keeps the C library's heap to two arenas, so that the threads each press leaves do not
//   each hold one.
// Not on Windows, which has no SIGPIPE and gives a GUI-started console program valid
// handles.
void setUpProcess() noexcept;

// Ends this process by sig, as its default action would, whatever this thread had blocked or
// a handler had set. Returns only when sig does not end a process.
void raiseDefault(int sig) noexcept;

}  // namespace quillmarsh::app
