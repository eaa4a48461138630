#!/usr/bin/env bash
# Parsing benchmark of the usage pages: builds bench_usage_parse and parses each page kind
# (login reply, daily page, monthly page) at 30 kB and at 1 MB, one process per case, and
# prints a Markdown table: time per parse, time per character, and memory. Figures, not a
# test: the time per character should stay about the same from 30 kB to 1 MB (linear parsing).
#
# Usage: bash bench/usage_parse.sh
# Tunables (environment):
#   BENCH_BUILD_DIR   build tree (default build-bench, configured Release when new)
#   BENCH_SIZES       page lengths in characters (default "30000 1000000")
#   BENCH_SECONDS     how long each case keeps parsing (default 2)
#   BENCH_NO_BUILD=1  use the program as it is
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BENCH_BUILD_DIR:-$REPO/build-bench}
SIZES=${BENCH_SIZES:-"30000 1000000"}
SECONDS_PER_CASE=${BENCH_SECONDS:-2}
case "${1:-}" in
"") ;;
*)
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac

if [ -z "${BENCH_NO_BUILD:-}" ]; then
    log=$(mktemp)
    if ! { [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release; } \
        >"$log" 2>&1 || ! cmake --build "$BUILD_DIR" -j2 --target bench_usage_parse >>"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    rm -f "$log"
fi
BIN=$BUILD_DIR/bin/bench_usage_parse
TIME=/usr/bin/time
[ -x "$TIME" ] || TIME=""

echo "Produced by \`bash bench/usage_parse.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; build type" \
    "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt"); each case parses for ${SECONDS_PER_CASE} s."
echo
echo "| page | characters | parses | µs per parse | ns per character | peak during a parse, above the page (kB) | process peak RSS (kB) | result | rows captured |"
echo "|---|---|---|---|---|---|---|---|---|"
for kind in unrated daily monthly; do
    for size in $SIZES; do
        out=$(mktemp)
        if [ -n "$TIME" ]; then
            "$TIME" -v -o "$out" "$BIN" "$kind" "$size" "$SECONDS_PER_CASE" >"$out.line"
            rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$out")
        else
            "$BIN" "$kind" "$size" "$SECONDS_PER_CASE" >"$out.line"
            rss="n/a"
        fi
        read -r k chars parses us ns extra result rows <"$out.line"
        echo "| $k | $chars | $parses | $us | $ns | $extra | $rss | $result | $rows |"
        rm -f "$out" "$out.line"
    done
done
