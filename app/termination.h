#pragma once

namespace quillmarsh::app {

// Makes an interrupt, a quit, a hang-up or a termination request end every browser and
// WebDriver server the program started before the program goes; they run in
// process groups of their own and would otherwise outlive it. A batch under way stops
// first and names its links in flight on the error output, without its box; should the
// supervisor have been killed (the request is then its parent-death signal), the run's folder
// goes too, which the supervisor would otherwise remove. Call before any
// thread is made, so that every thread inherits the blocked signals. On Windows the same for
// the console's control events (Ctrl-C, Ctrl-Break, the console window's close, a log-off, a
// shutdown), and for the session's end that the window is told of (WM_ENDSESSION); the
// program then ends with STATUS_CONTROL_C_EXIT.
void endBrowsersOnTermination();

}  // namespace quillmarsh::app
