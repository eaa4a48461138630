#!/usr/bin/env bash
# One whole usage update against the test usage meter, as a user runs it:
# `brondel-cli usage` (login, daily page, monthly page over HTTPS, the pages parsed,
# Stats.txt written) under /usr/bin/time, a few times, once with velkor-sim's built-in
# pages and once with 1 MB daily and monthly pages. Prints a Markdown table of the
# wall time and the peak resident memory of each run. Figures, not a test.
#
# Usage: bash bench/usage_update.sh
# Tunables (environment):
#   BENCH_BUILD_DIR   build tree (default build-bench, configured Release when new)
#   BENCH_RUNS        runs per case (default 5)
#   BENCH_NO_BUILD=1  use the programs as they are
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BENCH_BUILD_DIR:-$REPO/build-bench}
RUNS=${BENCH_RUNS:-5}
[ -x /usr/bin/time ] || { echo "usage_update: needs /usr/bin/time (Debian package time)" >&2; exit 1; }

if [ -z "${BENCH_NO_BUILD:-}" ]; then
    [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" -j2 --target brondel-cli velkor-sim >/dev/null
fi

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# 1 MB daily and monthly pages: the built-in ones with their rows repeated.
python3 "$REPO/bench/usage_pages.py" "$REPO/tools/velkor-sim/usage-pages" "$work/big-pages" 1000000

run_case() {
    local name=$1
    shift
    local out="$work/sim.out"
    "$BUILD_DIR/bin/velkor-sim" --usage-meter-dir "$work/meter" --usage-password letmein "$@" >"$out" 2>&1 &
    sim_pid=$!
    local port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^usage meter on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out" | head -n 1)
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$out" >&2; exit 1; }
    local home="$work/home-$name"
    mkdir -p "$home/config/brondel" "$home/data"
    export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
    export BRONDEL_USAGE_METER_HOST="127.0.0.1:$port" BRONDEL_CA_FILE="$work/meter/ca.pem"
    "$BUILD_DIR/bin/brondel-cli" config set UI Username tester
    printf 'letmein\n' | "$BUILD_DIR/bin/brondel-cli" config set UI Password
    for i in $(seq 1 "$RUNS"); do
        /usr/bin/time -f '%e %M' -o "$work/time" "$BUILD_DIR/bin/brondel-cli" usage >/dev/null
        read -r wall kb <"$work/time"
        echo "| $name | $i | $wall | $((kb / 1024)) |"
    done
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

echo "| pages | run | wall s | peak RSS MiB |"
echo "|---|---|---|---|"
run_case built-in
run_case 1MB --usage-pages "$work/big-pages"
