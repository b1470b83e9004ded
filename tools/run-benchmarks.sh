#!/usr/bin/env bash
# Builds the Release benchmark tree (build/bench, no sanitizers), runs every bench_*
# program with its own default settings, one after another so that no two disturb each
# other, and gathers their verdict lines into a Markdown table:
#
#   | program | row | figure | aim | state | check |
#
# written to build/bench/benchmarks.md and printed. Each program's whole output is kept in
# build/bench/results/<program>.txt.
#
#   tools/run-benchmarks.sh [jobs] [program regex]
#
# jobs: parallel build jobs (default: nproc); program regex: only the programs whose name
# matches (default: all). BENCH_TIMEOUT (seconds, default 240) bounds each program.
# Exits non-zero when the build fails, a program fails or times out, a program prints no
# verdict, or a row reads "work differs" or "not run". A row that reads "missed" is a
# figure to mend, not a failure of the run.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
only=${2:-.}
build="$root/build/bench"
timeout_s=${BENCH_TIMEOUT:-240}
results="$build/results"
table="$build/benchmarks.md"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKMOR_BENCH=ON -DBRAKMOR_TESTS=OFF >/dev/null ||
    { echo "run-benchmarks: configuring $build failed" >&2; exit 1; }
mapfile -t programs < <(ninja -C "$build" -t targets all | sed -n 's|^bench/\(bench_[a-z0-9_]*\): .*|\1|p' |
                        sort -u | grep -E -- "$only")
if [ "${#programs[@]}" -eq 0 ]; then
    echo "run-benchmarks: no benchmark program matches '$only'" >&2
    exit 1
fi
targets=()
for p in "${programs[@]}"; do targets+=("$p"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" ||
    { echo "run-benchmarks: the build failed" >&2; exit 1; }

mkdir -p "$results"
failed=0
started=$(date +%s)
{
    echo "| program | row | figure | aim | state | check |"
    echo "|---|---|---|---|---|---|"
} >"$table"
for p in "${programs[@]}"; do
    out="$results/$p.txt"
    t0=$(date +%s)
    (cd "$root" && timeout --kill-after=10 "$timeout_s" "$build/bench/$p") >"$out" 2>"$results/$p.err"
    rc=$?
    t1=$(date +%s)
    echo "run-benchmarks: $p exit $rc in $((t1 - t0)) s" >&2
    rows=$(grep -c '^verdict | ' "$out")
    # "verdict | row | figure | aim | state | check" -> "| program | row | figure | aim | state | check |"
    grep '^verdict | ' "$out" | sed "s/^verdict | \(.*\)$/| $p | \1 |/" >>"$table"
    bad=0
    if grep '^verdict | ' "$out" | awk -F' [|] ' '{print $5}' | grep -qE '^(work differs|not run)$'; then
        bad=1
        failed=1
    fi
    # A program exits with 1 after such a row: its own line says enough then.
    if [ "$rows" -eq 0 ] || { [ "$rc" -ne 0 ] && ! { [ "$rc" -eq 1 ] && [ "$bad" -eq 1 ]; }; }; then
        failed=1
        if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
            state="timed out after $timeout_s s"
        elif [ "$rc" -ne 0 ]; then
            state="exit status $rc"
        else
            state="no verdict printed"
        fi
        echo "| $p | (program) | - | - | not run | $state; see results/$p.err |" >>"$table"
    fi
done
echo "" >>"$table"
echo "Run on $(nproc) cores in $(( $(date +%s) - started )) s; figures are ours / peer (lower is better)" \
     "unless a unit is given; \"met\" means the figure is at most the aim." >>"$table"
cat "$table"
exit "$failed"
