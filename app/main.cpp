#include "app/startup.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main() {
#ifdef _WIN32
    // The console beside the window shows the trace in UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    return quillmarsh::app::run();
}
