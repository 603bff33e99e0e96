#!/usr/bin/env bash
# Builds the libFuzzer harnesses (tests/fuzz, clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs each for SECONDS (default 60) from its seed
# corpus. Inputs found on the way are kept under build-fuzz/corpus/, never in the tree. A crash or
# a broken property leaves its input in build-fuzz/crashes/ and makes the script exit non-zero.
# Usage: fuzz.sh [SECONDS] [HARNESS]...   (harnesses: tests/fuzz/*Fuzzer.cpp; default all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=fuzz.sh
build="$root/build-fuzz"

usage() {
    sed -n '2,6p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

seconds=60
harnesses=()
for arg in "$@"; do
    case "$arg" in
        -h|--help) usage 0 ;;
        *[!0-9]*) harnesses+=("$arg") ;;
        *) seconds=$arg ;;
    esac
done
[ "$seconds" -gt 0 ] || { echo "$name: SECONDS must be at least 1" >&2; exit 2; }
if [ ${#harnesses[@]} -eq 0 ]; then
    for source in "$root"/tests/fuzz/*Fuzzer.cpp; do
        harnesses+=("$(basename "$source" .cpp)")
    done
fi
for harness in "${harnesses[@]}"; do
    [ -f "$root/tests/fuzz/$harness.cpp" ] || { echo "$name: no harness $harness" >&2; usage; }
done

"$here/install-deps.sh" build fuzz

echo "$name: building $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORNIK_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target fuzzers >/dev/null

export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

mkdir -p "$build/crashes"
status=0
for harness in "${harnesses[@]}"; do
    corpus="$build/corpus/$harness"
    mkdir -p "$corpus"
    options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/crashes/$harness-")
    dict="$root/tests/fuzz/$harness.dict"
    [ -f "$dict" ] && options+=(-dict="$dict")
    log="$build/$harness.log"
    echo "$name: $harness for ${seconds}s" >&2
    # New inputs go to the first directory; the seeds in the tree are only read.
    if "$build/tests/fuzz/$harness" "${options[@]}" "$corpus" "$root/tests/fuzz/corpus/$harness" \
        >"$log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
        echo "$name: $harness: ${runs:-?} runs, nothing found" >&2
    else
        status=1
        echo "$name: $harness FAILED, see $log; reproduce with" >&2
        echo "    $build/tests/fuzz/$harness $build/crashes/$harness-*" >&2
        grep -E '^(property broken|==[0-9]+==ERROR|SUMMARY)' "$log" >&2 || tail -n 20 "$log" >&2
    fi
done
exit $status
