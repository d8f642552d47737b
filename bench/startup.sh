#!/usr/bin/env bash
# Start-up, memory and system calls of the program, each on a pseudo-terminal
# of 80x25: exec to the complete title frame against a static C program that
# writes the same frame (pair by pair, median and spread), the same with a
# form pack at start (read whole, then from its checked copy) against the
# built-in forms, peak RSS, the
# unshared memory of each of 200 sessions at once, the CPU of 200 sessions at
# "Kick a Key" against a floor program's, the system calls up to the
# title frame, the system calls per animation frame (the terminal silent,
# then answering where its cursor is), and the idle CPU of one and of 100
# sessions against as many floor programs run at the same time. Needs the benchmarks built
# (-DAPPGEN_BENCH=ON), a C compiler with a static C library, and strace.
#   bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-101}
program=$(realpath "$build/appgen")
tools=$build/bench
for tool in cc strace; do
  command -v "$tool" >/dev/null || { echo "startup: needs $tool" >&2; exit 1; }
done
for tool in appgen_bench_startup appgen_bench_idle; do
  [ -x "$tools/$tool" ] || { echo "startup: build $tools/$tool first" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-startup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

"$tools/appgen_bench_startup" frame "$tmp/title_floor.c" "$program"
cc -O2 -static -o "$tmp/title_floor" "$tmp/title_floor.c"
"$tools/appgen_bench_startup" time "$runs" "$program" --vs "$tmp/title_floor"
# A group's form pack at start (the built-in pack written out, so the title
# frame is the same) against the built-in program, pair by pair: first read
# and checked whole (no checked copy), then from the checked copy that
# --check-forms writes, as a sysop runs it.
"$program" --write-forms "$tmp/pack" >/dev/null
echo "with --forms, the pack read whole (no checked copy), against the built-in forms:"
"$tools/appgen_bench_startup" time "$runs" "$program" --forms "$tmp/pack" --vs "$program"
"$program" --check-forms "$tmp/pack" >/dev/null
echo "with --forms and the pack's checked copy (--check-forms), against the built-in forms (goal: ratio <= 1.10):"
"$tools/appgen_bench_startup" time "$runs" "$program" --forms "$tmp/pack" --vs "$program"
"$tools/appgen_bench_startup" crowd 200 "$program"
# 200 at "Kick a Key" against 200 floor programs writing a frame of the same
# size (23 bytes in 256 colours) every 30 ms; three runs.
for run in 1 2 3; do
  "$tools/appgen_bench_startup" kick 200 "$program" --vs "$tools/appgen_bench_floor" tick 30 23
done

# Side by side: the program and the floor at the same time, so that the
# machine's busy moments fall on both; eight windows of 3 s.
for n in 1 100; do
  "$tools/appgen_bench_idle" "$n" title 8 3 "$program" --vs "$tools/appgen_bench_floor" tick 50 3
  "$tools/appgen_bench_idle" "$n" kick 8 3 "$program" --vs "$tools/appgen_bench_floor" tick 30 23
done

# The calls from exec to the title frame's write (the first of 500 bytes or
# more), that one included.
count_calls() {
  "$tools/appgen_bench_startup" time 1 "$(command -v strace)" -o "$tmp/trace" "$1" >/dev/null
  grep -n -m1 -E '^write\(.*\) = ([5-9][0-9]{2}|[0-9]{4,})$' "$tmp/trace" | cut -d: -f1
}
echo "system calls from exec to the title frame: $(count_calls "$program") (the static C program: $(count_calls "$tmp/title_floor"))"

"$tools/appgen_bench_frames" --seconds 3 "$program"
"$tools/appgen_bench_frames" --seconds 3 --answer "$program"
