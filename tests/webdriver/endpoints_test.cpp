// The requests the client sends, as the standard spells them.
#include "webdriver/endpoints.h"

#include <gtest/gtest.h>

namespace quillmarsh::webdriver {
namespace {

// Checks how a command and its ids become an HTTP method and a path. The first test looks up each
// listed command with endpoint and builds its path with endpointPath from plain ids; the other two
// give endpointPath awkward ids, which must stay data inside their own segment. The expected paths
// are written out in full, not assembled by the logic under test.
TEST(EndpointsTest, PathsForSampleIds) {
    struct Row {
        Command command;
        const char* name;
        // Needed beside the path, since some commands differ in nothing else: Close Window and
        // Switch To Window share /window, and Navigate To and Get Current URL share /url.
        Method method;
        const char* path;
    };
    const std::string session = "8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b";
    // Letters, digits, dots and a hyphen pass through encoding unchanged, so this id appears
    // literally in the expected paths.
    const std::string element = "f.5B.C1-e2";
    // Every command the client sends, in the standard's order.
    const Row rows[] = {
        {Command::NewSession, "New Session", Method::Post, "/session"},
        {Command::DeleteSession, "Delete Session", Method::Delete,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b"},
        {Command::Status, "Status", Method::Get, "/status"},
        {Command::SetTimeouts, "Set Timeouts", Method::Post,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/timeouts"},
        {Command::NavigateTo, "Navigate To", Method::Post,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/url"},
        {Command::GetCurrentUrl, "Get Current URL", Method::Get,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/url"},
        {Command::CloseWindow, "Close Window", Method::Delete,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/window"},
        {Command::SwitchToWindow, "Switch To Window", Method::Post,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/window"},
        {Command::GetWindowHandles, "Get Window Handles", Method::Get,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/window/handles"},
        {Command::FindElement, "Find Element", Method::Post,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/element"},
        {Command::GetElementText, "Get Element Text", Method::Get,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/element/f.5B.C1-e2/text"},
        {Command::ElementClick, "Element Click", Method::Post,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/element/f.5B.C1-e2/click"},
        {Command::ElementSendKeys, "Element Send Keys", Method::Post,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b/element/f.5B.C1-e2/value"},
    };
    for (const auto& row : rows) {
        const Endpoint& entry = endpoint(row.command);
        // A lookup that lands on a neighbouring entry shows up here.
        EXPECT_EQ(entry.command, row.command) << row.name;
        // No row name is added, as a mismatch prints both names anyway.
        EXPECT_EQ(entry.name, row.name);
        EXPECT_EQ(entry.method, row.method) << row.name;
        // Both ids are passed for every command, so the ones a path has no place for must be
        // ignored: Status still gives /status.
        EXPECT_EQ(endpointPath(row.command, session, element), row.path) << row.name;
    }
}

// Filling in one variable after the other could replace text that came from an id: the first case
// would then give /session/e1/element/e1/text. The two cases cover both orders of filling in.
TEST(EndpointsTest, AnIdIsNeverReadAsAVariable) {
    EXPECT_EQ(endpointPath(Command::GetElementText, "{element id}", "e1"),
              "/session/%7Belement%20id%7D/element/e1/text");
    EXPECT_EQ(endpointPath(Command::ElementClick, "s1", "{session id}"),
              "/session/s1/element/%7Bsession%20id%7D/click");
}

// An id holding a character with a meaning in a URL must not address another endpoint.
TEST(EndpointsTest, IdsAreEncodedAsOnePathSegment) {
    struct Row {
        // A C string ends at its first NUL, so the id containing one is tested after the loop with
        // an explicit length of 3.
        const char* id;
        const char* segment;
    };
    // The percent sign is encoded too: "%2F" becomes "%252F", which decodes once to the original
    // id and not to a slash. Dots stay as they are, so in "../../status" it is the encoded slashes
    // that keep it one segment.
    const Row rows[] = {
        // chromedriver's and geckodriver's forms, unreserved throughout: unchanged
        {"0e3c5b6f2a9d4e1f8c7b6a5d4e3f2a1b", "0e3c5b6f2a9d4e1f8c7b6a5d4e3f2a1b"},
        {"f.5B0C3A.d.1E2F.e.12", "f.5B0C3A.d.1E2F.e.12"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        // would end the segment, start a query or a fragment, or read as an escape
        {"a/b", "a%2Fb"},
        {"../../status", "..%2F..%2Fstatus"},
        {"a?x=1", "a%3Fx%3D1"},
        {"a#top", "a%23top"},
        {"50%", "50%25"},
        {"%2F", "%252F"},
        {"a b", "a%20b"},
        {"a+b&c;d", "a%2Bb%26c%3Bd"},
        {"{element id}", "%7Belement%20id%7D"},
        {"line\r\nHost: x", "line%0D%0AHost%3A%20x"},
        // UTF-8, byte by byte
        {"\xC3\xA9l\xC3\xA9ment", "%C3%A9l%C3%A9ment"},
        {"\xE2\x9C\x93", "%E2%9C%93"},
        {"\xFF", "%FF"},
    };
    for (const Row& row : rows) {
        // Names the id in a failure of either expectation below.
        SCOPED_TRACE(row.id);
        // Here the id ends the path, and the element id is left out.
        EXPECT_EQ(endpointPath(Command::DeleteSession, row.id),
                  std::string("/session/") + row.segment);
        // Here the id sits mid-path: a bare "?" or "#" in it would cut "/click" off the path.
        EXPECT_EQ(endpointPath(Command::ElementClick, "s", row.id),
                  std::string("/session/s/element/") + row.segment + "/click");
    }
    // A NUL inside an id is a byte like any other.
    EXPECT_EQ(endpointPath(Command::DeleteSession, std::string_view("a\0b", 3)), "/session/a%00b");
}

}  // namespace
}  // namespace quillmarsh::webdriver
