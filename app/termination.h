#pragma once

namespace quillmarsh::app {

// Makes an interrupt, a hang-up or a termination request end every browser and
// WebDriver server the program started before the program goes; they run in
// process groups of their own and would otherwise outlive it. Call before any
// thread is made, so that every thread inherits the blocked signals.
void endBrowsersOnTermination();

}  // namespace quillmarsh::app
