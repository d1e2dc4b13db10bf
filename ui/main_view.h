#pragma once

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quillmarsh::ui {

// The one program-wide link list: refilled in place by MainView::getTweetList on every
// press, read by the batch. Main thread only.
std::vector<std::string>& tweetList();

// What became of the link in one field, as the window shows it. NotPlaced: a paste brought
// more lines than the fields below could take.
enum class LinkState {
    None,
    Waiting,
    Working,
    Archived,
    ArchivedWithoutEmbed,
    NotArchived,
    NotPlaced
};

// The link form: instructions, six link fields and the "Archive Links" button in one
// grey column. Each QLineEdit is its own text holder, so field and text never differ.
// The button's command, archiveLinks, is connected by whoever builds the window
// (connectArchiveLinks), since the batch it runs reads the form.
class MainView : public QFrame {
public:
    // How many link fields the form has.
    static constexpr std::size_t kFields = 6;

    explicit MainView(QWidget* parent, Qt::WindowFlags f = {});

    // Empties tweetList() in place, appends every non-empty field text unaltered in
    // field order, and returns that same list.
    std::vector<std::string>& getTweetList();

    // The field (0 to 5) of each text of the last getTweetList, in its order.
    const std::vector<std::size_t>& linkFields() const;

    // Shows `state` in field `field` (0 to 5): an icon at the field's end, `detail` in its
    // tooltip, and the state in words with the detail as the field's accessible description.
    // None clears all of it.
    void showLinkState(std::size_t field, LinkState state, const QString& detail = {});
    // The state field `field` shows now (for the batch's tests and the window's).
    LinkState linkState(std::size_t field) const;

    QLineEdit* tweet1 = nullptr;
    QLineEdit* tweet2 = nullptr;
    QLineEdit* tweet3 = nullptr;
    QLineEdit* tweet4 = nullptr;
    QLineEdit* tweet5 = nullptr;
    QLineEdit* tweet6 = nullptr;
    QLabel* labels = nullptr;
    QPushButton* button2 = nullptr;

private:
    // A user's edit drops the field's state; one that brings line breaks spreads its lines.
    void fieldEdited(std::size_t field, const QString& text);
    // Puts the lines into the fields from `first` on, one each, as far as the sixth.
    void placeLines(std::size_t first, const QStringList& lines);

    std::array<QLineEdit*, kFields> fields_{};
    std::array<QAction*, kFields> stateIcons_{};
    std::array<LinkState, kFields> states_{};
    std::vector<std::size_t> linkFields_;
};

}  // namespace quillmarsh::ui
