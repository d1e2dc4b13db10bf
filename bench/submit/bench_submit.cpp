// The archive step's commands one by one (Navigate To the archive page, Find Element #url,
// Element Send Keys, Find Element the button, Element Click with the navigation it starts,
// Get Current URL) on one session of each browser, so that a mode slower than another shows
// which command it is slower in. Usage: bench_submit [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_job.h"
#include "fixture/fixture.h"
#include "webdriver/process/registry.h"
#include "webdriver/session.h"

namespace {

using namespace quillmarsh;
using Clock = std::chrono::steady_clock;

constexpr long long kTweet = 1'600'000'000'000'000'000;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const fixture::FixtureServer site(fixture::sourcePath("tests/archive/site"));
    const char* const steps[] = {"navigate",    "find field", "send keys",
                                 "find button", "click",      "current url"};
    for (const fixture::BrowserKind kind : fixture::kBrowserKinds) {
        const auto session = webdriver::Session::start(
            fixture::browserFor(kind, site, {"archive.test", "tweets.test"}));
        std::map<std::string, std::vector<double>> times;
        for (int round = 0; round < rounds; ++round) {
            auto lap = [&, at = Clock::now()](const char* step) mutable {
                const auto now = Clock::now();
                times[step].push_back(std::chrono::duration<double, std::milli>(now - at).count());
                at = now;
            };
            session->navigateTo("http://archive.test/");
            lap(steps[0]);
            auto field = session->findElementById(archive::locator::kUrlFieldId);
            lap(steps[1]);
            // As long as a tweet's link: 55 characters.
            field.sendKeys("https://twitter.com/someone/status/" + std::to_string(kTweet + round));
            lap(steps[2]);
            auto button = session->findElementByXPath(archive::locator::kSubmitButton);
            lap(steps[3]);
            button.click();
            lap(steps[4]);
            session->currentUrl();
            lap(steps[5]);
        }
        std::printf("%-13s", fixture::browserName(kind).c_str());
        for (const char* step : steps) std::printf("  %s %.1f ms", step, median(times[step]));
        std::printf("\n");
    }
    webdriver::shutdownAll();
}
