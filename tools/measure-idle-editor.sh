#!/usr/bin/env bash
# What an open editor costs while nothing moves: starts the built Standalone on a private Xvfb
# with settings of its own (so no audio device from an earlier session is opened), waits for it
# to settle, then prints each thread's share of one core over a span, from the kernel's
# per-thread run time (/proc/<pid>/task/<tid>/schedstat, nanoseconds). The message thread is the
# process's first thread, marked with *. An audio thread in the list means the Standalone found
# a sound card and is processing; the figures are then not those of an idle window.
#
#   tools/measure-idle-editor.sh [standalone] [settle seconds] [span seconds]
#
# Run it on a quiet machine; on a shared one take the build lock around it.
set -euo pipefail
cd "$(dirname "$0")/.."

exe=${1:-build/Kestrune_artefacts/Release/Standalone/Kestrune}
settle=${2:-5}
span=${3:-10}
[ -x "$exe" ] || { echo "no Standalone at $exe; build first" >&2; exit 1; }

home=$(mktemp -d)
fds=$(mktemp -u)
mkfifo "$fds"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$fds" >/dev/null 2>&1 &
xvfb=$!
read -r display <"$fds"
rm -f "$fds"

HOME="$home" DISPLAY=":$display" "$exe" >/dev/null 2>&1 &
pid=$!
cleanup() {
    kill "$pid" "$xvfb" 2>/dev/null || true
    wait "$pid" "$xvfb" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

sleep "$settle"
declare -A before
for task in /proc/"$pid"/task/*; do
    before[${task##*/}]=$(cut -d' ' -f1 "$task/schedstat")
done
start=$(date +%s%N)
sleep "$span"
end=$(date +%s%N)

echo "thread share of one core over $(((end - start) / 1000000)) ms, editor open and idle"
for task in /proc/"$pid"/task/*; do
    tid=${task##*/}
    ran=$(($(cut -d' ' -f1 "$task/schedstat") - ${before[$tid]:-0}))
    mark=" "
    [ "$tid" = "$pid" ] && mark="*"
    awk -v ran="$ran" -v wall="$((end - start))" -v mark="$mark" -v tid="$tid" -v name="$(cat "$task/comm")" \
        'BEGIN { printf "%s %-8s %-16s %6.2f %%\n", mark, tid, name, 100 * ran / wall }'
done
