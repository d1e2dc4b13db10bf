#include "ui/main_view.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <limits>

#include "ui/accessible_role.h"
#include "ui/column_layout.h"

namespace quillmarsh::ui {

namespace {

// X11's "grey"; Qt's own "grey" is the SVG one, 128,128,128.
const QColor kGrey(190, 190, 190);
const QColor kWhite(255, 255, 255);

constexpr int kFieldChars = 70;
constexpr int kButtonChars = 20;

// A label whose lines keep their trailing spaces: in its width and in each line's centring.
// Qt's own text layout drops them, which takes a character off "Paste the link to the tweets ".
class SpacedLabel : public QLabel {
public:
    SpacedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

    QSize sizeHint() const override {
        const QFontMetrics metrics = fontMetrics();
        int widest = 0;
        for (const QString& line : text().split(u'\n')) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
        }
        const QMargins chrome =
            contentsMargins() + QMargins(margin(), margin(), margin(), margin());
        return {widest + chrome.left() + chrome.right(), QLabel::sizeHint().height()};
    }

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        drawFrame(&painter);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area =
            contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
        const QFontMetrics metrics = fontMetrics();
        const QStringList lines = text().split(u'\n');
        const int height =
            static_cast<int>(lines.size()) * metrics.lineSpacing() - metrics.leading();
        int top = area.top() + (area.height() - height) / 2;
        for (const QString& line : lines) {
            const int left = area.left() + (area.width() - metrics.horizontalAdvance(line)) / 2;
            painter.drawText(left, top + metrics.ascent(), line);
            top += metrics.lineSpacing();
        }
    }
};

void setColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// Pins the label to the application's colours; left alone it would inherit the frame's grey.
void keepDefaultColors(QLabel* label) {
    const QPalette defaults = QApplication::palette(label);
    QPalette palette = label->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::Window, QPalette::WindowText}) {
            palette.setBrush(group, role, defaults.brush(group, role));
        }
    }
    label->setPalette(palette);
    label->setAutoFillBackground(true);
}

// 70 widths of "0" for the text, plus the frame and margins that the line edit's own size
// hint puts around its text (which it sizes for 17 "x").
int fieldWidth(const QLineEdit* field) {
    const QFontMetrics metrics = field->fontMetrics();
    const int chrome = field->sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
    return kFieldChars * metrics.horizontalAdvance(u'0') + chrome;
}

// 20 widths of "0" and one text line high, with the style's bevel around it.
QSize buttonSize(QPushButton* button) {
    const QFontMetrics metrics = button->fontMetrics();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.features = QStyleOptionButton::None;
    const QSize content(kButtonChars * metrics.horizontalAdvance(u'0'), metrics.height());
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, content, button);
}

// Return and Enter press the focused button as Space does; a field's Return is left alone.
class PressOnReturn : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!plain || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)) {
            return false;
        }
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || !button->isEnabled()) return false;
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
};

QString stateWords(LinkState state) {
    switch (state) {
        case LinkState::None:
            return {};
        case LinkState::Waiting:
            return QStringLiteral("waiting");
        case LinkState::Working:
            return QStringLiteral("working");
        case LinkState::Archived:
            return QStringLiteral("archived");
        case LinkState::ArchivedWithoutEmbed:
            return QStringLiteral("archived without its embed code");
        case LinkState::NotArchived:
            return QStringLiteral("not archived");
        case LinkState::NotPlaced:
            return QStringLiteral("lines left over");
    }
    return {};
}

// A distinct icon per state, from those every style draws.
QStyle::StandardPixmap stateIcon(LinkState state) {
    switch (state) {
        case LinkState::None:
        case LinkState::Waiting:
            return QStyle::SP_MediaPause;
        case LinkState::Working:
            return QStyle::SP_BrowserReload;
        case LinkState::Archived:
            return QStyle::SP_DialogApplyButton;
        case LinkState::ArchivedWithoutEmbed:
            // The link is archived; only its embed code is missing, so a note, not a warning.
            return QStyle::SP_MessageBoxInformation;
        case LinkState::NotArchived:
            return QStyle::SP_MessageBoxCritical;
        case LinkState::NotPlaced:
            return QStyle::SP_MessageBoxWarning;
    }
    return QStyle::SP_MessageBoxWarning;
}

// CRLF, CR, LF and Unicode's line and paragraph separators.
const QRegularExpression& lineBreaks() {
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\r\\n\\x{2028}\\x{2029}]"));
    return breaks;
}

// Only truly empty lines go: spaces may be part of a link, and the field shows them.
QStringList splitLines(const QString& text) {
    return text.split(lineBreaks(), Qt::SkipEmptyParts);
}

// "2 more lines did not fit: <the first of them>…", a long line cut short.
QString leftoverNote(const QStringList& rest) {
    constexpr qsizetype kShownChars = 80;
    QString first = rest.front();
    bool more = rest.size() > 1;
    if (first.size() > kShownChars) {
        // A character outside the BMP is never halved.
        first.truncate(first.at(kShownChars - 1).isHighSurrogate() ? kShownChars - 1 : kShownChars);
        more = true;
    }
    const QString count = rest.size() == 1 ? QStringLiteral("1 more line")
                                           : QStringLiteral("%1 more lines").arg(rest.size());
    return QStringLiteral("%1 did not fit: %2%3")
        .arg(count, first, more ? QStringLiteral("\u2026") : QString());
}

}  // namespace

std::vector<std::string>& tweetList() {
    static std::vector<std::string> list;
    return list;
}

MainView::MainView(QWidget* parent, Qt::WindowFlags f) : QFrame(parent, f) {
    // Read as a panel of the window, not as a window of its own.
    setAccessibleRole(this, QAccessible::Pane);
    setColor(this, QPalette::Window, kGrey);
    setAutoFillBackground(true);
    // A screen reader names the form and tells it apart from the window around it.
    setAccessibleName(QStringLiteral("Tweet links"));

    tweetList().clear();

    auto* column = new ColumnLayout(this);

    // Outer spacings per widget; neighbours' spacings add up (1 + 5, 5 + 5, 5 + 0).
    labels =
        new SpacedLabel(QStringLiteral("Paste the link to the tweets \nin the fields below"), this);
    labels->setObjectName(QStringLiteral("labels"));
    labels->setFont(QFont(QStringLiteral("Courier"), 14));
    labels->setAlignment(Qt::AlignCenter);
    keepDefaultColors(labels);
    column->addSpacing(5);
    column->addWidget(labels);
    column->addSpacing(1);

    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("tweet%1").arg(i + 1));
        field->setAccessibleName(QStringLiteral("Tweet link %1").arg(i + 1));
        // Qt's default cap is 32767 characters; a link is never cut.
        field->setMaxLength(std::numeric_limits<int>::max());
        setColor(field, QPalette::Base, kWhite);
        field->setFixedWidth(fieldWidth(field));
        column->addSpacing(5);
        column->addWidget(field);
        column->addSpacing(5);
        fields_[i] = field;

        // Its button takes no focus and only narrows the text area; the width stays fixed.
        auto* icon = new QAction(field);
        field->addAction(icon, QLineEdit::TrailingPosition);
        // Hidden once added: the field would show the button of an action added hidden.
        icon->setVisible(false);
        stateIcons_[i] = icon;
        // textEdited fires for the user's edits only (typing, pastes, drops), not for setText.
        connect(field, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { fieldEdited(i, text); });
    }
    tweet1 = fields_[0];
    tweet2 = fields_[1];
    tweet3 = fields_[2];
    tweet4 = fields_[3];
    tweet5 = fields_[4];
    tweet6 = fields_[5];

    button2 = new QPushButton(QStringLiteral("Archive Links"), this);
    button2->setObjectName(QStringLiteral("button2"));
    setColor(button2, QPalette::Button, kGrey);
    button2->setFixedSize(buttonSize(button2));
    button2->installEventFilter(new PressOnReturn(button2));
    // The rest of the form's height lies below the button, in the frame's grey.
    column->addWidget(button2);
}

std::vector<std::string>& MainView::getTweetList() {
    auto& list = tweetList();
    list.clear();
    linkFields_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const QString text = fields_[i]->text();
        if (!text.isEmpty()) {
            list.push_back(text.toStdString());
            linkFields_.push_back(i);
        }
    }
    return list;
}

const std::vector<std::size_t>& MainView::linkFields() const {
    return linkFields_;
}

void MainView::showLinkState(std::size_t field, LinkState state, const QString& detail) {
    QLineEdit* edit = fields_.at(field);
    QAction* icon = stateIcons_.at(field);
    states_.at(field) = state;
    const QString words = stateWords(state);
    const QString said = state == LinkState::None ? QString()
                         : detail.isEmpty()       ? words
                                                  : QStringLiteral("%1: %2").arg(words, detail);
    if (state != LinkState::None) {
        icon->setIcon(edit->style()->standardIcon(stateIcon(state), nullptr, edit));
    }
    // The words name the icon's button to a screen reader.
    icon->setText(words);
    icon->setToolTip(said);
    icon->setVisible(state != LinkState::None);
    edit->setToolTip(said);
    // Read after the field's name: "Tweet link 2", then "not archived: ...".
    edit->setAccessibleDescription(said);
}

LinkState MainView::linkState(std::size_t field) const {
    return states_.at(field);
}

void MainView::fieldEdited(std::size_t field, const QString& text) {
    // Placed at once, so the fields never hold the raw text; Qt's textChanged for this edit
    // still follows with it, which nothing here listens to.
    if (text.contains(lineBreaks())) {
        placeLines(field, splitLines(text));
    } else if (states_[field] != LinkState::None) {
        showLinkState(field, LinkState::None);
    }
}

void MainView::placeLines(std::size_t first, const QStringList& lines) {
    const auto room = static_cast<qsizetype>(fields_.size() - first);
    // With no line at all, the field still loses its line breaks.
    const qsizetype placed = std::max<qsizetype>(1, std::min(lines.size(), room));
    for (qsizetype i = 0; i < placed; ++i) {
        const std::size_t field = first + static_cast<std::size_t>(i);
        // setText leaves the cursor at the text's end.
        fields_[field]->setText(i < lines.size() ? lines.at(i) : QString());
        showLinkState(field, LinkState::None);
    }
    const std::size_t last = first + static_cast<std::size_t>(placed) - 1;
    if (lines.size() > placed) {
        showLinkState(last, LinkState::NotPlaced, leftoverNote(lines.mid(placed)));
    }
    fields_[last]->setFocus(Qt::OtherFocusReason);
}

}  // namespace quillmarsh::ui
