#include "ui/batch.h"

#include <QMessageBox>

#include "archive/archive_job.h"
#include "support/console.h"
#include "support/thread_pool.h"
#include "ui/main_view.h"

namespace quillmarsh::ui {

void archiveLinks(MainView& view, const BatchOptions& options) {
    const std::vector<std::string>& links = view.getTweetList();
    multiprocessTweets(links, view.window(), options);
    // Lives on by itself until the program ends.
    new Threader(nullptr, options.heartbeatSleep);
}

QString completionMessage(std::size_t failed, std::size_t total) {
    QString message = QStringLiteral("Operation Completed");
    if (failed > 0) {
        message += QStringLiteral("\n%1 of %2 links could not be archived.")
                       .arg(static_cast<qulonglong>(failed))
                       .arg(static_cast<qulonglong>(total));
    }
    return message;
}

void multiprocessTweets(const std::vector<std::string>& tweetList, QWidget* owner,
                        const BatchOptions& options) {
    const std::size_t pool_size = 6;
    support::ThreadPool pool(pool_size);

    const auto job =
        options.job ? options.job : [](const std::string& tweet) { archive::archiveTweets(tweet); };
    for (const std::string& tweet : tweetList) {
        pool.submit([job, tweet] { job(tweet); });
    }
    pool.close();
    pool.join();

    // A failed link must not pass for an archived one.
    const std::vector<support::JobOutcome> outcomes = pool.outcomes();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].failed) continue;
        ++failed;
        support::printErrorLine("Could not archive \"" + tweetList[i] +
                                "\": " + outcomes[i].description);
    }

    QMessageBox box(QMessageBox::Information, QStringLiteral("Archive"),
                    completionMessage(failed, outcomes.size()), QMessageBox::Ok, owner);
    box.exec();
}

Threader::Threader(std::nullptr_t /*group*/, std::function<void(double seconds)> sleep)
    : sleep_(sleep ? std::move(sleep) : support::sleepSeconds) {
    support::printLine("started");
    setDaemon(true);
    start();
}

void Threader::run() {
    for (;;) {
        support::printLine("Current Thread: " + name());
        sleep_(kPeriodSeconds);
    }
}

}  // namespace quillmarsh::ui
