#!/usr/bin/env bash
# Builds the Release benchmark tree (build/bench, no sanitizers), tests the benchmarks'
# checks, runs every bench_* program one after another so that no two disturb each other,
# and gathers their verdict lines into a Markdown table:
#
#   | program | row | figure | range | aim | state | check |
#
# written to build/bench/benchmarks.md and printed. Each program's whole output is kept in
# build/bench/results/round<N>/<program>.txt.
#
#   tools/run-benchmarks.sh [jobs] [program regex]
#
# jobs: parallel build jobs (default: nproc); program regex: only the programs whose name
# matches (default: all).
#
# First the empty-loop pass: every program runs twice on a short setting
# (--benchmark_min_time=$BENCH_EMPTY_MIN_TIME, default 0.01 s), once with ZEL_BENCH_EMPTY=ours
# and once with ZEL_BENCH_EMPTY=peer, which leave that side's timed work out; every row must
# then read "work differs" (a row of our side alone, "ours alone" without the peer's). A row that reads anything else has a check that does not look at
# what the timed iterations produced: the run stops there, lists those rows (also in
# build/bench/benchmarks.md; outputs in build/bench/results/empty-<side>/) and takes no
# figure.
#
# Then the rounds: every program runs BENCH_ROUNDS times (default 3), one program after
# another in each round, so that a slow spell of the machine falls on one round of several
# programs rather than on every round of one. A row's figure is the median of its rounds
# and its range their lowest and highest. Its state is "met" only when every round is below
# the aim by more than BENCH_MARGIN (default 0.1, a fraction of the aim), "missed" only when
# every round is above it by more than that, else "within noise": on this kind of machine a
# program's rounds differ by 10-30 %, so a row whose rounds come that close to its aim
# reads one way in one run and the other way in the next. A count (allocations, bits,
# thinks, KiB) is exact and has no margin.
#
# BENCH_TIMEOUT (seconds, default 240) bounds each program run. Exits non-zero when the
# build fails, a row's check misses an empty loop, a program fails or times out, a program
# prints no verdict, or a row reads "work differs" or "not run" in any round. A row that
# reads "missed" or "within noise" is a figure to mend or to measure again, not a failure
# of the run.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
only=${2:-.}
build="$root/build/bench"
timeout_s=${BENCH_TIMEOUT:-240}
rounds=${BENCH_ROUNDS:-3}
margin=${BENCH_MARGIN:-0.1}
empty_min_time=${BENCH_EMPTY_MIN_TIME:-0.01}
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
cmake --build "$build" -j "$jobs" --target "${programs[@]}" ||
    { echo "run-benchmarks: the build failed" >&2; exit 1; }

# run <program> <output file> [arguments...]: the program from the source folder, bounded;
# its exit status in $rc.
run() {
    local p=$1 out=$2
    shift 2
    (cd "$root" && timeout --kill-after=10 "$timeout_s" "$build/bench/$p" "$@") >"$out" 2>"${out%.txt}.err"
    rc=$?
}

# The state column of a program's verdict lines, one a line.
states() { grep '^verdict | ' "$1" | awk -F' [|] ' '{print $5}'; }

started=$(date +%s)
rm -rf "$results"

# ---- the empty-loop pass ----
misses="$build/empty-misses.md"
: >"$misses"
for side in ours peer; do
    mkdir -p "$results/empty-$side"
    for p in "${programs[@]}"; do
        out="$results/empty-$side/$p.txt"
        ZEL_BENCH_EMPTY=$side run "$p" "$out" --benchmark_min_time="$empty_min_time"
        echo "run-benchmarks: $p with $side timed work left out: exit $rc" >&2
        if ! grep -q '^verdict | ' "$out"; then
            echo "| $p | $side | (program) | exit status $rc, no verdict | see results/empty-$side/$p.err |" >>"$misses"
            continue
        fi
        # "verdict | row | figure | aim | state | check" -> "| program | side | row | state | check |"
        # A row of our side alone has no peer's work to leave out: "ours alone" then.
        grep '^verdict | ' "$out" | awk -F' [|] ' -v p="$p" -v side="$side" \
            '$5 != "work differs" && !(side == "peer" && $5 == "ours alone") {
                printf "| %s | %s | %s | %s | %s |\n", p, side, $2, $5, $6 }' >>"$misses"
    done
done
if [ -s "$misses" ]; then
    {
        echo "Rows whose check holds, or that did not run, with one side's timed work left out"
        echo "(ZEL_BENCH_EMPTY): their checks must compare what the timed iterations produced."
        echo "No figures were taken."
        echo ""
        echo "| program | side left out | row | state | check |"
        echo "|---|---|---|---|---|"
        cat "$misses"
    } >"$table"
    cat "$table"
    echo "run-benchmarks: $(wc -l <"$misses") rows miss an empty timed loop; no figures taken" >&2
    exit 1
fi
echo "run-benchmarks: every row's check caught both empty loops" >&2

# ---- the rounds ----
failed=0
declare -A program_failed=()
for ((round = 1; round <= rounds; ++round)); do
    mkdir -p "$results/round$round"
    for p in "${programs[@]}"; do
        out="$results/round$round/$p.txt"
        t0=$(date +%s)
        run "$p" "$out"
        echo "run-benchmarks: round $round: $p exit $rc in $(($(date +%s) - t0)) s" >&2
        bad=0
        states "$out" | grep -qE '^(work differs|not run)$' && bad=1
        [ "$bad" -eq 1 ] && failed=1
        # A program exits with 1 after such a row: its own line says enough then.
        if ! grep -q '^verdict | ' "$out" || { [ "$rc" -ne 0 ] && ! { [ "$rc" -eq 1 ] && [ "$bad" -eq 1 ]; }; }; then
            failed=1
            if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
                program_failed[$p]="timed out after $timeout_s s in round $round"
            elif [ "$rc" -ne 0 ]; then
                program_failed[$p]="exit status $rc in round $round"
            else
                program_failed[$p]="no verdict printed in round $round"
            fi
        fi
    done
done

# ---- the table ----
{
    echo "| program | row | figure | range | aim | state | check |"
    echo "|---|---|---|---|---|---|---|"
    for p in "${programs[@]}"; do
        for f in "$results"/round*/"$p.txt"; do
            [ -f "$f" ] || continue
            r=${f%/*}; r=${r##*/round}
            grep '^verdict | ' "$f" | awk -F' [|] ' -v r="$r" '{ print r "\t" $2 "\t" $3 "\t" $4 "\t" $5 "\t" $6 }'
        done | awk -F'\t' -v p="$p" -v margin="$margin" '
            function fmt(v, unit) {
                if (unit == "x") return v >= 0.1 ? sprintf("%.2fx", v) : sprintf("%.2gx", v)
                return sprintf("%.3g%s", v, unit)
            }
            {
                row = $2
                if (!(row in n)) { order[++rows] = row; n[row] = 0 }
                k = ++n[row]
                if ($3 != "-") {
                    v = $3 + 0; unit = $3; sub(/^[-+0-9.eE]+/, "", unit)
                    nv[row]++; val[row, nv[row]] = v; units[row] = unit
                }
                aim[row] = $4; check[row] = $6
                st = $5
                # The margin is for measured times and their ratios; a count is exact.
                a = $4; sub(/^<= /, "", a); u = a; sub(/^[-+0-9.eE]+ ?/, "", u); a = a + 0
                mg = (u == "x" || u ~ /^(s|ms|us|ns)(\/|$)/) ? margin : 0
                if (st == "work differs" || st == "not run") bad[row] = st
                else if (st == "met" && v <= a * (1 - mg)) met[row]++
                else if (st == "missed" && v > a * (1 + mg)) missed[row]++
            }
            END {
                for (i = 1; i <= rows; ++i) {
                    row = order[i]; m = nv[row]
                    for (a = 2; a <= m; ++a) { # insertion sort of the few rounds
                        x = val[row, a]
                        for (b = a - 1; b >= 1 && val[row, b] > x; --b) val[row, b + 1] = val[row, b]
                        val[row, b + 1] = x
                    }
                    if (m == 0) { figure = "-"; range = "-" }
                    else {
                        med = m % 2 ? val[row, (m + 1) / 2] : (val[row, m / 2] + val[row, m / 2 + 1]) / 2
                        figure = fmt(med, units[row])
                        range = m == 1 ? "1 run" : fmt(val[row, 1], units[row]) " - " fmt(val[row, m], units[row]) " (" m " runs)"
                    }
                    if (row in bad) state = bad[row]
                    else if (met[row] == n[row]) state = "met"
                    else if (missed[row] == n[row]) state = "missed"
                    else state = "within noise"
                    printf "| %s | %s | %s | %s | %s | %s | %s |\n", p, row, figure, range, aim[row], state, check[row]
                }
            }'
        if [ -n "${program_failed[$p]:-}" ]; then
            echo "| $p | (program) | - | - | - | not run | ${program_failed[$p]}; see results/round*/$p.err |"
        fi
    done
    echo ""
    echo "Run on $(nproc) cores in $(($(date +%s) - started)) s, $rounds rounds; figures are ours / peer" \
         "(lower is better) unless a unit is given, the median of the rounds; \"met\" means every round's" \
         "figure is below the aim by more than $(awk -v m="$margin" 'BEGIN { printf "%g", 100 * m }') % of it," \
         "\"missed\" that every round's is above it by more than that, \"within noise\" that a round came" \
         "closer or the rounds fall on both sides (a count has no margin)."
} >"$table"
cat "$table"
exit "$failed"
