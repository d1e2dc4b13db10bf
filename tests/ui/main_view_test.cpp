#include "ui/main_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/console_capture.h"
#include "testing/message_box.h"
#include "ui/batch.h"

namespace quillmarsh::ui {
namespace {

const QColor kGrey(190, 190, 190);

// A window that holds one form filling it, the way start-up places it.
class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        view_ = new MainView(window_.get());
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        window_->resize(600, 300);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60'000));  // a hang bound
    }

    std::vector<QWidget*> column() const {
        return {view_->labels, view_->tweet1, view_->tweet2, view_->tweet3,
                view_->tweet4, view_->tweet5, view_->tweet6, view_->button2};
    }

    std::vector<QLineEdit*> fields() const {
        return {view_->tweet1, view_->tweet2, view_->tweet3,
                view_->tweet4, view_->tweet5, view_->tweet6};
    }

    std::unique_ptr<QWidget> window_;
    MainView* view_ = nullptr;
};

TEST_F(MainViewTest, ColumnStandsInOrderWithTheOuterSpacings) {
    const std::vector<QWidget*> widgets = column();
    // 5 above the label; then 1 + 5, 5 + 5 between fields, 5 + 0 above the button.
    const int gaps[] = {6, 10, 10, 10, 10, 10, 5};
    EXPECT_EQ(view_->labels->y(), 5);
    for (std::size_t i = 0; i + 1 < widgets.size(); ++i) {
        const QRect above = widgets[i]->geometry();
        const QRect below = widgets[i + 1]->geometry();
        EXPECT_EQ(below.top() - (above.bottom() + 1), gaps[i])
            << widgets[i]->objectName().toStdString() << " to "
            << widgets[i + 1]->objectName().toStdString();
    }
}

struct FormSize {
    const char* name;
    QSize form;
};

void PrintTo(const FormSize& c, std::ostream* os) {
    *os << c.name;
}

class FormSizeTest : public MainViewTest, public ::testing::WithParamInterface<FormSize> {};

// Whatever room the form has, each widget keeps the size it asks for and its place in the
// column, centred across the form; what does not fit is cut off by the form's edges.
TEST_P(FormSizeTest, EachWidgetKeepsItsSizeCentredAndTheFrameClips) {
    std::vector<QRect> asStarted;
    for (QWidget* widget : column()) asStarted.push_back(widget->geometry());

    window_->resize(GetParam().form);
    QApplication::processEvents();
    ASSERT_EQ(view_->size(), GetParam().form);

    const std::vector<QWidget*> widgets = column();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        QWidget* widget = widgets[i];
        const QRect box = widget->geometry();
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(box.size(), widget->sizeHint().expandedTo(widget->minimumSize()));
        EXPECT_EQ(box.size(), asStarted[i].size());
        EXPECT_EQ(box.y(), asStarted[i].y());
        EXPECT_LE(std::abs(2 * box.x() + box.width() - view_->width()), 1);
    }

    // A field wider than the form overhangs both edges alike: white right up to each of them.
    const QRect field = view_->tweet1->geometry();
    if (field.width() > view_->width() && field.bottom() < view_->height()) {
        const QImage shot = view_->grab().toImage();
        EXPECT_EQ(shot.pixelColor(0, field.center().y()), QColor(255, 255, 255));
        EXPECT_EQ(shot.pixelColor(view_->width() - 1, field.center().y()), QColor(255, 255, 255));
    }
}

INSTANTIATE_TEST_SUITE_P(Shrinking, FormSizeTest,
                         ::testing::Values(FormSize{"AsStarted", {600, 300}},
                                           // What a 600x300 window leaves above the banner.
                                           FormSize{"Window600x300", {600, 200}},
                                           FormSize{"Window450x400", {450, 300}},
                                           FormSize{"Tiny", {120, 40}},
                                           FormSize{"Large", {1200, 900}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainViewTest, FieldsAreSeventyZerosWide) {
    // The frame and margins a standard line edit puts around its text (sized for 17 "x").
    QLineEdit reference;
    const QFontMetrics metrics = reference.fontMetrics();
    const int chrome = reference.sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
    for (QLineEdit* field : fields()) {
        EXPECT_EQ(field->width(), 70 * metrics.horizontalAdvance(u'0') + chrome);
        EXPECT_EQ(field->height(), reference.sizeHint().height());
    }
}

TEST_F(MainViewTest, ButtonIsTwentyZerosWideAndOneLineHigh) {
    const QString text = QStringLiteral("Archive Links");
    QPushButton reference(text);
    const QFontMetrics metrics = view_->button2->fontMetrics();
    const QSize textSize = metrics.size(Qt::TextShowMnemonic, text);
    ASSERT_EQ(textSize.height(), metrics.height());  // one line of text
    // Here the two units differ, so a width in the other one shows.
    ASSERT_NE(metrics.horizontalAdvance(u'0'), metrics.averageCharWidth());
    const QSize chrome = reference.sizeHint() - textSize;
    EXPECT_EQ(view_->button2->text(), text);
    EXPECT_EQ(view_->button2->width(), 20 * metrics.horizontalAdvance(u'0') + chrome.width());
    EXPECT_EQ(view_->button2->height(), reference.sizeHint().height());
}

// Leftmost column with ink in rows [top, bottom), or -1.
int inkFrom(const QImage& shot, int top, int bottom, const QColor& paper) {
    for (int x = 0; x < shot.width(); ++x) {
        for (int y = top; y < bottom && y < shot.height(); ++y) {
            if (shot.pixelColor(x, y) != paper) return x;
        }
    }
    return -1;
}

TEST_F(MainViewTest, TheLabelsWidthAndCentringCountTheTrailingSpace) {
    const QString first = QStringLiteral("Paste the link to the tweets ");
    const QString second = QStringLiteral("in the fields below");
    const QFontMetrics metrics(view_->labels->font());
    ASSERT_EQ(view_->labels->margin(), 0);
    ASSERT_EQ(view_->labels->contentsMargins(), QMargins());
    EXPECT_EQ(view_->labels->width(), metrics.horizontalAdvance(first));

    // Each line centred by its whole advance, the space included: the first spans the label,
    // the second stands where its own advance puts it.
    const QImage shot = view_->labels->grab().toImage();
    const QColor paper = QApplication::palette().color(QPalette::Window);
    const int line = metrics.lineSpacing();
    EXPECT_NEAR(inkFrom(shot, 0, line, paper), metrics.leftBearing(u'P'), 1);
    // The layout halves in whole pixels.
    const int secondInk =
        (metrics.horizontalAdvance(first) - metrics.horizontalAdvance(second)) / 2 +
        metrics.leftBearing(u'i');
    EXPECT_NEAR(inkFrom(shot, line, 2 * line, paper), secondInk, 1);
}

TEST_F(MainViewTest, InstructionsSayTwoCentredLinesInCourier) {
    EXPECT_EQ(view_->labels->text().toStdString(),
              "Paste the link to the tweets \nin the fields below");
    EXPECT_EQ(view_->labels->font().family(), QStringLiteral("Courier"));
    EXPECT_EQ(view_->labels->font().pointSize(), 14);
    EXPECT_TRUE(QFontInfo(view_->labels->font()).fixedPitch());
    EXPECT_TRUE(view_->labels->alignment() & Qt::AlignHCenter);
}

TEST_F(MainViewTest, ColoursOfFrameFieldsButtonAndLabel) {
    const QColor defaultWindow = QApplication::palette().color(QPalette::Window);
    ASSERT_NE(defaultWindow, kGrey);
    EXPECT_EQ(view_->palette().color(QPalette::Window), kGrey);
    EXPECT_EQ(view_->button2->palette().color(QPalette::Button), kGrey);
    for (QLineEdit* field : fields()) {
        EXPECT_EQ(field->palette().color(QPalette::Base), QColor(255, 255, 255));
    }
    EXPECT_EQ(view_->labels->palette().color(QPalette::Window), defaultWindow);
    EXPECT_EQ(view_->labels->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));

    // And as drawn: grey below the button and beside the column, white inside a field,
    // the toolkit's own colour behind the label's text.
    const QImage shot = view_->grab().toImage();
    const QRect button = view_->button2->geometry();
    const QRect field = view_->tweet3->geometry();
    const QRect label = view_->labels->geometry();
    ASSERT_GT(view_->height(), button.bottom() + 10);
    EXPECT_EQ(shot.pixelColor(button.center().x(), button.bottom() + 8), kGrey);
    EXPECT_EQ(shot.pixelColor(2, field.center().y()), kGrey);
    EXPECT_EQ(shot.pixelColor(field.center()), QColor(255, 255, 255));
    EXPECT_EQ(shot.pixelColor(label.left() + 1, label.top() + 1), defaultWindow);
}

TEST_F(MainViewTest, FieldsStartEmptyAndCarryTheirNames) {
    const std::vector<QLineEdit*> all = fields();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->objectName().toStdString(), "tweet" + std::to_string(i + 1));
        EXPECT_TRUE(all[i]->text().isEmpty());
    }
    EXPECT_TRUE(tweetList().empty());
}

struct GatherCase {
    const char* name;
    std::vector<std::string> texts;  // the six fields, top to bottom
    std::vector<std::string> expected;
};

void PrintTo(const GatherCase& c, std::ostream* os) {
    *os << c.name;
}

class GatherTest : public MainViewTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(GatherTest, CollectsNonEmptyTextsInFieldOrder) {
    const std::vector<QLineEdit*> all = fields();
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i]->setText(QString::fromStdString(GetParam().texts[i]));
    }
    const std::vector<std::string>& list = view_->getTweetList();
    EXPECT_EQ(&list, &tweetList());
    EXPECT_EQ(list, GetParam().expected);
}

const std::string kLong(100000, 'x');
const std::string kLink = "https://twitter.com/jack/status/20";

INSTANTIATE_TEST_SUITE_P(
    Fields, GatherTest,
    ::testing::Values(
        GatherCase{"AllEmpty", {"", "", "", "", "", ""}, {}},
        GatherCase{"SecondAndFifth", {"", "b", "", "", "e", ""}, {"b", "e"}},
        GatherCase{"OnlySpacesCount", {"   ", "", "", "", "", ""}, {"   "}},
        GatherCase{
            "SpacesAroundKept", {"", "", " " + kLink + "  ", "", "", ""}, {" " + kLink + "  "}},
        GatherCase{"DuplicatesKept", {kLink, "", kLink, "", "", kLink}, {kLink, kLink, kLink}},
        GatherCase{"VeryLongKeptWhole", {kLong, "", "", "", "", ""}, {kLong}},
        GatherCase{"AllSix", {"1", "2", "3", "4", "5", "6"}, {"1", "2", "3", "4", "5", "6"}},
        GatherCase{"NonAscii",
                   {"https://twitter.com/\u00e9t\u00e9/status/1", "", "", "", "", ""},
                   {"https://twitter.com/\u00e9t\u00e9/status/1"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainViewTest, SecondGatheringReplacesTheFirstInPlace) {
    view_->tweet1->setText(QStringLiteral("a"));
    view_->tweet4->setText(QStringLiteral("d"));
    const std::vector<std::string>* first = &view_->getTweetList();
    const std::vector<std::string>& second = view_->getTweetList();
    EXPECT_EQ(&second, first);
    EXPECT_EQ(second, (std::vector<std::string>{"a", "d"}));
    // A press leaves the fields as they were.
    EXPECT_EQ(view_->tweet1->text(), QStringLiteral("a"));
}

TEST_F(MainViewTest, PressingTheButtonGathersByMouseAndByKeyboard) {
    // The command as start-up connects it.
    connectArchiveLinks(*view_);
    // A link without "/" fails at once, so the press runs a batch without a browser.
    view_->tweet2->setText(QStringLiteral("link"));
    const std::function<void()> presses[] = {
        [&] { QTest::mouseClick(view_->button2, Qt::LeftButton); },
        [&] {
            view_->button2->setFocus();
            QTest::keyClick(view_->button2, Qt::Key_Space);
        },
        [&] {
            view_->button2->setFocus();
            QTest::keyClick(view_->button2, Qt::Key_Return);
        },
        [&] {
            view_->button2->setFocus();
            QTest::keyClick(view_->button2, Qt::Key_Enter, Qt::KeypadModifier);
        },
    };
    for (const auto& press : presses) {
        const test::ScopedCapture output;
        const test::ScopedCapture errors(test::Stream::error);
        tweetList().assign({"stale"});
        test::BoxSeen box;
        test::dismissBoxWhenShown(box, window_.get(), output);
        press();
        EXPECT_EQ(tweetList(), std::vector<std::string>{"link"});
        EXPECT_TRUE(box.shown);
        // The job ran before the box: it printed the link it was given.
        EXPECT_NE(std::find(box.linesWhenShown.begin(), box.linesWhenShown.end(), "link"),
                  box.linesWhenShown.end());
    }
}

// Only the focused button takes Return and Enter: in a field they start nothing, nor do they
// with a modifier held or when repeated.
TEST_F(MainViewTest, ReturnPressesOnlyTheFocusedButton) {
    int presses = 0;
    QObject::connect(view_->button2, &QPushButton::clicked, [&presses] { ++presses; });
    for (QLineEdit* field : fields()) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    }
    view_->button2->setFocus();
    QTest::keyClick(view_->button2, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(view_->button2, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyPress(view_->button2, Qt::Key_Return, Qt::NoModifier);
    // Held down: the repeats press no further.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(view_->button2, &repeat);
    EXPECT_EQ(presses, 1);
    QTest::keyClick(view_->button2, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(presses, 2);
}

// A screen reader reads each field by a name of its own, and the form and banner by theirs;
// the form is a panel, not a frame (the role of windows).
TEST_F(MainViewTest, ScreenReadersReadEachFieldByItsOwnName) {
    const std::vector<QLineEdit*> all = fields();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->accessibleName().toStdString(), "Tweet link " + std::to_string(i + 1));
    }
    QAccessibleInterface* form = QAccessible::queryAccessibleInterface(view_);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->role(), QAccessible::Pane);
    EXPECT_EQ(form->text(QAccessible::Name), QStringLiteral("Tweet links"));
}

TEST(MainViewConstruction, EmptiesTheListAndPassesFrameOptionsOn) {
    tweetList().assign({"left over"});
    MainView view(nullptr, Qt::Tool);
    EXPECT_TRUE(tweetList().empty());
    EXPECT_EQ(view.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(view.frameShape(), QFrame::NoFrame);
}

}  // namespace
}  // namespace quillmarsh::ui
