/*
 * Puts a real MainView into a shown window and checks its layout, drawing, gathering of links,
 * pasting, link states and keyboard use. The fixture builds a fresh window and form for each test
 * on it, and the parameterised suites derive from it, so a case row holds data and the TEST_P body
 * holds the steps. Tests act through key, mouse, clipboard and drop events or through the form's
 * own methods, then read the widgets back. The list behind tweetList() and the clipboard outlive a
 * single test. Widgets are built in SetUp, so a QApplication must exist before the tests run.
 */
#include "ui/main_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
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

// Compared for exact equality with palette entries and with pixels of the grabbed form, so a shade
// that is off by one fails.
const QColor kGrey(190, 190, 190);

// A window that holds one form filling it, the way start-up places it.
class MainViewTest : public ::testing::Test {
protected:
    // The window owns both the layout and the form through Qt's parent links. With zero margins
    // and nothing else in the layout, the form is exactly as large as the window, which the
    // resizing tests rely on.
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        view_ = new MainView(window_.get());
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        window_->resize(600, 300);
        window_->show();
        // Positions are settled only once the window is shown, so tests that read geometry or grab
        // pixels need this wait. If it fails, GoogleTest skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60'000));  // a hang bound
    }

    // Top to bottom, as the layout test walks it: entry i and entry i + 1 are neighbours on the
    // form.
    std::vector<QWidget*> column() const {
        return {view_->labels, view_->tweet1, view_->tweet2, view_->tweet3,
                view_->tweet4, view_->tweet5, view_->tweet6, view_->button2};
    }

    // The index here is the zero-based field number that showLinkState(), linkState() and
    // linkFields() use, so the order must stay that of the form.
    std::vector<QLineEdit*> fields() const {
        return {view_->tweet1, view_->tweet2, view_->tweet3,
                view_->tweet4, view_->tweet5, view_->tweet6};
    }

    // Destroying the window destroys the form as its child, so view_ is a plain pointer that must
    // not be deleted or used after window_ is gone.
    std::unique_ptr<QWidget> window_;
    MainView* view_ = nullptr;
};

TEST_F(MainViewTest, ColumnStandsInOrderWithTheOuterSpacings) {
    const std::vector<QWidget*> widgets = column();
    // 5 above the label; then 1 + 5, 5 + 5 between fields, 5 + 0 above the button.
    const int gaps[] = {6, 10, 10, 10, 10, 10, 5};
    EXPECT_EQ(view_->labels->y(), 5);
    // Eight widgets have seven gaps between them. The bound i + 1 keeps both widgets[i + 1] and
    // gaps[i] in range, and a widget added to column() needs a further entry in gaps.
    for (std::size_t i = 0; i + 1 < widgets.size(); ++i) {
        const QRect above = widgets[i]->geometry();
        const QRect below = widgets[i + 1]->geometry();
        // QRect::bottom() is the last row inside the box, so the first free row is one further
        // down. A label at y 5 and 40 high has bottom 44; a field whose top is 51 then gives 51 -
        // 45 = 6.
        EXPECT_EQ(below.top() - (above.bottom() + 1), gaps[i])
            << widgets[i]->objectName().toStdString() << " to "
            << widgets[i + 1]->objectName().toStdString();
    }
}

struct FormSize {
    const char* name;
    QSize form;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case's name in a
// failure instead of the bytes of the struct.
void PrintTo(const FormSize& c, std::ostream* os) {
    *os << c.name;
}

// The fixture comes from MainViewTest and GetParam() from WithParamInterface; TestWithParam would
// bring in a second ::testing::Test base.
class FormSizeTest : public MainViewTest, public ::testing::WithParamInterface<FormSize> {};

// Whatever room the form has, each widget keeps the size it asks for and its place in the
// column, centred across the form; what does not fit is cut off by the form's edges.
TEST_P(FormSizeTest, EachWidgetKeepsItsSizeCentredAndTheFrameClips) {
    // Taken at the starting size of 600 by 300, before the resize, as the sizes and heights on the
    // form that must not change.
    std::vector<QRect> asStarted;
    for (QWidget* widget : column()) asStarted.push_back(widget->geometry());

    window_->resize(GetParam().form);
    QApplication::processEvents();
    // A layout can hold its window to a minimum size. If the form asked for more room than the
    // case gives, the window would stay larger and the checks below would run at the wrong size.
    ASSERT_EQ(view_->size(), GetParam().form);

    const std::vector<QWidget*> widgets = column();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        QWidget* widget = widgets[i];
        const QRect box = widget->geometry();
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(box.size(), widget->sizeHint().expandedTo(widget->minimumSize()));
        EXPECT_EQ(box.size(), asStarted[i].size());
        EXPECT_EQ(box.y(), asStarted[i].y());
        // The left margin is x and the right one is form width - x - box width; this is their
        // difference. A box 101 wide in a form of 600 stands at 249 and gives 498 + 101 - 600 =
        // -1, the odd pixel allowed. A box 700 wide stands at -50 and gives 0, so overhang is
        // covered too.
        EXPECT_LE(std::abs(2 * box.x() + box.width() - view_->width()), 1);
    }

    // A field wider than the form overhangs both edges alike: white right up to each of them.
    const QRect field = view_->tweet1->geometry();
    // Field width depends on the font, so whether a field overhangs is decided here and not in the
    // case table. The second condition keeps the sampled row inside the image: in a form 40 high
    // the first field may be cut off below.
    if (field.width() > view_->width() && field.bottom() < view_->height()) {
        const QImage shot = view_->grab().toImage();
        EXPECT_EQ(shot.pixelColor(0, field.center().y()), QColor(255, 255, 255));
        EXPECT_EQ(shot.pixelColor(view_->width() - 1, field.center().y()), QColor(255, 255, 255));
    }
}

// The lambda makes the case's name the last part of the test's name, so names must be unique
// within a suite and hold only letters, digits and underscores.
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
    // Taking the text part out of the standard width leaves frame and margins. If an x is 7 wide
    // and the hint is 125, that leaves 125 - 119 = 6; with zeros 8 wide a field must then be 560 +
    // 6 = 566.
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
    // Measured with the mnemonic flag, under which an ampersand marks a shortcut and takes no
    // width, as in a button's text.
    const QSize textSize = metrics.size(Qt::TextShowMnemonic, text);
    ASSERT_EQ(textSize.height(), metrics.height());  // one line of text
    // Here the two units differ, so a width in the other one shows.
    ASSERT_NE(metrics.horizontalAdvance(u'0'), metrics.averageCharWidth());
    // What the style adds around one line of text. A hint of 100 by 26 for a text of 84 by 16
    // leaves 16 by 10, and the button must then be twenty zeros plus 16 wide. Its height is the
    // whole hint, since both have one line.
    const QSize chrome = reference.sizeHint() - textSize;
    EXPECT_EQ(view_->button2->text(), text);
    EXPECT_EQ(view_->button2->width(), 20 * metrics.horizontalAdvance(u'0') + chrome.width());
    EXPECT_EQ(view_->button2->height(), reference.sizeHint().height());
}

// Leftmost column with ink in rows [top, bottom), or -1.
int inkFrom(const QImage& shot, int top, int bottom, const QColor& paper) {
    // Columns form the outer loop, so the first hit is the leftmost one whatever its row. Rows are
    // also bounded by the image, so a band that reaches below it is cut short and no pixel outside
    // is read.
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
    // With no margin and no contents margins, x in the grabbed label is x in its text, so the
    // positions below need no offset.
    ASSERT_EQ(view_->labels->margin(), 0);
    ASSERT_EQ(view_->labels->contentsMargins(), QMargins());
    EXPECT_EQ(view_->labels->width(), metrics.horizontalAdvance(first));

    // Each line centred by its whole advance, the space included: the first spans the label,
    // the second stands where its own advance puts it.
    const QImage shot = view_->labels->grab().toImage();
    const QColor paper = QApplication::palette().color(QPalette::Window);
    // Cuts the image into two bands, rows 0 to line for the first text line and line to 2 * line
    // for the second.
    const int line = metrics.lineSpacing();
    // The first line fills the label, so its pen starts at 0 and the first ink lies at the left
    // bearing of its letter P. One pixel of tolerance allows for the smoothing of glyph edges.
    EXPECT_NEAR(inkFrom(shot, 0, line, paper), metrics.leftBearing(u'P'), 1);
    // The layout halves in whole pixels.
    const int secondInk =
        (metrics.horizontalAdvance(first) - metrics.horizontalAdvance(second)) / 2 +
        metrics.leftBearing(u'i');
    // The first line has 29 characters with its trailing space and the second has 19. At 11 pixels
    // each that is (319 - 209) / 2 = 55, plus the bearing of the i. Without the space it would be
    // (308 - 209) / 2 = 49, well outside the tolerance.
    EXPECT_NEAR(inkFrom(shot, line, 2 * line, paper), secondInk, 1);
}

TEST_F(MainViewTest, InstructionsSayTwoCentredLinesInCourier) {
    EXPECT_EQ(view_->labels->text().toStdString(),
              "Paste the link to the tweets \nin the fields below");
    EXPECT_EQ(view_->labels->font().family(), QStringLiteral("Courier"));
    EXPECT_EQ(view_->labels->font().pointSize(), 14);
    // QFont returns the family that was asked for, installed or not, while QFontInfo describes the
    // font really in use. This check therefore also covers a machine that substitutes another font
    // for Courier.
    EXPECT_TRUE(QFontInfo(view_->labels->font()).fixedPitch());
    // Tested as a bit, because the alignment value also carries the vertical flags.
    EXPECT_TRUE(view_->labels->alignment() & Qt::AlignHCenter);
}

TEST_F(MainViewTest, ColoursOfFrameFieldsButtonAndLabel) {
    const QColor defaultWindow = QApplication::palette().color(QPalette::Window);
    // If the default window colour were the same grey, the checks could not tell the label's
    // background from the form's.
    ASSERT_NE(defaultWindow, kGrey);
    EXPECT_EQ(view_->palette().color(QPalette::Window), kGrey);
    EXPECT_EQ(view_->button2->palette().color(QPalette::Button), kGrey);
    for (QLineEdit* field : fields()) {
        EXPECT_EQ(field->palette().color(QPalette::Base), QColor(255, 255, 255));
    }
    // Qt hands a palette set on a parent down to its children, so a label without a background
    // colour of its own could report the form's grey here.
    EXPECT_EQ(view_->labels->palette().color(QPalette::Window), defaultWindow);
    EXPECT_EQ(view_->labels->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));

    // And as drawn: grey below the button and beside the column, white inside a field,
    // the toolkit's own colour behind the label's text.
    const QImage shot = view_->grab().toImage();
    const QRect button = view_->button2->geometry();
    const QRect field = view_->tweet3->geometry();
    const QRect label = view_->labels->geometry();
    // The first sample lies 8 rows below the button, so the form must reach that far or the pixel
    // would be outside the image. The second, at x 2, lies beside the column as long as the fields
    // are narrower than the form.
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
    // The list is shared by the whole program and may hold entries from an earlier test; it is
    // empty here because building the form empties it.
    EXPECT_TRUE(tweetList().empty());
}

// The vectors expected and fields run in parallel. In SecondAndFifth, b and e come with 1 and 4,
// which are tweet2 and tweet5 counted from zero.
struct GatherCase {
    const char* name;
    std::vector<std::string> texts;  // the six fields, top to bottom
    std::vector<std::string> expected;
    std::vector<std::size_t> fields;  // where each expected text came from
};

void PrintTo(const GatherCase& c, std::ostream* os) {
    *os << c.name;
}

class GatherTest : public MainViewTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(GatherTest, CollectsNonEmptyTextsInFieldOrder) {
    const std::vector<QLineEdit*> all = fields();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The conversions in both directions go through UTF-8, so the case with accented letters
        // must come back byte for byte.
        all[i]->setText(QString::fromStdString(GetParam().texts[i]));
    }
    const std::vector<std::string>& list = view_->getTweetList();
    // Compares addresses: the form must hand out the shared list itself. A copy would have equal
    // contents and still fail here.
    EXPECT_EQ(&list, &tweetList());
    EXPECT_EQ(list, GetParam().expected);
    // Read after getTweetList(), since the positions belong to the gathering just made.
    EXPECT_EQ(view_->linkFields(), GetParam().fields);
}

// A standard line edit stops at 32767 characters unless its limit is raised, so 100000 shows that
// a long text is not cut.
const std::string kLong(100000, 'x');
const std::string kLink = "https://twitter.com/jack/status/20";

// A text counts as soon as it has one character, blanks included, and nothing is trimmed or
// merged. The same link in the first, third and sixth field gives three entries with positions 0,
// 2 and 5, so each entry can be matched to its own field.
INSTANTIATE_TEST_SUITE_P(
    Fields, GatherTest,
    ::testing::Values(GatherCase{"AllEmpty", {"", "", "", "", "", ""}, {}, {}},
                      GatherCase{"SecondAndFifth", {"", "b", "", "", "e", ""}, {"b", "e"}, {1, 4}},
                      GatherCase{"OnlySpacesCount", {"   ", "", "", "", "", ""}, {"   "}, {0}},
                      GatherCase{"SpacesAroundKept",
                                 {"", "", " " + kLink + "  ", "", "", ""},
                                 {" " + kLink + "  "},
                                 {2}},
                      GatherCase{"DuplicatesKept",
                                 {kLink, "", kLink, "", "", kLink},
                                 {kLink, kLink, kLink},
                                 {0, 2, 5}},
                      GatherCase{"VeryLongKeptWhole", {kLong, "", "", "", "", ""}, {kLong}, {0}},
                      GatherCase{"AllSix",
                                 {"1", "2", "3", "4", "5", "6"},
                                 {"1", "2", "3", "4", "5", "6"},
                                 {0, 1, 2, 3, 4, 5}},
                      GatherCase{"NonAscii",
                                 {"https://twitter.com/\u00e9t\u00e9/status/1", "", "", "", "", ""},
                                 {"https://twitter.com/\u00e9t\u00e9/status/1"},
                                 {0}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainViewTest, SecondGatheringReplacesTheFirstInPlace) {
    view_->tweet1->setText(QStringLiteral("a"));
    view_->tweet4->setText(QStringLiteral("d"));
    const std::vector<std::string>* first = &view_->getTweetList();
    const std::vector<std::string>& second = view_->getTweetList();
    EXPECT_EQ(&second, first);
    // Had the second gathering appended instead of starting over, the list would read a, d, a, d.
    EXPECT_EQ(second, (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(view_->linkFields(), (std::vector<std::size_t>{0, 3}));
    // A press leaves the fields as they were.
    EXPECT_EQ(view_->tweet1->text(), QStringLiteral("a"));
}

TEST_F(MainViewTest, PressingTheButtonGathersByMouseAndByKeyboard) {
    // The command as start-up connects it.
    connectArchiveLinks(*view_);
    // A link without "/" fails at once, so the press runs a batch without a browser.
    view_->tweet2->setText(QStringLiteral("link"));
    // The four ways to press the button: a click, Space, Return and the keypad's Enter. The key
    // presses set the focus first, as a user would have it there.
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
        // Both captures last for one press, so the search for the printed link below concerns this
        // round's output.
        const test::ScopedCapture output;
        const test::ScopedCapture errors(test::Stream::error);
        // An entry that no field holds. If a press did not gather anew, it would still be in the
        // list afterwards.
        tweetList().assign({"stale"});
        test::BoxSeen box;
        // Arranged before press(), because box.shown is read straight after it: the box has to
        // appear and be dealt with while the press is still running.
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
    // Twelve keys sent to the fields and two to the button with a modifier must leave this at 0.
    // The plain Return makes it 1, its repeat leaves it there, and the keypad's Enter makes it 2.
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
    // A press without a release, unlike keyClick(), so that the repeat that follows belongs to a
    // key still held down.
    QTest::keyPress(view_->button2, Qt::Key_Return, Qt::NoModifier);
    // Held down: the repeats press no further.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(view_->button2, &repeat);
    EXPECT_EQ(presses, 1);
    // Return was never released, so this also shows that a held key does not block the next one.
    QTest::keyClick(view_->button2, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(presses, 2);
}

// A screen reader reads each field by a name of its own, and the form and banner by theirs;
// the form is a panel, not a frame (the role of windows).
TEST_F(MainViewTest, ScreenReadersReadEachFieldByItsOwnName) {
    const std::vector<QLineEdit*> all = fields();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The names count from 1 for the listener, while the index counts from 0.
        EXPECT_EQ(all[i]->accessibleName().toStdString(), "Tweet link " + std::to_string(i + 1));
    }
    // Qt keeps the interface and gives it up together with the widget, so the test must not delete
    // it.
    QAccessibleInterface* form = QAccessible::queryAccessibleInterface(view_);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->role(), QAccessible::Pane);
    EXPECT_EQ(form->text(QAccessible::Name), QStringLiteral("Tweet links"));
}

// The button a field draws its state icon with.
QToolButton* iconButton(QLineEdit* field) {
    // Qt draws a line edit's actions as tool buttons that are its children. The answer is null
    // unless there is exactly one, so a second such button, for example a clear button, would make
    // the callers' assertions fail.
    const QList<QToolButton*> buttons = field->findChildren<QToolButton*>();
    return buttons.size() == 1 ? buttons.front() : nullptr;
}

// Puts `text` on the clipboard and pastes it with the keys a user presses.
void pasteByKeys(QLineEdit* field, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// The six field texts, those not given empty.
std::vector<std::string> sixFields(std::vector<std::string> texts) {
    // Taken by value, so the caller's vector is untouched. Two texts become two texts and four
    // empty ones, which lets the tests index 0 to 5 without a check.
    texts.resize(6);
    return texts;
}

int endOf(const QLineEdit* field) {
    // The cursor stands between characters, so the position after the last one equals the length.
    // The cast matches the int that cursorPosition() returns.
    return static_cast<int>(field->text().size());
}

// The fields from field to lastField, both included, are the ones the paste writes; the others
// must keep text and state.
struct PasteCase {
    const char* name;
    std::vector<std::string> before;
    std::size_t field;  // pasted into
    int cursor;         // where in its text; -1: at the end
    std::string clip;
    std::vector<std::string> after;
    std::size_t lastField;  // the last one filled, which keeps the focus
    int lastCursor;         // -1: at the end of its text
    std::string leftOver;   // the last field's accessible description when lines did not fit
};

void PrintTo(const PasteCase& c, std::ostream* os) {
    *os << c.name;
}

class PasteTest : public MainViewTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, SpreadsTheLinesOverTheFieldsBelow) {
    const PasteCase& c = GetParam();
    const std::vector<QLineEdit*> all = fields();
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i]->setText(QString::fromStdString(c.before[i]));
        // Each field starts out as Archived, so that a state which is kept, dropped or replaced
        // shows in the comparison afterwards.
        view_->showLinkState(i, LinkState::Archived);
    }
    QLineEdit* target = all[c.field];
    target->setFocus();
    // Setting the position also removes any selection, so the paste inserts at the cursor and
    // replaces nothing.
    target->setCursorPosition(c.cursor < 0 ? endOf(target) : c.cursor);
    pasteByKeys(target, QString::fromStdString(c.clip));

    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i + 1));
        EXPECT_EQ(all[i]->text().toStdString(), c.after[i]);
        // What the paste wrote loses its old state; the fields it left alone keep theirs.
        const bool written = i >= c.field && i <= c.lastField;
        // In IntoTheFifthOneLeftOver the paste writes fields 4 and 5 and one line remains: fields
        // 0 to 3 stay Archived, field 4 has None and field 5 has NotPlaced.
        const LinkState expected = !written                                  ? LinkState::Archived
                                   : i == c.lastField && !c.leftOver.empty() ? LinkState::NotPlaced
                                                                             : LinkState::None;
        EXPECT_EQ(view_->linkState(i), expected);
    }
    QLineEdit* last = all[c.lastField];
    // Asks the window and not the application, because the window remembers its focused child even
    // while it is not the active one.
    EXPECT_EQ(window_->focusWidget(), last);
    EXPECT_EQ(last->cursorPosition(), c.lastCursor < 0 ? endOf(last) : c.lastCursor);
    EXPECT_EQ(last->accessibleDescription().toStdString(), c.leftOver);
    EXPECT_EQ(last->toolTip().toStdString(), c.leftOver);
}

// What the form says for NotPlaced, with the colon before the detail; the cases append the detail.
const std::string kLeftOver = "lines left over: ";

// Breaks split the text, empty pieces are dropped, and the rest fill the fields downward. Text
// around the cursor stays outside: pre-suf with the cursor at 4 and a, b pasted becomes pre-a and
// bsuf. Pieces past the sixth field are counted and the first is quoted, with an ellipsis if
// others follow or if it exceeds 80 UTF-16 units. After 79 x the bird takes units 80 and 81, so
// the cut falls back to 79.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, PasteTest,
    ::testing::Values(
        PasteCase{"TrailingBreak", sixFields({}), 0, -1, "a\nb\n", sixFields({"a", "b"}), 1, -1,
                  ""},
        PasteCase{"WindowsBreaks", sixFields({}), 0, -1, "a\r\nb", sixFields({"a", "b"}), 1, -1,
                  ""},
        PasteCase{"CarriageReturns", sixFields({}), 0, -1, "a\rb\r", sixFields({"a", "b"}), 1, -1,
                  ""},
        PasteCase{"UnicodeSeparators", sixFields({}), 0, -1, "a\u2028b\u2029c",
                  sixFields({"a", "b", "c"}), 2, -1, ""},
        PasteCase{"EmptyLinesSkipped", sixFields({}), 0, -1, "\n\na\n\n\r\nb",
                  sixFields({"a", "b"}), 1, -1, ""},
        PasteCase{"SpacesKept", sixFields({}), 0, -1, " a \n b ", sixFields({" a ", " b "}), 1, -1,
                  ""},
        PasteCase{"LineOfSpacesKept", sixFields({}), 0, -1, "a\n  \nb", sixFields({"a", "  ", "b"}),
                  2, -1, ""},
        PasteCase{"IntoTheMiddleOfText", sixFields({"pre-suf"}), 0, 4, "a\nb",
                  sixFields({"pre-a", "bsuf"}), 1, -1, ""},
        PasteCase{"ReplacesOnlyTheFieldsItNeeds", sixFields({"", "old", "old", "keep", "", "keep"}),
                  0, -1, "a\nb\nc", sixFields({"a", "b", "c", "keep", "", "keep"}), 2, -1, ""},
        PasteCase{"IntoTheFifthOneLeftOver", sixFields({}), 4, -1, "x\ny\nz",
                  sixFields({"", "", "", "", "x", "y"}), 5, -1,
                  kLeftOver + "1 more line did not fit: z"},
        PasteCase{"EightLinesTwoLeftOver", sixFields({}), 0, -1, "1\n2\n3\n4\n5\n6\n7\n8",
                  sixFields({"1", "2", "3", "4", "5", "6"}), 5, -1,
                  kLeftOver + "2 more lines did not fit: 7\u2026"},
        PasteCase{"LongLeftOverCutShort", sixFields({}), 5, -1, "a\n" + std::string(100, 'x'),
                  sixFields({"", "", "", "", "", "a"}), 5, -1,
                  kLeftOver + "1 more line did not fit: " + std::string(80, 'x') + "\u2026"},
        PasteCase{"CutNeverHalvesACharacter", sixFields({}), 5, -1,
                  "a\n" + std::string(79, 'x') + "\U0001F426y",
                  sixFields({"", "", "", "", "", "a"}), 5, -1,
                  kLeftOver + "1 more line did not fit: " + std::string(79, 'x') + "\u2026"},
        PasteCase{"OnlyBreaks", sixFields({"", "", "keep"}), 1, -1, "\n\n",
                  sixFields({"", "", "keep"}), 1, -1, ""},
        PasteCase{"NoBreakAsBefore", sixFields({"pre-suf", "keep"}), 0, 4, "link",
                  sixFields({"pre-linksuf", "keep"}), 0, 8, ""},
        PasteCase{"NoBreakSpacesKept", sixFields({}), 2, -1, "  link ",
                  sixFields({"", "", "  link "}), 2, -1, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// Shares its signature with the other entry helpers, so that a pointer to it fits
// EntryPath::enter.
void pasteByShiftInsert(QLineEdit* field, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
}

// What the context menu's Paste calls.
void pasteByCommand(QLineEdit* field, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    field->paste();
}

void dropOnto(QLineEdit* field, const QString& text) {
    // Lives on the stack while both events only point to it. That holds because sendEvent()
    // returns after the field has handled the event; posting the events would leave them with a
    // dangling pointer.
    QMimeData data;
    data.setText(text);
    const QPoint at = field->rect().center();
    // A drop goes only to the widget that took the drag in.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
}

struct EntryPath {
    const char* name;
    void (*enter)(QLineEdit* field, const QString& text);
};

void PrintTo(const EntryPath& c, std::ostream* os) {
    *os << c.name;
}

class EntryPathTest : public MainViewTest, public ::testing::WithParamInterface<EntryPath> {};

// Every way a user brings text in splits it alike.
TEST_P(EntryPathTest, LinesAreSpreadWhicheverWayTheyCome) {
    view_->tweet3->setFocus();
    GetParam().enter(view_->tweet3, QStringLiteral("a\nb"));
    EXPECT_EQ(view_->tweet3->text(), QStringLiteral("a"));
    EXPECT_EQ(view_->tweet4->text(), QStringLiteral("b"));
    // The focus was put on tweet3 first, so finding it on tweet4 shows that the entry itself moved
    // it to the last field filled.
    EXPECT_EQ(window_->focusWidget(), view_->tweet4);
}

INSTANTIATE_TEST_SUITE_P(Paths, EntryPathTest,
                         ::testing::Values(EntryPath{"CtrlV", pasteByKeys},
                                           EntryPath{"ShiftInsert", pasteByShiftInsert},
                                           EntryPath{"PasteCommand", pasteByCommand},
                                           EntryPath{"Drop", dropOnto}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainViewTest, GatheringAfterAPasteMapsEachLinkToItsField) {
    view_->tweet6->setText(QStringLiteral("z"));
    // The empty line takes no field, so a lands in tweet2 and b in tweet3, and the gathering gives
    // positions 1, 2 and 5 with the z in tweet6.
    pasteByKeys(view_->tweet2, QStringLiteral("a\n\nb"));
    EXPECT_EQ(view_->getTweetList(), (std::vector<std::string>{"a", "b", "z"}));
    EXPECT_EQ(view_->linkFields(), (std::vector<std::size_t>{1, 2, 5}));
    // The remaining positions stay those of the fields: b is now the first entry but still has 2,
    // not 1.
    view_->tweet2->clear();
    EXPECT_EQ(view_->getTweetList(), (std::vector<std::string>{"b", "z"}));
    EXPECT_EQ(view_->linkFields(), (std::vector<std::size_t>{2, 5}));
}

struct StateCase {
    const char* name;
    std::size_t field;
    LinkState state;
    std::string detail;
    std::string said;  // tooltip and accessible description
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkStateTest : public MainViewTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(LinkStateTest, ShowsIconTooltipAndDescriptionUntilNoneClearsThem) {
    const StateCase& c = GetParam();
    QLineEdit* field = fields()[c.field];
    QToolButton* button = iconButton(field);
    ASSERT_NE(button, nullptr);
    // The button exists from the start but is hidden, so its pointer can be taken once and used
    // through all the changes below.
    EXPECT_FALSE(button->isVisible());
    const QRect before = field->geometry();

    view_->showLinkState(c.field, c.state, QString::fromStdString(c.detail));
    // Delivers what the change has queued before visibility and geometry are read.
    QApplication::processEvents();
    EXPECT_EQ(view_->linkState(c.field), c.state);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(button->toolTip().toStdString(), c.said);
    EXPECT_EQ(field->toolTip().toStdString(), c.said);
    EXPECT_EQ(field->accessibleDescription().toStdString(), c.said);
    // The interface reads the widget's current texts, so the same pointer serves again after the
    // state is cleared.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(),
              "Tweet link " + std::to_string(c.field + 1));
    EXPECT_EQ(read->text(QAccessible::Description).toStdString(), c.said);
    // The icon has to find its place inside the field; a field that grew or moved would shift the
    // centred column.
    EXPECT_EQ(field->geometry(), before);
    for (std::size_t i = 0; i < 6; ++i) {
        if (i == c.field) continue;
        EXPECT_EQ(view_->linkState(i), LinkState::None) << i;
        EXPECT_TRUE(fields()[i]->accessibleDescription().isEmpty()) << i;
    }

    // None drops the detail too.
    view_->showLinkState(c.field, LinkState::None, QStringLiteral("stale"));
    QApplication::processEvents();
    EXPECT_EQ(view_->linkState(c.field), LinkState::None);
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(button->toolTip().isEmpty());
    EXPECT_TRUE(field->toolTip().isEmpty());
    EXPECT_TRUE(field->accessibleDescription().isEmpty());
    EXPECT_TRUE(read->text(QAccessible::Description).isEmpty());
    EXPECT_EQ(field->geometry(), before);
}

// What is said is the state's own words, followed by a colon and the detail when there is one:
// Archived alone gives archived, and with an address it gives archived, a colon and that address.
INSTANTIATE_TEST_SUITE_P(
    States, LinkStateTest,
    ::testing::Values(StateCase{"Waiting", 0, LinkState::Waiting, "", "waiting"},
                      StateCase{"Working", 1, LinkState::Working, "archiving the link",
                                "working: archiving the link"},
                      StateCase{"Archived", 2, LinkState::Archived, "", "archived"},
                      StateCase{"ArchivedWithDetail", 3, LinkState::Archived,
                                "https://archive.ph/abc", "archived: https://archive.ph/abc"},
                      StateCase{"ArchivedWithoutEmbed", 4, LinkState::ArchivedWithoutEmbed, "",
                                "archived without its embed code"},
                      StateCase{"NotArchived", 1, LinkState::NotArchived,
                                "a banner covers the tweet's More button",
                                "not archived: a banner covers the tweet's More button"},
                      StateCase{"NotPlaced", 5, LinkState::NotPlaced, "1 more line did not fit: b",
                                "lines left over: 1 more line did not fit: b"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainViewTest, EachStateHasAnIconOfItsOwn) {
    const LinkState states[] = {LinkState::Waiting,     LinkState::Working,
                                LinkState::Archived,    LinkState::ArchivedWithoutEmbed,
                                LinkState::NotArchived, LinkState::NotPlaced};
    std::vector<QImage> seen;
    for (const LinkState state : states) {
        view_->showLinkState(0, state);
        QToolButton* button = iconButton(view_->tweet1);
        ASSERT_NE(button, nullptr);
        // One requested size for all the icons, so that a difference lies in the drawing and not
        // in the dimensions. QImage compares pixels, not identity.
        const QImage image = button->icon().pixmap(16).toImage();
        ASSERT_FALSE(image.isNull());
        // Each new image is compared with those before it, which covers all 15 pairs of the six
        // states.
        for (const QImage& other : seen) EXPECT_NE(image, other) << static_cast<int>(state);
        seen.push_back(image);
    }
}

TEST_F(MainViewTest, StateIconsTakeNoFocusAndLeaveTheFormAsItWas) {
    std::vector<QRect> before;
    for (QWidget* widget : column()) before.push_back(widget->geometry());
    for (std::size_t i = 0; i < 6; ++i) {
        view_->showLinkState(i, LinkState::NotArchived, QStringLiteral("no tweet there"));
    }
    QApplication::processEvents();
    const std::vector<QWidget*> widgets = column();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        EXPECT_EQ(widgets[i]->geometry(), before[i]) << widgets[i]->objectName().toStdString();
    }
    for (QLineEdit* field : fields()) {
        ASSERT_NE(iconButton(field), nullptr);
        // With any policy that accepts Tab, the icons would become stops between the fields and
        // break the order checked below.
        EXPECT_EQ(iconButton(field)->focusPolicy(), Qt::NoFocus);
    }

    // Tab goes field to field and on to the button; a click on an icon focuses its field.
    view_->tweet1->setFocus();
    // The casts give the braced list one element type; without them QLineEdit and QPushButton
    // pointers have none in common and the loop does not compile.
    for (QWidget* next :
         {static_cast<QWidget*>(view_->tweet2), static_cast<QWidget*>(view_->tweet3),
          static_cast<QWidget*>(view_->tweet4), static_cast<QWidget*>(view_->tweet5),
          static_cast<QWidget*>(view_->tweet6), static_cast<QWidget*>(view_->button2)}) {
        ASSERT_NE(window_->focusWidget(), nullptr);
        QTest::keyClick(window_->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(window_->focusWidget(), next);
    }
    // Back to the first field, so that finding the focus on the third proves the click moved it.
    view_->tweet1->setFocus();
    QTest::mouseClick(iconButton(view_->tweet3), Qt::LeftButton);
    EXPECT_EQ(window_->focusWidget(), view_->tweet3);
}

struct UserEdit {
    const char* name;
    std::function<void(QLineEdit*)> edit;
};

void PrintTo(const UserEdit& c, std::ostream* os) {
    *os << c.name;
}

class UserEditTest : public MainViewTest, public ::testing::WithParamInterface<UserEdit> {};

TEST_P(UserEditTest, ClearsThatFieldsStateWhereSetTextDoesNot) {
    QLineEdit* field = view_->tweet3;
    field->setText(QStringLiteral("abc"));
    view_->showLinkState(2, LinkState::Archived, QStringLiteral("done"));
    // A second state on the neighbouring field, to show at the end that an edit clears only the
    // field it was made in.
    view_->showLinkState(3, LinkState::NotArchived);
    // Text the program puts there keeps what the field shows.
    field->setText(QStringLiteral("https://x.com/a/status/1"));
    EXPECT_EQ(view_->linkState(2), LinkState::Archived);
    EXPECT_EQ(field->accessibleDescription(), QStringLiteral("archived: done"));

    const QString before = field->text();
    field->setFocus();
    GetParam().edit(field);
    // Guards against an edit that did nothing, in which case the checks below would say nothing
    // about edits.
    ASSERT_NE(field->text(), before);
    EXPECT_EQ(view_->linkState(2), LinkState::None);
    EXPECT_TRUE(field->accessibleDescription().isEmpty());
    EXPECT_TRUE(field->toolTip().isEmpty());
    ASSERT_NE(iconButton(field), nullptr);
    EXPECT_FALSE(iconButton(field)->isVisible());
    EXPECT_EQ(view_->linkState(3), LinkState::NotArchived);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, UserEditTest,
    ::testing::Values(
        UserEdit{"Typing", [](QLineEdit* field) { QTest::keyClicks(field, QStringLiteral("7")); }},
        UserEdit{"Backspace", [](QLineEdit* field) { QTest::keyClick(field, Qt::Key_Backspace); }},
        UserEdit{"Delete",
                 [](QLineEdit* field) {
                     // setText() leaves the cursor at the end, where Delete has nothing to remove,
                     // so it first goes to the start.
                     QTest::keyClick(field, Qt::Key_Home);
                     QTest::keyClick(field, Qt::Key_Delete);
                 }},
        UserEdit{"Paste",
                 [](QLineEdit* field) { pasteByKeys(field, QStringLiteral("https://x.com")); }},
        UserEdit{"Cut",
                 [](QLineEdit* field) {
                     // Without a selection, cutting changes nothing.
                     field->selectAll();
                     QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
                 }}),
    [](const auto& param) { return std::string(param.param.name); });

// Does without the fixture, because the list has to be filled before the form is built and SetUp
// would already have built one.
TEST(MainViewConstruction, EmptiesTheListAndPassesFrameOptionsOn) {
    tweetList().assign({"left over"});
    MainView view(nullptr, Qt::Tool);
    EXPECT_TRUE(tweetList().empty());
    // The flags also hold hint bits, so they are masked down to the window type. Qt::Tool is made
    // of several bits shared with other types, hence the comparison for equality and not a bit
    // test.
    EXPECT_EQ(view.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(view.frameShape(), QFrame::NoFrame);
}

}  // namespace
}  // namespace quillmarsh::ui
