#pragma once

#include <QWidget>

namespace quillmarsh::bench {

// Ends the process right after the window's first paint has been flushed to the server.
void exitAtFirstPaint(QWidget& window);

}  // namespace quillmarsh::bench
