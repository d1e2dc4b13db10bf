/*
 * Follows navigations from the remote end's events and decides how long a click waits for one.
 * onEvent folds events into one record per context, and awaitClickNavigation reads that record
 * between calls of `pump`, which feeds the same tracker. The caller has to read started() before
 * it clicks, because only a higher count afterwards marks a navigation as new.
 */
#include "webdriver/bidi/bidi_navigation.h"

#include <algorithm>

#include "webdriver/response.h"

namespace quillmarsh::webdriver {

namespace {

// Gives an empty string for a missing key and for a value that is not a string, such as a null
// navigation id.
std::string text(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void NavigationTracker::onEvent(const BidiMessage& event) {
    const std::string context = text(event.body, "context");
    if (context.empty()) return;
    const std::string navigation = text(event.body, "navigation");
    Latest& latest = contexts_[context];
    const std::string& method = event.method;
    if (method == "browsingContext.navigationStarted") {
        latest.navigation = navigation;
        latest.stage = Stage::Started;
        // The count outlives the reset of the stage, so a second navigation can be told from the
        // first even when both stand at Started.
        ++latest.started;
        return;
    }
    if (method == "browsingContext.contextDestroyed") {
        latest.stage = Stage::Over;
        return;
    }
    // Events of an earlier navigation than the latest say nothing of it.
    if (!navigation.empty() && !latest.navigation.empty() && navigation != latest.navigation) {
        // When either side has no id the event is taken to be about the latest navigation.
        return;
    }
    if (method == "browsingContext.navigationFailed" ||
        method == "browsingContext.fragmentNavigated") {
        latest.stage = Stage::Over;
    } else if (readiness_ != nullptr && method == readiness_) {
        // Tested ahead of the commit events because the readiness event is itself one of those
        // names; below, it would get no further than Committed.
        latest.stage = Stage::Reached;
    } else if (method == "browsingContext.navigationCommitted" ||
               method == "browsingContext.domContentLoaded" || method == "browsingContext.load") {
        // max relies on the order of Stage: under "eager", a load that follows domContentLoaded
        // leaves Reached as it is.
        latest.stage = std::max(latest.stage, Stage::Committed);
    }
}

std::uint64_t NavigationTracker::started(const std::string& context) const {
    auto it = contexts_.find(context);
    return it != contexts_.end() ? it->second.started : 0;
}

NavigationTracker::Stage NavigationTracker::stage(const std::string& context) const {
    auto it = contexts_.find(context);
    return it != contexts_.end() ? it->second.stage : Stage::None;
}

std::string navigationTimedOut(std::chrono::milliseconds pageLoadTimeout) {
    return "Navigation timed out after " + std::to_string(pageLoadTimeout.count()) + " ms";
}

void awaitClickNavigation(const NavigationTracker& tracker, const std::string& context,
                          std::uint64_t startedBefore, bool unloading,
                          std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds pageLoadTimeout,
                          const std::function<bool(std::chrono::steady_clock::time_point)>& pump,
                          std::string_view command) {
    using Stage = NavigationTracker::Stage;
    if (tracker.waitsForNothing()) return;
    const auto startedSince = [&] { return tracker.started(context) > startedBefore; };
    if (!unloading && !startedSince()) return;  // the click started no navigation here
    // Until a new navigation starts this reads None, so a Reached left by the previous page does
    // not end the wait.
    const auto stage = [&] { return startedSince() ? tracker.stage(context) : Stage::None; };
    const auto commitBy = std::min(std::chrono::steady_clock::now() + kCommitWindow, deadline);
    while (stage() == Stage::None || stage() == Stage::Started) {
        // Not replaced in time (a server that never answers, a download): not waited for.
        if (!pump(commitBy)) {
            // With the page-load deadline 300 s away, commitBy is 5 s from now and running out
            // just ends the wait. With it 2 s away, commitBy equals the deadline and running out
            // is a timeout.
            if (commitBy < deadline) return;
            throw w3cError(command, "timeout", navigationTimedOut(pageLoadTimeout));
        }
    }
    // Reached and Over both end the wait, so a navigation that fails after its commit raises no
    // error here.
    while (stage() == Stage::Committed) {
        if (!pump(deadline))
            throw w3cError(command, "timeout", navigationTimedOut(pageLoadTimeout));
    }
}

}  // namespace quillmarsh::webdriver
