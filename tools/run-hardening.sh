#!/usr/bin/env bash
# The hardening runs, each in a clang tree of its own beside the normal build:
#   asan  build-asan: the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
#         then 40 000 inputs of the saved-state fuzzer from its seed corpus, with a fixed seed
#   tsan  build-tsan: the thread test under ThreadSanitizer
#   fuzz  build-asan: a long fuzz run of KESTRUNE_FUZZ_SECONDS (default 3600) at low priority,
#         growing the corpus in build-asan/tests/fuzz/state-corpus; KESTRUNE_FUZZ_JOBS above 1
#         runs that many fuzzing processes under one supervisor, which counts executions for all
# With no argument it runs asan and tsan, as CI does. Any sanitizer report fails the run.
# On a machine shared with other builds, KESTRUNE_BUILD_LOCK names a lock file that every
# configure and build step takes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tools/install-deps.sh --hardening

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CC=clang CXX=clang++
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/fuzz/ubsan-suppressions.txt"
jobs=$(nproc)

locked() {
    if [ -n "${KESTRUNE_BUILD_LOCK:-}" ]; then
        flock "$KESTRUNE_BUILD_LOCK" "$@"
    else
        "$@"
    fi
}

configure() { # tree, sanitizers, extra options...
    local tree=$1 sanitize=$2
    shift 2
    locked cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_UPDATE_URL=http://127.0.0.1:9 \
        -DKESTRUNE_SANITIZE="$sanitize" -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_BUILD_TOOLS=OFF "$@" >/dev/null
}

timed() { # label, command...
    local label=$1 start
    shift
    start=$(date +%s)
    "$@"
    echo "hardening: $label took $(( $(date +%s) - start )) s"
}

asan() {
    configure build-asan address,undefined -DKESTRUNE_BUILD_FUZZERS=ON
    timed "asan build" locked cmake --build build-asan --target kestrune_tests kestrune_state_fuzzer -j"$jobs"
    timed "asan unit tests and fuzz run" \
        ctest --test-dir build-asan -L 'unit|fuzz' --output-on-failure --timeout 900 -j"$jobs"
}

tsan() {
    configure build-tsan thread
    timed "tsan build" locked cmake --build build-tsan --target kestrune_thread_tests -j"$jobs"
    timed "tsan thread test" ctest --test-dir build-tsan -L threads --output-on-failure --timeout 900
}

fuzz() {
    configure build-asan address,undefined -DKESTRUNE_BUILD_FUZZERS=ON
    locked cmake --build build-asan --target kestrune_state_fuzzer -j"$jobs"
    local corpus=build-asan/tests/fuzz/state-corpus
    mkdir -p "$corpus"
    local parallel=()
    if ! [[ "${KESTRUNE_FUZZ_JOBS:-1}" =~ ^[1-9][0-9]*$ ]]; then
        echo "KESTRUNE_FUZZ_JOBS must be a whole number of processes, not '$KESTRUNE_FUZZ_JOBS'" >&2
        exit 2
    fi
    if [ "${KESTRUNE_FUZZ_JOBS:-1}" -gt 1 ]; then
        parallel=(-fork="$KESTRUNE_FUZZ_JOBS" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
    fi
    nice -n 10 build-asan/tests/fuzz/kestrune_state_fuzzer "${parallel[@]}" -max_total_time="${KESTRUNE_FUZZ_SECONDS:-3600}" \
        -max_len=8192 -timeout=10 -print_final_stats=1 -artifact_prefix=build-asan/tests/fuzz/ \
        "$corpus" tests/fuzz/corpus/state
}

if [ $# -eq 0 ]; then
    set -- asan tsan
fi
for run in "$@"; do
    case "$run" in
        asan | tsan | fuzz) "$run" ;;
        *) echo "usage: $0 [asan] [tsan] [fuzz]" >&2; exit 2 ;;
    esac
done
