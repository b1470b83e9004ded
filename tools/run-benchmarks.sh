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
# Then the rounds: every program runs once; the programs with a row whose figure lies
# within BENCH_NEAR (default 0.15, a fraction of the aim) of its aim run again, BENCH_ROUNDS
# rounds in all (default 3), one program after another in each round (a row whose aim is 0,
# a count, never counts as near). A row's figure is the
# median of its rounds and its range their lowest and highest; its state is "met" or
# "missed" only when every round says so, else "within noise".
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
near=${BENCH_NEAR:-0.15}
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
runs=("${programs[@]}")
for ((round = 1; round <= rounds; ++round)); do
    [ "${#runs[@]}" -eq 0 ] && break
    mkdir -p "$results/round$round"
    for p in "${runs[@]}"; do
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
    # The next round: the programs with a row near its aim in this one.
    next=()
    for p in "${runs[@]}"; do
        if grep '^verdict | ' "$results/round$round/$p.txt" | awk -F' [|] ' -v near="$near" '
            ($5 == "met" || $5 == "missed") {
                f = $3 + 0; a = $4; sub(/^<= /, "", a); a = a + 0
                d = f - a; if (d < 0) d = -d
                if (a > 0 && d <= near * a) found = 1 # an aim of 0 is a count, not a time
            }
            END { exit found ? 0 : 1 }'; then
            next+=("$p")
        fi
    done
    runs=("${next[@]}")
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
        done | awk -F'\t' -v p="$p" '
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
                if (st == "work differs" || st == "not run") bad[row] = st
                else if (st == "met") met[row]++
                else if (st == "missed") missed[row]++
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
    percent=$(awk -v n="$near" 'BEGIN { printf "%g", 100 * n }')
    echo "Run on $(nproc) cores in $(($(date +%s) - started)) s, up to $rounds rounds (a program runs again" \
         "while one of its rows lies within $percent % of its aim); figures are ours / peer (lower is better)" \
         "unless a unit is given, the median of the rounds; \"met\" means every round's figure is at most the" \
         "aim, \"missed\" that every round's is above it, \"within noise\" that the rounds fall on both sides."
} >"$table"
cat "$table"
exit "$failed"
