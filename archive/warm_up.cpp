/*
 * Builds the Firefox profile template on its own thread and hands it to setRunTemplate, while the
 * constructor returns without waiting.
 */
#include "archive/warm_up.h"

#include "webdriver/error.h"
#include "webdriver/firefox/profile_template.h"
#include "webdriver/session.h"

namespace quillmarsh::archive {

BrowserWarmUp::BrowserWarmUp() {
    thread_ = std::make_unique<support::Thread>("firefox-template", [this] {
        const webdriver::Browser browser = webdriver::Browser::firefox();
        const std::string firefox = browser.firefoxStarted();
        // The only look at stopping_: once make() has begun, the destructor waits until it returns
        // or throws.
        if (firefox.empty() || stopping_) return;
        try {
            webdriver::setRunTemplate(
                webdriver::ProfileTemplate::make(firefox, browser.capabilities, browser.bounds));
        } catch (const webdriver::Error&) {
            // the jobs' Firefoxes start on fresh profiles, as they would without it
        }
    });
    thread_->start();
}

BrowserWarmUp::~BrowserWarmUp() {
    // Set before the join, so a thread not yet at its check skips the template; joined here
    // because the thread reads stopping_ through this.
    stop();
    thread_->join();
}

}  // namespace quillmarsh::archive
