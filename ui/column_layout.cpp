/*
 * Stacks items from the top down, each at its own asked size and centred across the width, even
 * when that reaches past the parent's edges. sizeHint() and setGeometry() measure through the same
 * helper and skip the same items, so the hinted height is the height the column really takes.
 */
#include "ui/column_layout.h"

#include <QSpacerItem>
#include <QWidget>
#include <algorithm>

namespace quillmarsh::ui {

namespace {

// What the item asks for, within the limits it sets itself.
QSize askedSize(const QLayoutItem* item) {
    // The maximum is applied last and so wins: a hint of 100 with a minimum of 120 and a maximum
    // of 110 gives 110.
    return item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
}

}  // namespace

ColumnLayout::ColumnLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

ColumnLayout::~ColumnLayout() {
    // The layout owns its items; takeAt() returns null once the list is empty, which ends the
    // loop. Deleting a widget's item leaves the widget alone.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void ColumnLayout::addSpacing(int pixels) {
    addItem(new QSpacerItem(0, pixels, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

void ColumnLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* ColumnLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* ColumnLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

int ColumnLayout::count() const {
    return static_cast<int>(items_.size());
}

QSize ColumnLayout::sizeHint() const {
    QSize total(0, 0);
    for (QLayoutItem* item : items_) {
        // Hidden widgets take no room. Spacers also report themselves empty, so they are told
        // apart here, or the gaps would vanish.
        if (item->isEmpty() && item->spacerItem() == nullptr) continue;
        const QSize size = askedSize(item);
        total.setWidth(std::max(total.width(), size.width()));
        total.setHeight(total.height() + size.height());
    }
    const QMargins margins = contentsMargins();
    return total.grownBy(margins);
}

QSize ColumnLayout::minimumSize() const {
    return {0, 0};
}

Qt::Orientations ColumnLayout::expandingDirections() const {
    return {};
}

void ColumnLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.top();
    for (QLayoutItem* item : items_) {
        if (item->isEmpty() && item->spacerItem() == nullptr) continue;
        const QSize size = askedSize(item);
        // Halved toward zero, so a wide item overhangs both sides alike.
        const int x = area.left() + (area.width() - size.width()) / 2;
        // In an area 100 wide starting at 0, an item 140 wide gets x = (100 - 140) / 2 = -20 and
        // sticks out 20 pixels on each side.
        const QRect place(QPoint(x, y), size);
        // Not through QWidgetItem::setGeometry, which pulls an overhanging widget back to x = 0
        // and cuts its width.
        if (QWidget* widget = item->widget()) {
            widget->setGeometry(place);
        } else {
            item->setGeometry(place);
        }
        y += size.height();
    }
}

}  // namespace quillmarsh::ui
