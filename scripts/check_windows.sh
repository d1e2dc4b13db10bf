#!/usr/bin/env bash
# Compiles the code that has Windows branches with the MinGW-w64 cross compiler,
# as a compile check only: nothing is linked or run. Not part of CI.
#
# Checked: every .cpp of support/, webdriver/ and webdriver/curl/,
# archive/results_file.cpp, app/termination.cpp and app/supervisor.cpp, except the POSIX ones of a
# per-platform pair (*_posix.cpp; the build takes *_windows.cpp instead).
# Skipped: sources that include a Qt header, since there is no Qt for MinGW
# here; today that is archive/record_text.cpp (<QChar>), and the script names
# any other it finds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
package=g++-mingw-w64-x86-64-posix
compiler=x86_64-w64-mingw32-g++-posix

bash "$root/scripts/setup.sh" "$package"

# Debian has no MinGW libcurl, but curl's headers are the same on every
# platform (curl/system.h tells by _WIN32); only they are needed to compile.
# nlohmann-json is header-only. Both are linked into a folder of their own:
# putting /usr/include itself on the path would bring in glibc's headers.
include_dir="$(mktemp -d)"
trap 'rm -rf "$include_dir"' EXIT
ln -s /usr/include/x86_64-linux-gnu/curl "$include_dir/curl"
mkdir "$include_dir/nlohmann"
ln -s /usr/include/nlohmann/* "$include_dir/nlohmann/"

flags=(
    -std=c++20 -c -o /dev/null
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror
    -I "$root" -isystem "$include_dir"
)

cd "$root"
sources=(support/*.cpp webdriver/*.cpp webdriver/curl/*.cpp archive/results_file.cpp
    app/termination.cpp app/supervisor.cpp)
failed=()
checked=0
for source in "${sources[@]}"; do
    if [[ $source == *_posix.cpp ]]; then
        continue
    fi
    if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$source"; then
        echo "check_windows: skipped $source (needs Qt)"
        continue
    fi
    if "$compiler" "${flags[@]}" "$source"; then
        checked=$((checked + 1))
    else
        failed+=("$source")
    fi
done
# Named here, so that a reader sees it was left out on purpose.
echo "check_windows: skipped archive/record_text.cpp (needs Qt)"

if ((${#failed[@]} > 0)); then
    echo "check_windows: ${#failed[@]} failed: ${failed[*]}" >&2
    exit 1
fi
echo "check_windows: $checked sources compile for Windows"
