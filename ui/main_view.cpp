#include "ui/main_view.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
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
    for (const QLineEdit* field : fields_) {
        const QString text = field->text();
        if (!text.isEmpty()) {
            list.push_back(text.toStdString());
        }
    }
    return list;
}

}  // namespace quillmarsh::ui
