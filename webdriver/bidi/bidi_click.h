#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quillmarsh::webdriver {

// Element Click's steps before its pointer actions, as a script for script.callFunction
// on the element: into view, the in-view centre point, the hit test there. It answers a
// JSON text, the point ({"x","y"}) or the classic failure ({"error","message"}), in the
// words Marionette uses. On success it also starts to watch the document for the
// unload a navigation begins with, which kUnloadSeen reads after the click.
extern const char* const kClickTarget;

// Whether the document watched by kClickTarget has begun to unload since: a JSON text,
// {"unloading": true|false}; false too when nothing watched it.
extern const char* const kUnloadSeen;

struct ClickPoint {
    long long x = 0;
    long long y = 0;
};

// kClickTarget's answer (script.callFunction's "result") as the point to click, or the
// classic error led by `command`.
ClickPoint clickPoint(const nlohmann::json& result, std::string_view command);

// kUnloadSeen's answer (script.callFunction's "result").
bool unloadSeen(const nlohmann::json& result, std::string_view command);

// The pointer actions of a click at `point` of the viewport, for input.performActions.
nlohmann::json clickActions(const ClickPoint& point);

}  // namespace quillmarsh::webdriver
