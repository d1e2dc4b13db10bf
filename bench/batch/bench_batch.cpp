// A batch of six links against a batch of one, on the fixture site, with the real waits:
// the jobs run side by side, so six should take about as long as one. Each browser in
// turn: Chromium through chromedriver, Firefox through the real geckodriver, and Firefox
// alone over WebDriver BiDi. Also where one link's time goes beyond the waits, and what the
// six browsers of a batch hold in memory. For Firefox, in both modes, its start too: New
// Session on a fresh profile and on one from the run's template, and six starts at once with
// one temporary folder for all (as every Firefox of a run once had) or one each.
// Usage: bench_batch [rounds] [chromium|firefox|firefoxalone] [without GROUP,GROUP...|all]
//        [headed]
// "without" leaves those groups of Firefox's default prefs out, to see what each one pays;
// "headed" runs Firefox on the display (DISPLAY, an Xvfb say) instead of headless; both apply
// to Firefox in either mode. The batches' Firefoxes start from the template, as the program's do.
#include <sched.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_job.h"
#include "fixture/fixture.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/message_box.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "ui/batch.h"
#include "webdriver/classic/classic_session.h"
#include "webdriver/firefox/firefox_defaults.h"
#include "webdriver/firefox/firefox_profile.h"
#include "webdriver/firefox/profile_template.h"
#include "webdriver/process/launcher.h"
#include "webdriver/process/registry.h"
#include "webdriver/session.h"

namespace {

using namespace quillmarsh;
using Clock = std::chrono::steady_clock;

// The job's fixed waits when every one is reached: 1.5 + 2 + 1 + 2 s.
constexpr double kWaitSeconds = 6.5;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The proportional set size of one process in bytes, from smaps_rollup; 0 once it has gone.
double pssBytes(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            double kilobytes = 0;
            fields >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

// What the browsers below these remote ends hold: every process below each, the drivers left
// out; a Firefox alone is its own remote end, and counts.
double browsersPssBytes(const std::vector<pid_t>& remotes, bool remotesAreBrowsers) {
    const test::ProcessTable table = test::livingProcessTable();
    double total = 0;
    for (const auto& [pid, entry] : table) {
        for (const pid_t remote : remotes) {
            if ((pid == remote ? remotesAreBrowsers : test::childOnTheWay(table, remote, pid))) {
                total += pssBytes(pid);
                break;
            }
        }
    }
    return total;
}

// The records of the fixture's tweet that carry its archive address and no failure notice.
std::size_t completeRecords(const std::filesystem::path& resultsFile) {
    std::ifstream in(resultsFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t count = 0;
    for (std::size_t at = text.find("@jack\n"); at != std::string::npos;
         at = text.find("@jack\n", at + 1)) {
        const std::size_t end = text.find("\n\n", at);
        const std::string record = text.substr(at, end == std::string::npos ? end : end - at);
        if (record.find("http://archive.test/") != std::string::npos &&
            record.find(archive::kEmbedFailureNotice) == std::string::npos)
            ++count;
    }
    return count;
}

// When one job's steps began: its start, its session's, each fixed wait's, its end.
struct JobSteps {
    Clock::time_point start;
    Clock::time_point sessionStarted;
    std::vector<std::pair<Clock::time_point, std::chrono::milliseconds>> waits;
    Clock::time_point end;
};

struct BatchFigures {
    double seconds = 0;        // from the press to the box
    double pssBytes = 0;       // the batch's browsers once it has ended
    JobSteps firstJob;         // the steps of the job of the first link
    std::size_t complete = 0;  // records with the archive address and no failure notice
};

// One press's batch, from submitting to the box; the box is dismissed at once.
BatchFigures batch(std::size_t links, archive::ArchiveOptions archiveOptions) {
    const std::vector<std::string> tweetList(links, "http://tweets.test/jack/status/20");
    BatchFigures figures;
    std::mutex mutex;
    std::vector<pid_t> drivers;
    std::thread::id firstWorker;
    archiveOptions.sessionStarted = [&](const std::shared_ptr<webdriver::Session>& session) {
        const std::lock_guard lock(mutex);
        drivers.push_back(static_cast<pid_t>(session->remoteEnd()->processId()));
        if (std::this_thread::get_id() == firstWorker)
            figures.firstJob.sessionStarted = Clock::now();
    };
    const test::SleepTakenOver sleep([&](std::chrono::duration<double> span) {
        {
            const std::lock_guard lock(mutex);
            if (std::this_thread::get_id() == firstWorker)
                figures.firstJob.waits.emplace_back(
                    Clock::now(), std::chrono::duration_cast<std::chrono::milliseconds>(span));
        }
        std::this_thread::sleep_for(span);
    });
    ui::BatchOptions options;
    options.job = [&](const std::string& tweet) {
        bool first = false;
        {
            const std::lock_guard lock(mutex);
            first = firstWorker == std::thread::id();
            if (first) {
                firstWorker = std::this_thread::get_id();
                figures.firstJob.start = Clock::now();
            }
        }
        archive::archiveTweets(tweet, archiveOptions);
        if (first) {
            const std::lock_guard lock(mutex);
            figures.firstJob.end = Clock::now();
        }
    };
    const test::ScopedCapture trace;
    QWidget owner;
    test::BoxSeen box;
    const auto start = Clock::now();
    test::dismissBoxWhenShown(box, &owner, trace,
                              [&] { figures.seconds = seconds(start, Clock::now()); });
    std::filesystem::remove(archiveOptions.resultsFile);
    ui::multiprocessTweets(tweetList, &owner, options);
    figures.pssBytes = browsersPssBytes(drivers, archiveOptions.browser.driverExecutable.empty());
    figures.complete = completeRecords(archiveOptions.resultsFile);
    // Each job leaves its browser open; end them so the next batch starts alike.
    webdriver::shutdownAll();
    return figures;
}

// One job's time outside its waits, step by step: what ran before the session answered,
// and what ran before each wait and after the last.
std::vector<double> stepSeconds(const JobSteps& steps) {
    std::vector<double> out{seconds(steps.start, steps.sessionStarted)};
    Clock::time_point from = steps.sessionStarted;
    for (const auto& [at, period] : steps.waits) {
        out.push_back(seconds(from, at));
        from = at + period;
    }
    out.push_back(seconds(from, steps.end));
    return out;
}

struct SessionStart {
    double driverReady = 0;  // launching the driver until /status answers; 0 for Firefox alone
    double newSession = 0;   // New Session, the browser's start included
};

SessionStart sessionStart(const webdriver::Browser& browser) {
    const auto start = Clock::now();
    if (browser.driverExecutable.empty()) {
        // Firefox alone: no driver to wait for, its start is part of New Session.
        webdriver::Session::start(browser);
        const double newSession = seconds(start, Clock::now());
        webdriver::shutdownAll();
        return {0, newSession};
    }
    const auto remote = webdriver::RemoteEnd::launch(browser.driver, browser.driverExecutable,
                                                     browser.driverArgs, browser.bounds);
    const auto ready = Clock::now();
    webdriver::ClassicSession::create(webdriver::makeTransport(browser.bounds), remote->url(),
                                      browser.capabilities, remote);
    const auto answered = Clock::now();
    webdriver::shutdownAll();
    return {seconds(start, ready), seconds(ready, answered)};
}

// How six Firefoxes started at once share their temporary folders.
enum class Folders { OneForAll, OneEach };

// Six Firefoxes started at once, each until it can be driven: through geckodriver until New
// Session has answered, alone until its remote agent listens (the lock that one temporary
// folder for all serialises is taken and given back before that). Their profiles from the
// browser's template, if it has one. The slowest's seconds.
double sixStarts(const webdriver::Browser& browser, Folders folders) {
    const test::TempDir shared;
    const std::string firefox = browser.firefoxStarted();
    std::vector<double> took(6);
    std::vector<std::thread> starts;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < took.size(); ++i) {
        starts.emplace_back([&, i] {
            if (browser.driverExecutable.empty()) {
                const auto profile = webdriver::makeFirefoxProfile(browser.capabilities,
                                                                   browser.profileTemplate.get());
                const auto folder = folders == Folders::OneForAll ? shared.path() : profile / "tmp";
                std::filesystem::create_directories(folder);
                webdriver::RemoteEnd::launch(
                    webdriver::DriverKind::FirefoxBidi, firefox,
                    webdriver::firefoxArguments(profile, browser.capabilities), browser.bounds,
                    profile, webdriver::temporaryFolderVariables(folder));
            } else if (folders == Folders::OneEach) {
                webdriver::Session::start(browser);  // as the program starts them
            } else {
                const auto remote = webdriver::RemoteEnd::launch(
                    browser.driver, browser.driverExecutable, browser.driverArgs, browser.bounds,
                    {}, webdriver::temporaryFolderVariables(shared.path()));
                webdriver::ClassicSession::create(webdriver::makeTransport(browser.bounds),
                                                  remote->url(), browser.capabilities, remote);
            }
            took[i] = seconds(start, Clock::now());
        });
    }
    for (auto& thread : starts) thread.join();
    webdriver::shutdownAll();
    return *std::max_element(took.begin(), took.end());
}

// Firefox's start in its variants, one round's.
struct FirefoxStart {
    double freshNewSession = 0;     // one New Session on a fresh profile
    double templateNewSession = 0;  // one on a profile from the template
    double sixOneForAll = 0;        // six at once, fresh, one temporary folder for all
    double sixOneEach = 0;          // six at once, fresh, one each
    double sixFromTemplate = 0;     // six at once, one each, from the template
};

// New Session is what Session::start takes beyond `driverReady`, the driver's own start.
FirefoxStart firefoxStart(webdriver::Browser browser,
                          const std::shared_ptr<const webdriver::ProfileTemplate>& made,
                          double driverReady) {
    auto newSession = [&] {
        const auto start = Clock::now();
        webdriver::Session::start(browser);
        const double took = seconds(start, Clock::now());
        webdriver::shutdownAll();
        return took - driverReady;
    };
    FirefoxStart figures;
    browser.profileTemplate = nullptr;
    figures.freshNewSession = newSession();
    figures.sixOneForAll = sixStarts(browser, Folders::OneForAll);
    figures.sixOneEach = sixStarts(browser, Folders::OneEach);
    browser.profileTemplate = made;
    figures.templateNewSession = newSession();
    figures.sixFromTemplate = sixStarts(browser, Folders::OneEach);
    return figures;
}

// Firefox's default prefs without those of the groups named in `without` (comma-separated,
// or "all"); the fixture's own prefs stay.
void leaveOut(webdriver::Browser& browser, const std::string& without) {
    nlohmann::json& prefs = browser.capabilities["moz:firefoxOptions"]["prefs"];
    for (const auto& group : webdriver::firefoxPrefGroups()) {
        if (without != "all" &&
            ("," + without + ",").find("," + group.name + ",") == std::string::npos)
            continue;
        std::printf("Firefox without \"%s\"\n", group.name.c_str());
        for (const auto& [pref, value] : group.prefs.items()) prefs.erase(pref);
    }
}

// Six against one for one browser; prints its rounds and medians.
void benchBrowser(fixture::BrowserKind kind, int rounds, const fixture::FixtureServer& site,
                  const std::filesystem::path& scratch, const std::string& without, bool headed) {
    const std::string name = fixture::browserName(kind);
    archive::ArchiveOptions options;
    options.archiveStartPage = "http://archive.test/";
    options.browser = fixture::browserFor(kind, site, {"archive.test", "tweets.test"});
    options.resultsFile = scratch / "tweetsSaved.txt";
    const bool firefox = fixture::isFirefox(kind);
    if (firefox && !without.empty()) leaveOut(options.browser, without);
    if (firefox && headed) {
        options.browser.capabilities["moz:firefoxOptions"]["args"] = nlohmann::json::array();
        std::printf("Firefox on the display %s\n", qgetenv("DISPLAY").constData());
    }
    // Made as the program makes it as its window opens, and timed.
    std::shared_ptr<const webdriver::ProfileTemplate> made;
    if (firefox) {
        const auto start = Clock::now();
        made = webdriver::ProfileTemplate::make(
            options.browser.firefoxStarted(), options.browser.capabilities, options.browser.bounds);
        std::printf("%s template made in %.2f s\n", name.c_str(), seconds(start, Clock::now()));
    }

    std::vector<double> one;
    std::vector<double> six;
    std::vector<double> pss;
    std::vector<double> driverReady;
    std::vector<double> newSession;
    std::vector<FirefoxStart> starts;
    std::vector<std::vector<double>> steps;
    std::size_t links = 0;
    std::size_t complete = 0;
    for (int round = 0; round < rounds; ++round) {
        options.browser.profileTemplate = nullptr;
        const SessionStart started = sessionStart(options.browser);
        options.browser.profileTemplate = made;
        driverReady.push_back(started.driverReady);
        newSession.push_back(started.newSession);
        if (firefox) starts.push_back(firefoxStart(options.browser, made, started.driverReady));
        // Alternate which goes first, so neither always meets a warmer machine.
        BatchFigures ofOne;
        BatchFigures ofSix;
        if (round % 2 == 0) {
            ofOne = batch(1, options);
            ofSix = batch(6, options);
        } else {
            ofSix = batch(6, options);
            ofOne = batch(1, options);
        }
        links += 7;
        complete += ofOne.complete + ofSix.complete;
        one.push_back(ofOne.seconds);
        six.push_back(ofSix.seconds);
        pss.push_back(ofSix.pssBytes);
        steps.push_back(stepSeconds(ofOne.firstJob));
        std::printf(
            "%s round %d: session start (fresh profile) %.2f s, one link %.2f s (its session %.2f "
            "s), six links "
            "%.2f s, six browsers %.2f GB PSS\n",
            name.c_str(), round + 1, started.driverReady + started.newSession, one.back(),
            steps.back().front(), six.back(), pss.back() / 1e9);
    }

    std::printf("%s complete records: %zu of %zu links%s\n", name.c_str(), complete, links,
                complete == links ? "" : " (SOME JOBS FAILED: the figures do not count)");
    const double ratio = median(six) / median(one);
    std::printf("%s median batch of one: %.2f s\n", name.c_str(), median(one));
    std::printf("%s median batch of six: %.2f s (%.2f s beyond the waits)\n", name.c_str(),
                median(six), median(six) - kWaitSeconds);
    // Firefox's goals are Chromium's pace.
    std::printf("%s six / one: %.3f (goal <= %s on six cores or more, <= %s on two)\n",
                name.c_str(), ratio, firefox ? "1.08" : "1.15", firefox ? "1.8" : "2.0");
    std::printf("%s one link beyond the waits: %.2f s (goal <= %s s)\n", name.c_str(),
                median(one) - kWaitSeconds, firefox ? "1.0" : "2.5");
    std::printf(
        "%s six browsers together, once their batch has ended: %.2f GB PSS (goal <= %s GB)\n",
        name.c_str(), median(pss) / 1e9, firefox ? "1.45" : "1.5");
    std::printf("%s median session start, fresh profile: driver ready %.2f s, New Session %.2f s\n",
                name.c_str(), median(driverReady), median(newSession));
    if (firefox) {
        auto of = [&](double FirefoxStart::*field) {
            std::vector<double> values;
            for (const auto& round : starts) values.push_back(round.*field);
            return median(values);
        };
        std::printf(
            "%s median New Session: fresh profile %.2f s, from the template %.2f s (goal <= 0.6 "
            "s)\n",
            name.c_str(), of(&FirefoxStart::freshNewSession),
            of(&FirefoxStart::templateNewSession));
        std::printf(
            "%s median six starts at once, the slowest (%s): one temporary folder for all %.2f "
            "s, one each %.2f s, one each and the template %.2f s\n",
            name.c_str(),
            options.browser.driverExecutable.empty() ? "until the remote agent listens"
                                                     : "until New Session answers",
            of(&FirefoxStart::sixOneForAll), of(&FirefoxStart::sixOneEach),
            of(&FirefoxStart::sixFromTemplate));
    }
    // The job's steps between its waits, each a median over the rounds' batches of one.
    static const char* const kStepNames[] = {
        "to the session (driver, browser, New Session)",
        "archive page, type, submit, address",
        "address, open the tweet",
        "author, More",
        "embed entry",
        "windows, embed code, record",
    };
    for (std::size_t step = 0; step < std::size(kStepNames); ++step) {
        std::vector<double> values;
        for (const auto& round : steps)
            if (step < round.size()) values.push_back(round[step]);
        if (!values.empty())
            std::printf("%s   one link, %s: %.3f s\n", name.c_str(), kStepNames[step],
                        median(values));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    std::string without;
    bool headed = false;
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "headed") headed = true;
        if (word == "without" && i + 1 < argc) without = argv[++i];
    }
    std::vector<fixture::BrowserKind> kinds;
    for (const auto kind : fixture::kBrowserKinds) {
        std::string name = fixture::browserName(kind);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (only.empty() || only == name) kinds.push_back(kind);
    }
    if (kinds.empty()) {
        std::fprintf(stderr,
                     "usage: bench_batch [rounds] [chromium|firefox|firefoxalone] "
                     "[without GROUP,...|all] [headed]\n");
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
    for (const auto kind : kinds) benchBrowser(kind, rounds, site, scratch.path(), without, headed);
    return 0;
}
