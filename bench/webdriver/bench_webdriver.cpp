// Find Element (XPath) + Get Element Text, 200 times on one page: this client,
// a minimal keep-alive HTTP loop (the floor) and Selenium, on one chromedriver,
// interleaved round by round so that drift hits all three alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "testing/chromedriver.h"
#include "testing/subprocess.h"
#include "webdriver/classic/classic_session.h"
#include "webdriver/process/launcher.h"
#include "webdriver/session.h"

namespace {

using namespace quillmarsh::webdriver;
using Clock = std::chrono::steady_clock;

constexpr int kIterations = 200;
// Rounds run first with their times thrown away: run() counts from -10 up to 199, so 210 rounds
// run and 200 are kept.
constexpr int kWarmUp = 10;
const std::string kPage =
    "data:text/html,<html><body><div><p class='a'>one</p><p class='target'>the "
    "text</p></div></body></html>";
// RawLoop pastes this into a JSON string without escaping, so it must hold no double quote and no
// backslash; hence the single quotes inside.
const std::string kXPath = "//p[@class='target']";
const std::string kExpected = "the text";

// The floor: one TCP connection, prebuilt requests, no JSON library.
class RawLoop {
public:
    // Joins the session that run() has already opened, so the floor queries the same loaded page
    // as the client. The Find Element request is the same in every iteration and is built here
    // once; the text request needs the element's id and is built each time.
    RawLoop(int port, std::string session) : session_(std::move(session)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("floor: connect failed");
        }
        int one = 1;
        // With Nagle's algorithm on, a small write can be held back while earlier data is
        // unacknowledged, and that wait would count as the floor's time.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string body = R"({"using":"xpath","value":")" + kXPath + R"("})";
        // Content-Length counts the body alone, without the headers: with the XPath above, 26 + 20
        // + 2 = 48 bytes.
        find_ = "POST /session/" + session_ +
                "/element HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    ~RawLoop() { close(fd_); }

    // Two round trips, the second naming the element that the first found. The result is the raw
    // JSON body of the answer, not the bare text, which is enough for check().
    std::string iteration() {
        std::string found = roundTrip(find_);
        // WebDriver's fixed key for an element reference, taken together with the colon and the
        // opening quote, so that the id starts right where the match ends. It matches only JSON
        // written without blanks around that colon.
        static const std::string key = "\"element-6066-11e4-a52e-4f735466cecf\":\"";
        auto at = found.find(key);
        if (at == std::string::npos) throw std::runtime_error("floor: no element in " + found);
        auto end = found.find('"', at + key.size());
        std::string element = found.substr(at + key.size(), end - at - key.size());
        std::string text = roundTrip("GET /session/" + session_ + "/element/" + element +
                                     "/text HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return text;
    }

private:
    // Sends one request and blocks until its whole answer has arrived. The next request goes out
    // only after that, so no bytes of a later answer can be mixed into this one.
    std::string roundTrip(const std::string& request) {
        // write() may accept only part of the request; the loop goes on from the first unsent
        // byte.
        for (std::size_t sent = 0; sent < request.size();) {
            ssize_t n = write(fd_, request.data() + sent, request.size() - sent);
            if (n <= 0) throw std::runtime_error("floor: write failed");
            sent += static_cast<std::size_t>(n);
        }
        std::string in;
        std::size_t headerEnd = std::string::npos;
        std::size_t length = 0;
        char buffer[8192];
        // The connection stays open between answers, so its end cannot mark the end of a body: the
        // loop reads until Content-Length is satisfied.
        while (true) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("floor: read failed");
            in.append(buffer, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos) {
                // Searches all that has come in, not just the latest piece, because the blank line
                // may be split between two reads.
                headerEnd = in.find("\r\n\r\n");
                if (headerEnd == std::string::npos) continue;
                std::string head = in.substr(0, headerEnd);
                // Header names may come in any case. Only this copy of the head is lowered; the
                // body keeps its case.
                std::transform(head.begin(), head.end(), head.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                auto at = head.find("content-length:");
                if (at == std::string::npos) throw std::runtime_error("floor: no Content-Length");
                // 15 is the length of "content-length:". stoul skips the blank after it and stops
                // at the line's end.
                length = std::stoul(head.substr(at + 15));
            }
            // The 4 is the blank line's "\r\n\r\n". With headerEnd at 120 and a length of 30, the
            // answer is complete at 154 bytes.
            if (in.size() >= headerEnd + 4 + length) return in.substr(headerEnd + 4, length);
        }
    }

    int fd_ = -1;
    std::string session_;
    std::string find_;
};

// The Selenium process, driven line by line.
class SeleniumLoop {
public:
    SeleniumLoop(const std::string& url, const std::vector<std::string>& browserArgs)
        : process_(command(url, browserArgs)) {
        // Blocks until the process reports itself ready, so its start-up does not fall into the
        // first iteration.
        if (readLine() != "ready") throw std::runtime_error("selenium did not start");
    }
    // Asks the process to quit, closes its input, then waits for it to end. A failed write is
    // swallowed because an exception leaving a destructor would end the program.
    ~SeleniumLoop() {
        try {
            process_.write("quit\n");
        } catch (const std::exception&) {
            // Already gone; the destructor of the process reaps it.
        }
        process_.closeInput();
        process_.wait();
    }

    // Nanoseconds the iteration took, as Selenium's own clock saw it.
    double iteration(std::string& text) {
        process_.write("run\n");
        std::string line = readLine();
        // The answer is the time, a blank and the text: "8250000 the text" gives 8250000 and "the
        // text". Only the first blank splits, so the text may hold more. Without one the text is
        // empty, and check() rejects it.
        auto blank = line.find(' ');
        text = blank == std::string::npos ? "" : line.substr(blank + 1);
        return std::stod(line.substr(0, blank));
    }

private:
    // Static because it runs in the initialiser list, before process_ exists.
    static std::vector<std::string> command(const std::string& url,
                                            const std::vector<std::string>& browserArgs) {
        std::vector<std::string> args = {QUILLMARSH_BENCH_PYTHON3, QUILLMARSH_SELENIUM_LOOP, url,
                                         kPage, kXPath};
        args.insert(args.end(), browserArgs.begin(), browserArgs.end());
        return args;
    }

    std::string readLine() {
        std::string line;
        process_.readLine(line);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    quillmarsh::test::Subprocess process_;
};

// Takes a copy to sort, so the caller's list keeps its round order, which the ratios per round
// rely on. The list must not be empty. An even count gives the mean of the middle two: 1, 2, 3, 4
// gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Looks for the text anywhere in the answer, since the floor hands over JSON around it. A side
// that read the wrong thing stops the bench instead of giving a time.
void check(const std::string& text, const char* who) {
    if (text.find(kExpected) == std::string::npos) {
        throw std::runtime_error(std::string(who) + " read \"" + text + "\"");
    }
}

int run() {
    Browser browser = quillmarsh::fixture::headlessChromium();
    auto remote = RemoteEnd::launch(quillmarsh::test::kChromedriver, browser.driverExecutable, {},
                                    browser.bounds);
    auto session = ClassicSession::create(makeTransport(browser.bounds), remote->url(),
                                          browser.capabilities, remote);
    session->navigateTo(kPage);

    RawLoop floor(remote->port(), session->id());
    // Held by pointer so that it can be ended before the driver's other session is deleted below.
    auto selenium = std::make_unique<SeleniumLoop>(
        remote->url(),
        browser.capabilities["goog:chromeOptions"]["args"].get<std::vector<std::string>>());

    std::vector<double> ours;
    std::vector<double> floors;
    std::vector<double> seleniums;
    for (int round = -kWarmUp; round < kIterations; ++round) {
        double times[3] = {};
        // Every order in turn: each side follows each other side equally often,
        // so what one leaves behind (a busy driver, a waking Python) hits all alike.
        static constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                              {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int turn = 0; turn < 3; ++turn) {
            // Adding kWarmUp keeps the index from going negative. Round -10 takes order 0; round 0
            // takes 10 % 6 = 4, so Selenium goes first, then the client, then the floor.
            int who = kOrders[(round + kWarmUp) % 6][turn];
            if (who == 0) {
                auto start = Clock::now();
                std::string text = session->findElementByXPath(kXPath).text();
                // The clock stops before check(), so the comparison is not part of the time.
                times[0] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                check(text, "client");
            } else if (who == 1) {
                auto start = Clock::now();
                std::string text = floor.iteration();
                times[1] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                check(text, "floor");
            } else {
                std::string text;
                times[2] = selenium->iteration(text);
                check(text, "selenium");
            }
        }
        // Warm-up rounds are run and checked like the others; only their times are dropped.
        if (round < 0) continue;
        ours.push_back(times[0]);
        floors.push_back(times[1]);
        seleniums.push_back(times[2]);
    }

    double client = median(ours) / 1e6;
    double raw = median(floors) / 1e6;
    double sel = median(seleniums) / 1e6;
    std::printf("Find Element (XPath) + Get Element Text, %d iterations, median per iteration:\n",
                kIterations);
    std::printf("  floor (raw keep-alive HTTP): %8.3f ms\n", raw);
    std::printf("  quillmarsh webdriver client: %8.3f ms\n", client);
    std::printf("  python3-selenium:            %8.3f ms\n", sel);
    // Ratios within each round as well: drift of the machine cancels out there.
    std::vector<double> toFloor;
    std::vector<double> toSelenium;
    // The three lists grow together, so index i is the same round in each: 5.1 ms against a floor
    // of 5.0 ms gives 1.02.
    for (std::size_t i = 0; i < ours.size(); ++i) {
        toFloor.push_back(ours[i] / floors[i]);
        toSelenium.push_back(ours[i] / seleniums[i]);
    }
    std::printf("  client / floor    = %.3f of medians, %.3f median per round (goal <= 1.03)\n",
                client / raw, median(toFloor));
    std::printf("  client / selenium = %.3f of medians, %.3f median per round (goal < 1)\n",
                client / sel, median(toSelenium));
    selenium.reset();  // its session first, while the driver still runs
    session->deleteSession();
    return 0;
}

}  // namespace

// run()'s own objects are gone before shutdownAll() is called, whether it returned or threw.
int main() {
    try {
        int rc = run();
        shutdownAll();
        return rc;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_webdriver: %s\n", error.what());
        shutdownAll();
        return 1;
    }
}
