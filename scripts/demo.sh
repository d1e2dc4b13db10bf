#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Quillmarsh against the test fixture site on
# 127.0.0.1 instead of Twitter and archive.today: no network needed. A stand-in geckodriver
# drives headless Chromium, or, given "firefox", the real geckodriver (scripts/geckodriver.sh)
# drives a headless Firefox whose proxy is the fixture site. Records go to
# run-demo/tweetsSaved.txt.
# Usage: demo.sh [chromium|firefox]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
browser=${1:-chromium}
case $browser in
    chromium | firefox) ;;
    *)
        echo "usage: demo.sh [chromium|firefox]" >&2
        exit 2
        ;;
esac

bash scripts/setup.sh
bash scripts/setup.sh chromium chromium-driver python3
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quillmarsh

work=$(mktemp -d)
fixture_pid=
cleanup() {
    if [[ -n $fixture_pid ]]; then kill "$fixture_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

python3 tests/fixture/fixture_server.py tests/archive/site >"$work/fixture.out" &
fixture_pid=$!
for _ in $(seq 100); do
    [[ -s $work/fixture.out ]] && break
    sleep 0.1
done
port=$(head -n 1 "$work/fixture.out")
if [[ -z $port ]]; then
    echo "demo: the fixture site did not start" >&2
    exit 1
fi

mkdir -p "$work/bin" run-demo
if [[ $browser == firefox ]]; then
    ln -s "$(bash scripts/geckodriver.sh)" "$work/bin/geckodriver"
    ln -s "$root/tests/fixture/firefox_via_fixture.sh" "$work/bin/firefox"
else
    ln -s "$root/tests/e2e/geckodriver_standin.py" "$work/bin/geckodriver"
fi
cp build/release/quillmarsh.jpg run-demo/quillmarsh.jpg

cat <<'LINKS'
Paste any of these into the fields (each may stand more than once):
  http://tweets.test/jack/status/20        archived, embed code printed
  http://tweets.test/noauthor/status/1     archived, embed code missing: notice recorded
  http://tweets.test/nowindow/status/1     archived, embed page never opens: notice recorded
LINKS

cd run-demo
PATH="$work/bin:$PATH" \
    QUILLMARSH_STANDIN_PORT="$port" \
    QUILLMARSH_STANDIN_HOSTS=archive.today,tweets.test \
    "$root/build/release/bin/quillmarsh"
