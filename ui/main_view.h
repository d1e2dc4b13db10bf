#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <string>
#include <vector>

namespace quillmarsh::ui {

// The one program-wide link list: refilled in place by MainView::getTweetList on every
// press, read by the batch. Main thread only.
std::vector<std::string>& tweetList();

// The link form: instructions, six link fields and the "Archive Links" button in one
// grey column. Each QLineEdit is its own text holder, so field and text never differ.
// The button's command, archiveLinks, is connected by whoever builds the window
// (connectArchiveLinks), since the batch it runs reads the form.
class MainView : public QFrame {
public:
    explicit MainView(QWidget* parent, Qt::WindowFlags f = {});

    // Empties tweetList() in place, appends every non-empty field text unaltered in
    // field order, and returns that same list.
    std::vector<std::string>& getTweetList();

    QLineEdit* tweet1 = nullptr;
    QLineEdit* tweet2 = nullptr;
    QLineEdit* tweet3 = nullptr;
    QLineEdit* tweet4 = nullptr;
    QLineEdit* tweet5 = nullptr;
    QLineEdit* tweet6 = nullptr;
    QLabel* labels = nullptr;
    QPushButton* button2 = nullptr;

private:
    std::array<QLineEdit*, 6> fields_{};
};

}  // namespace quillmarsh::ui
