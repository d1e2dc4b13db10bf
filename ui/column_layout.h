#pragma once

#include <QLayout>
#include <QList>

namespace quillmarsh::ui {

// One column from the top down: every item at the size it asks for, centred across the
// width, gaps as given. When the space is short nothing is squeezed or moved aside: what
// does not fit lies beyond the parent's edges, and the parent clips it.
class ColumnLayout : public QLayout {
public:
    explicit ColumnLayout(QWidget* parent);
    ~ColumnLayout() override;

    ColumnLayout(const ColumnLayout&) = delete;
    ColumnLayout& operator=(const ColumnLayout&) = delete;

    // A fixed gap of `pixels` below whatever came before.
    void addSpacing(int pixels);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    // Nothing: the column may be cut, never pressed.
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> items_;
};

}  // namespace quillmarsh::ui
