// The requests the client sends, as the standard spells them.
#include "webdriver/endpoints.h"

#include <gtest/gtest.h>

namespace quillmarsh::webdriver {
namespace {

TEST(EndpointsTest, PathsForSampleIds) {
    struct Row {
        Command command;
        const char* name;
        Method method;
        const char* path;
    };
    const std::string session = "8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b";
    const std::string element = "f.5B.C1-e2";
    // Every command the client sends, in the standard's order.
    const Row rows[] = {
        {Command::NewSession, "New Session", Method::Post, "/session"},
        {Command::DeleteSession, "Delete Session", Method::Delete,
         "/session/8f3c2a1e-0d4b-4e5f-9a6b-7c8d9e0f1a2b"},
        {Command::Status, "Status", Method::Get, "/status"},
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
        EXPECT_EQ(entry.command, row.command) << row.name;
        EXPECT_EQ(entry.name, row.name);
        EXPECT_EQ(entry.method, row.method) << row.name;
        EXPECT_EQ(endpointPath(row.command, session, element), row.path) << row.name;
    }
}

TEST(EndpointsTest, AnIdIsNeverReadAsAVariable) {
    EXPECT_EQ(endpointPath(Command::GetElementText, "{element id}", "e1"),
              "/session/{element id}/element/e1/text");
    EXPECT_EQ(endpointPath(Command::ElementClick, "s1", "{session id}"),
              "/session/s1/element/{session id}/click");
}

}  // namespace
}  // namespace quillmarsh::webdriver
