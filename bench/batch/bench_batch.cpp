// A batch of six links against a batch of one, on the fixture site, with the real waits:
// the jobs run side by side, so six should take about as long as one.
// Usage: bench_batch [rounds]
#include <sched.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_job.h"
#include "fixture/fixture.h"
#include "support/console.h"
#include "testing/message_box.h"
#include "testing/temp_dir.h"
#include "ui/batch.h"
#include "webdriver/registry.h"

namespace {

using namespace quillmarsh;
using Clock = std::chrono::steady_clock;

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
    const support::ScopedCapture trace;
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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);

    const fixture::FixtureServer site(fixture::sourcePath("tests/archive/site"));
    const test::TempDir scratch;
    archive::ArchiveOptions options;
    options.archiveStartPage = "http://archive.test/";
    options.browser = fixture::chromiumFor(site, {"archive.test", "tweets.test"});
    options.resultsFile = scratch.path() / "tweetsSaved.txt";

    std::vector<double> one;
    std::vector<double> six;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so neither always meets a warmer machine.
        if (round % 2 == 0) {
            one.push_back(batchSeconds(1, options));
            six.push_back(batchSeconds(6, options));
        } else {
            six.push_back(batchSeconds(6, options));
            one.push_back(batchSeconds(1, options));
        }
        std::printf("round %d: one link %.2f s, six links %.2f s\n", round + 1, one.back(),
                    six.back());
    }

    const double ratio = median(six) / median(one);
    std::printf("cores this process may use: %d\n", [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    }());
    std::printf("median batch of one: %.2f s\n", median(one));
    std::printf("median batch of six: %.2f s\n", median(six));
    std::printf("six / one: %.3f (goal <= 1.20 on six cores or more)\n", ratio);
    return 0;
}
