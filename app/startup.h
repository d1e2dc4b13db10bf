#pragma once

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>

#include "app/banner.h"
#include "ui/main_view.h"

namespace quillmarsh::app {

// The main window's interior, in pixels.
inline constexpr int kWindowWidth = 600;
inline constexpr int kWindowHeight = 400;

// "600x400+x+y" for the window centred on a ws x hs screen; the halves are dropped toward
// zero, so a narrow screen gives "+-50".
std::string geometryText(int ws, int hs);

// Sizes the window's interior and puts its outer top-left corner where a geometry text says.
void applyGeometry(QWidget& window, const std::string& geometry);

// What start-up builds and holds for the whole run. img is declared before root, so the
// picture outlives the label that shows it.
struct MainWindow {
    QImage img;
    std::unique_ptr<QWidget> root;
    QLabel* panel = nullptr;
    ui::MainView* view = nullptr;
};

// The program's icon, the one built into it: the menu's own drawing.
QIcon programIcon();

// Builds the main window, not yet shown: banner along the bottom, the link form above it,
// title, centred geometry. Throws BannerError before any form exists.
MainWindow buildMainWindow(const std::string& bannerPath = "quillmarsh.jpg");

// The program: builds the window, shows it and runs the event loop until it is closed.
int run();

}  // namespace quillmarsh::app
