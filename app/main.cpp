// The program as the user starts it: it starts the window's program below itself and stays
// behind as its supervisor (Linux; on Windows window_main_windows.cpp is the program itself).
#include "app/process_setup.h"
#include "app/supervisor.h"
#include "app/window_program.h"

int main() {
    using namespace quillmarsh::app;
    setUpProcess();
    return runSupervised([] { return execWindowProgram(windowProgramPath()); });
}
