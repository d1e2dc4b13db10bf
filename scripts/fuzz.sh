#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) and runs each one in turn,
# one process at a time, for a bounded time on its seeds in fuzz/corpus/<name>. Fails
# when any target reports a crash, a leak, a sanitizer finding or a broken property;
# the input that did it is left in build/fuzz/findings/.
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_TARGETS  names to run (default: every folder under fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
bash scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
mkdir -p "$build/findings"
if [[ -n ${FUZZ_TARGETS:-} ]]; then
    read -ra targets <<<"$FUZZ_TARGETS"
else
    targets=()
    for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
summary=()
for name in "${targets[@]}"; do
    # New inputs go to the build tree; the checked-in seeds are only read.
    found=$build/corpus/$name
    log=$build/$name.log
    mkdir -p "$found"
    status=0
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
        "$found" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    coverage=$(sed -n 's/^#[0-9]*.*DONE *cov: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    summary+=("$(printf '%-10s %10s runs in %s s, coverage %s, exit %s' "$name" "${runs:-?}" \
        "$seconds" "${coverage:-?}" "$status")")
    if ((status != 0)); then
        failed+=("$name")
        echo "fuzz: $name failed; the end of its log ($log):" >&2
        tail -n 40 "$log" >&2
    fi
done

printf 'fuzz: %s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
    echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
    exit 1
fi
