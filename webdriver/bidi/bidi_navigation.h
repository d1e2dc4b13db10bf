#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "webdriver/bidi/bidi_message.h"

namespace quillmarsh::webdriver {

// The navigation events a session subscribes to, and what each says of a navigation.
inline constexpr const char* kNavigationEvents[] = {
    "browsingContext.navigationStarted", "browsingContext.navigationCommitted",
    "browsingContext.domContentLoaded",  "browsingContext.load",
    "browsingContext.navigationFailed",  "browsingContext.contextDestroyed",
    "browsingContext.fragmentNavigated",
};

// Where the latest navigation of each top-level context stands, from the events.
class NavigationTracker {
public:
    enum class Stage { None, Started, Committed, Reached, Over };

    // `readiness` is the event that ends a navigation under the page-load strategy
    // ("browsingContext.domContentLoaded" for "eager"), or null for "none".
    explicit NavigationTracker(const char* readiness) : readiness_(readiness) {}
    void setReadiness(const char* readiness) { readiness_ = readiness; }
    bool waitsForNothing() const { return readiness_ == nullptr; }

    void onEvent(const BidiMessage& event);
    // Navigations started in `context` so far.
    std::uint64_t started(const std::string& context) const;
    // The stage of the latest navigation in `context`.
    Stage stage(const std::string& context) const;

private:
    struct Latest {
        std::string navigation;
        Stage stage = Stage::None;
        std::uint64_t started = 0;
    };
    const char* readiness_;
    std::map<std::string, Latest> contexts_;
};

// How Marionette waits for a navigation a click may have started: once the document has
// begun to unload (`unloading`, or a navigation started since `startedBefore`), up to
// kCommitWindow for the new document to replace it, and then for the readiness until
// `deadline`; a navigation that does not replace the document by then is not waited for.
// `pump` reads one message until its deadline, feeding the tracker, and says whether
// one came. Fails with "timeout" in Marionette's words when `deadline` passes.
inline constexpr std::chrono::milliseconds kCommitWindow{5000};
void awaitClickNavigation(const NavigationTracker& tracker, const std::string& context,
                          std::uint64_t startedBefore, bool unloading,
                          std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds pageLoadTimeout,
                          const std::function<bool(std::chrono::steady_clock::time_point)>& pump,
                          std::string_view command);

// Marionette's words for a navigation that did not reach its readiness in time.
std::string navigationTimedOut(std::chrono::milliseconds pageLoadTimeout);

}  // namespace quillmarsh::webdriver
