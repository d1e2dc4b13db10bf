#include "archive/warm_up.h"

#include "webdriver/error.h"
#include "webdriver/firefox/profile_template.h"
#include "webdriver/process/registry.h"
#include "webdriver/session.h"

namespace quillmarsh::archive {

BrowserWarmUp::BrowserWarmUp() {
    thread_ = std::make_unique<support::Thread>("firefox-template", [this] {
        const webdriver::Browser browser = webdriver::Browser::firefox();
        const std::string firefox = browser.firefoxStarted();
        if (firefox.empty()) return;
        // A press ends the browsers that are open, this one's too: then it has another go,
        // for the presses to come. Otherwise the jobs' Firefoxes start on fresh profiles.
        for (int attempt = 0; attempt < 3 && !stopping_; ++attempt) {
            const unsigned long ends = webdriver::shutdownsBegun();
            try {
                webdriver::setRunTemplate(webdriver::ProfileTemplate::make(
                    firefox, browser.capabilities, browser.bounds));
                return;
            } catch (const webdriver::Error&) {
                if (webdriver::shutdownsBegun() == ends) return;
            }
        }
    });
    thread_->start();
}

BrowserWarmUp::~BrowserWarmUp() {
    stop();
    thread_->join();
}

}  // namespace quillmarsh::archive
