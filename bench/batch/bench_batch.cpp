// A batch of six links against a batch of one, on the fixture site, with the real waits:
// the jobs run side by side, so six should take about as long as one. Each browser in
// turn: Chromium through chromedriver, Firefox through the real geckodriver, and Firefox
// alone over WebDriver BiDi.
// Usage: bench_batch [rounds] [chromium|firefox|firefoxalone]
#include <sched.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_job.h"
#include "fixture/fixture.h"
#include "testing/console_capture.h"
#include "testing/message_box.h"
#include "testing/temp_dir.h"
#include "ui/batch.h"
#include "webdriver/registry.h"
#include "webdriver/session.h"

namespace {

using namespace quillmarsh;
using Clock = std::chrono::steady_clock;

// The job's fixed waits when every one is reached: 1.5 + 2 + 1 + 2 s.
constexpr double kWaitSeconds = 6.5;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One press's batch, from submitting to the box; the box is dismissed at once.
double batchSeconds(std::size_t links, const archive::ArchiveOptions& archiveOptions) {
    const std::vector<std::string> tweetList(links, "http://tweets.test/jack/status/20");
    ui::BatchOptions options;
    options.job = [&](const std::string& tweet) { archive::archiveTweets(tweet, archiveOptions); };
    const test::ScopedCapture trace;
    QWidget owner;
    test::BoxSeen box;
    double seconds = 0;
    const auto start = Clock::now();
    test::dismissBoxWhenShown(box, &owner, trace, [&] {
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    ui::multiprocessTweets(tweetList, &owner, options);
    // Each job leaves its browser open; end them so the next batch starts alike.
    webdriver::shutdownAll();
    return seconds;
}

// From launching the driver (or Firefox alone) to the answer to New Session, the browser's
// start included.
double sessionStartSeconds(const webdriver::Browser& browser) {
    const auto start = Clock::now();
    const std::shared_ptr<webdriver::Session> session = webdriver::Session::start(browser);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    webdriver::shutdownAll();
    return seconds;
}

// Six against one for one browser; prints its rounds and medians.
void benchBrowser(fixture::BrowserKind kind, int rounds, const fixture::FixtureServer& site,
                  const std::filesystem::path& scratch) {
    const std::string name = fixture::browserName(kind);
    archive::ArchiveOptions options;
    options.archiveStartPage = "http://archive.test/";
    options.browser = fixture::browserFor(kind, site, {"archive.test", "tweets.test"});
    options.resultsFile = scratch / "tweetsSaved.txt";

    std::vector<double> one;
    std::vector<double> six;
    std::vector<double> sessionStart;
    for (int round = 0; round < rounds; ++round) {
        sessionStart.push_back(sessionStartSeconds(options.browser));
        // Alternate which goes first, so neither always meets a warmer machine.
        if (round % 2 == 0) {
            one.push_back(batchSeconds(1, options));
            six.push_back(batchSeconds(6, options));
        } else {
            six.push_back(batchSeconds(6, options));
            one.push_back(batchSeconds(1, options));
        }
        std::printf("%s round %d: one link %.2f s, six links %.2f s\n", name.c_str(), round + 1,
                    one.back(), six.back());
    }

    const double ratio = median(six) / median(one);
    std::printf("%s median batch of one: %.2f s (%.2f s beyond the waits)\n", name.c_str(),
                median(one), median(one) - kWaitSeconds);
    std::printf("%s median batch of six: %.2f s (%.2f s beyond the waits)\n", name.c_str(),
                median(six), median(six) - kWaitSeconds);
    std::printf("%s six / one: %.3f (goal <= 1.20 on six cores or more)\n", name.c_str(), ratio);
    std::printf("%s median session start (driver, browser, New Session): %.2f s\n", name.c_str(),
                median(sessionStart));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    std::vector<fixture::BrowserKind> kinds;
    for (const auto kind : fixture::kBrowserKinds) {
        std::string name = fixture::browserName(kind);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (only.empty() || only == name) kinds.push_back(kind);
    }
    if (kinds.empty()) {
        std::fprintf(stderr, "usage: bench_batch [rounds] [chromium|firefox|firefoxalone]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);

    const fixture::FixtureServer site(fixture::sourcePath("tests/archive/site"));
    const test::TempDir scratch;
    std::printf("cores this process may use: %d\n", [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    }());
    for (const auto kind : kinds) benchBrowser(kind, rounds, site, scratch.path());
    return 0;
}
