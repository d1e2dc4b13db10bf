#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/bounds.h"

namespace quillmarsh::webdriver {

// How a remote end is told its port, and how it says it listens.
struct DriverKind {
    // The arguments that give it its port: `port` when it is ours to choose, else 0.
    std::vector<std::string> (*portArguments)(int port);
    // The port its output says it listens on, 0 while it has not said so.
    int (*announcedPort)(std::string_view output, int chosenPort);
    // Whether the port is ours to choose (reserved, retried when another program has it).
    bool portIsOurs;
    // Firefox itself: WebDriver BiDi at ws://, and no /status to ask.
    bool bidi;

    bool operator==(const DriverKind&) const = default;

    // --host 127.0.0.1 --port N --websocket-port 0; we choose N, retry when in use. Only
    // "Listening on 127.0.0.1:N" counts: until then an answer on N may come from whoever
    // else took it meanwhile.
    static const DriverKind Gecko;
    // Firefox itself, its WebDriver BiDi server on: --remote-debugging-port 0; it prints
    // "WebDriver BiDi listening on ws://127.0.0.1:N".
    static const DriverKind FirefoxBidi;
};

class ProfileTemplate;

// What remote end to start and what to ask it for.
struct Browser {
    // A name found on PATH, or a path. For Gecko, a name that is not found, or none,
    // means Firefox alone: firefoxExecutable is started and driven over WebDriver BiDi.
    std::string driverExecutable;
    DriverKind driver = DriverKind::Gecko;
    std::string firefoxExecutable;        // a name found on PATH, or a path; Gecko only
    std::vector<std::string> driverArgs;  // after the port arguments
    nlohmann::json capabilities;          // "alwaysMatch" of New Session
    Bounds bounds;
    // What Firefox's profiles start from when it suits the Firefox started; none: fresh ones.
    std::shared_ptr<const ProfileTemplate> profileTemplate;

    // geckodriver, else Firefox alone; {"browserName":"firefox","pageLoadStrategy":"eager"}
    // and, in "moz:firefoxOptions", nothing but the prefs of firefoxDefaultPrefs(); profiles
    // from the run's template, if it has one yet.
    static Browser firefox();

    // The Firefox its sessions start: the driver's "--binary", else the one that
    // firefoxBinary finds; empty when there is none.
    std::string firefoxStarted() const;
};

}  // namespace quillmarsh::webdriver
