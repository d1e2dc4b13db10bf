# The Windows lane: cross-compiles with the toolchain of mingw-w64-toolchain.cmake and runs
# what it builds under Wine, so that ctest works as on Linux.
#
# QUILLMARSH_MINGW_DEPS: the folder where scripts/windows_deps.sh put the
# MinGW builds of GoogleTest and nlohmann-json.
# QUILLMARSH_MINGW_QT: the static MinGW Qt of scripts/windows_qt.sh; when not
# given, the one it keeps in its cache. Its tools (moc, uic, rcc) are Debian's
# Qt of the same version.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)

# Linux's own headers and libraries are never picked up: only the target's folders are searched.
if(QUILLMARSH_MINGW_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLMARSH_MINGW_DEPS})
endif()
if(NOT QUILLMARSH_MINGW_QT)
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows_qt.sh --print-path
    OUTPUT_VARIABLE QUILLMARSH_MINGW_QT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(QUILLMARSH_MINGW_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLMARSH_MINGW_QT})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# A static runtime: a missing DLL would otherwise end a program under Wine
# with exit code 53 and no message.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Every test binary runs through Wine, in a prefix of the build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
