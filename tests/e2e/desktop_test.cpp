// The real program as a desktop sees it, on an X server of the test's own with a D-Bus
// session bus and the accessibility services on it: what a screen reader reads of the window
// and of the box, the keyboard's Return on the button, the window's icon, and the box's
// account of links that failed or lost their embed code. A stand-in geckodriver drives
// headless Chromium against the fixture site.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "testing/subprocess.h"
#include "tests/e2e/program_run.h"

namespace quillmarsh::e2e {
namespace {

using namespace std::chrono_literals;
using test::eventually;

const std::string kNoAuthorLink = "http://tweets.test/noauthor/status/1";

RunOptions accessible() {
    RunOptions options;
    options.accessibility = true;
    options.windowManager = true;
    return options;
}

std::string shown(const std::vector<AccessibleNode>& tree) {
    std::ostringstream out;
    for (const AccessibleNode& node : tree) {
        out << std::string(static_cast<std::size_t>(std::max(node.depth, 0)) * 2, ' ') << node.role
            << " \"" << node.name << "\"";
        if (!node.description.empty()) out << " (" << node.description << ")";
        out << "\n";
    }
    return out.str();
}

std::optional<AccessibleNode> find(const std::vector<AccessibleNode>& tree, const std::string& role,
                                   const std::string& nameStart) {
    for (const AccessibleNode& node : tree) {
        if (node.role == role && node.name.starts_with(nameStart)) return node;
    }
    return std::nullopt;
}

// Reads the tree until it holds the box's message, within a minute; `tree` is the last read.
std::optional<AccessibleNode> boxMessage(ProgramRun& run, std::vector<AccessibleNode>& tree) {
    std::optional<AccessibleNode> message;
    eventually(
        [&] {
            tree = run.accessibleTree();
            message = find(tree, "label", "Operation Completed");
            return message.has_value();
        },
        60s, 1s);
    return message;
}

// The pictures of _NET_WM_ICON, as xprop prints the property: width, height, then that many
// ARGB values, for each size the window offers.
std::vector<QImage> windowIcons(const std::string& display, unsigned long window) {
    test::SubprocessOptions options;
    options.environment = {"DISPLAY=" + display};
    options.input = test::Redirect::null();
    test::Subprocess xprop(
        {"xprop", "-notype", "-id", std::to_string(window), "32c", "_NET_WM_ICON"}, options);
    const std::optional<std::string> text = xprop.readAll(60s);
    std::vector<QImage> icons;
    if (!text) return icons;
    const auto equals = text->find('=');
    if (equals == std::string::npos) return icons;
    std::vector<std::uint32_t> values;
    std::istringstream numbers(text->substr(equals + 1));
    std::string item;
    while (std::getline(numbers, item, ','))
        values.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    for (std::size_t i = 0; i + 2 <= values.size();) {
        const auto width = static_cast<int>(values[i]);
        const auto height = static_cast<int>(values[i + 1]);
        i += 2;
        if (width <= 0 || height <= 0 ||
            values.size() - i <
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
            break;
        }
        QImage icon(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) icon.setPixel(x, y, values[i++]);
        }
        icons.push_back(icon);
    }
    return icons;
}

class Desktop : public ::testing::Test {
protected:
    const fixture::FixtureServer site_{fixture::sourcePath("tests/archive/site")};
};

TEST_F(Desktop, ScreenReaderKeyboardIconAndTheBoxsAccount) {
    ProgramRun run(site_, accessible());
    const auto window = run.waitForWindow("Quillmarsh", 60s);
    ASSERT_TRUE(window.has_value()) << run.errors();

    // The window is read as a window named Quillmarsh, the form as a panel in it, each
    // field by a name of its own, the banner by its name.
    const std::vector<AccessibleNode> tree = run.accessibleTree();
    ASSERT_FALSE(tree.empty()) << "the program is not on the accessibility bus\n" << run.errors();
    EXPECT_EQ(tree.front().depth, 0);
    EXPECT_EQ(tree.front().role, "frame") << shown(tree);
    EXPECT_EQ(tree.front().name, "Quillmarsh") << shown(tree);
    EXPECT_TRUE(find(tree, "panel", "Tweet links")) << shown(tree);
    EXPECT_TRUE(find(tree, "image", "Quillmarsh banner")) << shown(tree);
    std::vector<std::string> fields;
    for (const AccessibleNode& node : tree) {
        if (node.role == "text") fields.push_back(node.name);
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"Tweet link 1", "Tweet link 2", "Tweet link 3",
                                                "Tweet link 4", "Tweet link 5", "Tweet link 6"}))
        << shown(tree);
    const auto button = find(tree, "push button", "Archive Links");
    ASSERT_TRUE(button) << shown(tree);
    EXPECT_NE(std::find(button->actions.begin(), button->actions.end(), "Press"),
              button->actions.end());
    // No other node is read as a window: the form is not.
    EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                            [](const AccessibleNode& node) { return node.role == "frame"; }),
              1)
        << shown(tree);

    // The title bar and the task switcher show the program's own icon.
    const std::vector<QImage> icons = windowIcons(run.display(), *window);
    ASSERT_FALSE(icons.empty()) << "no _NET_WM_ICON";
    const QImage expected = QImage(QUILLMARSH_WINDOW_ICON).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull());
    // Pixel for pixel, allowing for the rounding of a premultiplied copy.
    const auto differing = [&](const QImage& icon) {
        if (icon.size() != expected.size()) return -1;
        int wrong = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor a = icon.pixelColor(x, y);
                const QColor b = expected.pixelColor(x, y);
                const int alpha = std::abs(a.alpha() - b.alpha());
                const bool seen = b.alpha() > 16;
                if (alpha > 2 || (seen && (std::abs(a.red() - b.red()) > 8 ||
                                           std::abs(a.green() - b.green()) > 8 ||
                                           std::abs(a.blue() - b.blue()) > 8))) {
                    ++wrong;
                }
            }
        }
        return wrong;
    };
    std::string sizes;
    bool same = false;
    for (const QImage& icon : icons) {
        const int wrong = differing(icon);
        sizes += std::to_string(icon.width()) + "x" + std::to_string(icon.height()) + " (" +
                 std::to_string(wrong) + " pixels differ) ";
        same = same || wrong == 0;
    }
    EXPECT_TRUE(same) << "none is the program's icon: " << sizes;

    // Return on the focused button runs the batch: one link archived, one without its
    // embed code.
    ASSERT_EQ(run.typeAndPress({kJackLink, kNoAuthorLink}, "Return"), "") << run.errors();
    const auto box = run.waitForWindow("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << "Return did not run the batch\n" << run.errors();

    // The box says so, its first line as before.
    std::vector<AccessibleNode> boxTree;
    const std::optional<AccessibleNode> message = boxMessage(run, boxTree);
    ASSERT_TRUE(message) << shown(boxTree);
    EXPECT_EQ(message->name,
              "Operation Completed\n1 link was archived.\n1 link was archived without its embed "
              "code.");

    ASSERT_TRUE(run.dismiss(*box));
    // Each field tells a screen reader what became of its link.
    std::vector<AccessibleNode> after;
    std::optional<AccessibleNode> first;
    std::optional<AccessibleNode> second;
    ASSERT_TRUE(eventually(
        [&] {
            after = run.accessibleTree();
            first = find(after, "text", "Tweet link 1");
            second = find(after, "text", "Tweet link 2");
            return first && second && !first->description.empty();
        },
        60s, 1s))
        << shown(after);
    EXPECT_TRUE(first->description.starts_with("archived: http://archive.today/"))
        << first->description;
    EXPECT_EQ(second->description,
              "archived without its embed code: the tweet page shows no author: the tweet may be "
              "gone, or the link is not a tweet's");
    ASSERT_TRUE(eventually([&] { return run.count("Current Thread: Thread-10") == 1; }, 60s))
        << run.output();
    ASSERT_TRUE(run.requestClose());
    const int status = run.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.errors();
}

// With no network the archive cannot be looked up: the user reads that in plain words, and
// the error output keeps the browser's own beside them. A close during the box is honoured.
TEST_F(Desktop, TheOfflineReasonNamesTheArchiveInPlainWords) {
    RunOptions options = accessible();
    options.standinHosts = "tweets.test";  // archive.today is looked up, and is not found
    ProgramRun run(site_, options);
    ASSERT_EQ(run.typeAndPress({kJackLink}), "") << run.errors();
    const auto box = run.waitForWindow("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << run.errors();
    const std::string reason =
        "archive.today could not be reached: no network, or the name does not resolve";
    const std::string told = "Could not archive \"" + kJackLink + "\": " + reason;

    std::vector<AccessibleNode> tree;
    const std::optional<AccessibleNode> message = boxMessage(run, tree);
    ASSERT_TRUE(message) << shown(tree);
    EXPECT_EQ(message->name, "Operation Completed\n1 link could not be archived.");

    const std::string errors = run.errors();
    EXPECT_NE(errors.find(told + " (Navigate To: unknown error (net::ERR_NAME_NOT_RESOLVED"),
              std::string::npos)
        << errors;

    // A close asked for while the box shows is kept: once the box is dismissed, the program
    // ends without being asked again.
    ASSERT_TRUE(run.requestClose());
    ASSERT_TRUE(run.dismiss(*box));
    const int status = run.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.errors();
}

// At 2x the banner keeps its 300x100 logical pixels and shows the file's 600x200 device
// pixels, not a 300x100 picture scaled up: the shipped banner has that size, so the screen
// shows it pixel for pixel.
TEST_F(Desktop, AtTwiceTheScaleTheBannerShowsEveryPixelOfTheFile) {
    RunOptions options;
    options.environment = {"QT_SCALE_FACTOR=2"};
    ProgramRun run(site_, options);
    const auto window = run.waitForWindow("Quillmarsh", 60s);
    ASSERT_TRUE(window.has_value()) << run.errors();
    const QImage file = QImage(QString::fromStdString(programTree().banner().string()))
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(file.size(), QSize(600, 200));
    int wrong = -1;
    QRect frame;
    ASSERT_TRUE(eventually(
        [&] {
            frame = run.geometry(*window);
            if (frame.size() != QSize(1200, 800)) return false;
            const QImage shot = run.screenshot();
            const QPoint at(frame.center().x() - 299, frame.bottom() - 199);
            wrong = 0;
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 600; ++x) {
                    const QColor a = shot.pixelColor(at + QPoint(x, y));
                    const QColor b = file.pixelColor(x, y);
                    if (std::abs(a.red() - b.red()) > 2 || std::abs(a.green() - b.green()) > 2 ||
                        std::abs(a.blue() - b.blue()) > 2) {
                        ++wrong;
                    }
                }
            }
            return wrong == 0;
        },
        60s, 500ms))
        << wrong << " banner pixels differ; the window is " << frame.width() << "x"
        << frame.height();
    ASSERT_TRUE(run.requestClose());
    const int status = run.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.errors();
}

// The archive address the fixture's archive shows for a link.
std::string archivedAt(const std::string& link) {
    std::string encoded;
    for (const char c : link) {
        if (c == ':') {
            encoded += "%3A";
        } else if (c == '/') {
            encoded += "%2F";
        } else {
            encoded += c;
        }
    }
    return "http://archive.today/submit/?url=" + encoded;
}

// A column of links pasted at once, in each browser: the paste fills a field a line each, and
// each field tells a screen reader its own link's fate while the batch runs and after it; the
// box counts them and its details list every link with its address or its reason, in plain
// words; the console shows the embed code's control sequences as escapes.
class Fates : public ::testing::TestWithParam<fixture::BrowserKind> {
protected:
    const fixture::FixtureServer site_{fixture::sourcePath("tests/archive/site")};
};

TEST_P(Fates, EachFieldAndTheBoxTellEachLinksFate) {
    RunOptions options = accessible();
    options.browser = GetParam();
    ProgramRun run(site_, options);
    // The tweet page of the fourth line comes 40 s late: its field shows the job at work for
    // that long, whatever the machine's load.
    const std::vector<std::string> links{"http://tweets.test/jack/status/20",
                                         "http://tweets.test/covered/status/1",
                                         "http://tweets.test/slow/40/noauthor/status/1",
                                         "tweets.test/jack/status/20",
                                         "http://tweets.test/hidden/status/1",
                                         "http://tweets.test/escape/status/1"};
    // As a spreadsheet's column comes: CR LF line ends, an empty line, a line end at the end.
    const std::string pasted = links[0] + "\r\n" + links[1] + "\r\n\r\n" + links[2] + "\r\n" +
                               links[3] + "\r\n" + links[4] + "\r\n" + links[5] + "\r\n";
    ASSERT_EQ(run.pasteAndPress(pasted, links.size()), "") << run.errors();

    const auto field = [](const std::vector<AccessibleNode>& tree, std::size_t n) {
        return find(tree, "text", "Tweet link " + std::to_string(n));
    };
    std::vector<AccessibleNode> tree;
    ASSERT_TRUE(eventually(
        [&] {
            tree = run.accessibleTree();
            const auto slow = field(tree, 3);
            return slow && slow->description == "working: opening the tweet";
        },
        180s, 1s))
        << shown(tree);

    const auto box = run.waitForWindow("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << run.errors();
    const std::vector<std::string> fates{
        "archived: " + archivedAt(links[0]),
        "archived without its embed code: a banner or another element covers the tweet's More "
        "button",
        "archived without its embed code: the tweet page shows no author: the tweet may be gone, "
        "or the link is not a tweet's",
        "not archived: the link must begin with https:// or http://",
        "archived without its embed code: the tweet's More button is hidden",
        "archived: " + archivedAt(links[5]),
    };
    const std::optional<AccessibleNode> message = boxMessage(run, tree);
    ASSERT_TRUE(message) << shown(tree);
    EXPECT_EQ(message->name,
              "Operation Completed\n2 links were archived.\n3 links were archived without their "
              "embed code.\n1 link could not be archived.");
    for (std::size_t n = 1; n <= fates.size(); ++n) {
        const auto node = field(tree, n);
        ASSERT_TRUE(node) << shown(tree);
        EXPECT_EQ(node->description, fates[n - 1]) << "field " << n;
    }

    // "Show Details...", with the keyboard: every link in field order.
    const auto keys = [&](std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"xdotool", "windowfocus", "--sync", std::to_string(*box), "key"});
        test::SubprocessOptions quiet;
        quiet.environment = {"DISPLAY=" + run.display()};
        quiet.input = quiet.output = quiet.error = test::Redirect::null();
        test::Subprocess tool(args, quiet);
        const std::optional<int> ended = tool.waitFor(60s);
        return ended && test::exitCode(*ended) == 0;
    };
    ASSERT_TRUE(keys({"Tab", "space"}));
    std::string details;
    ASSERT_TRUE(eventually(
        [&] {
            tree = run.accessibleTree();
            for (const AccessibleNode& node : tree) {
                if (node.text.starts_with("Archived ")) details = node.text;
            }
            return !details.empty();
        },
        60s, 1s))
        << shown(tree);
    const std::string expected =
        "Archived \"" + links[0] + "\": " + archivedAt(links[0]) +
        "\nArchived without its embed code \"" + links[1] +
        "\": a banner or another element covers the tweet's More button"
        "\nArchived without its embed code \"" +
        links[2] +
        "\": the tweet page shows no author: the tweet may be gone, or the link is not a tweet's"
        "\nCould not archive \"" +
        links[3] +
        "\": the link must begin with https:// or http://"
        "\nArchived without its embed code \"" +
        links[4] + "\": the tweet's More button is hidden\nArchived \"" + links[5] +
        "\": " + archivedAt(links[5]);
    EXPECT_EQ(details, expected);
    // No protocol text reaches the user.
    for (const char* protocol :
         {"Element Click", "invalid session id", "NS_ERROR", "net::ERR", "[object", "<div"}) {
        EXPECT_EQ(details.find(protocol), std::string::npos) << protocol;
    }

    // Page text drives no terminal: the embed code's sequences show as escapes.
    const std::string output = run.output();
    EXPECT_NE(output.find("<blockquote>\\x1b[2J\\x1b]0;owned\\x07"), std::string::npos) << output;
    EXPECT_EQ(output.find_first_of("\x1b\x07"), std::string::npos);

    // Back to OK, which Return then presses.
    ASSERT_TRUE(keys({"shift+Tab"}));
    ASSERT_TRUE(run.dismiss(*box));
    ASSERT_TRUE(run.requestClose());
    const int status = run.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.errors();
}

INSTANTIATE_TEST_SUITE_P(Browsers, Fates, ::testing::ValuesIn(fixture::kBrowserKinds),
                         fixture::browserTestName);

}  // namespace
}  // namespace quillmarsh::e2e
