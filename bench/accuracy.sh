#!/usr/bin/env bash
# Accuracy benchmark of the speed test: runs brondel-cli against velkor-sim over a
# veth pair between two network namespaces, shaped with tbf in each direction, and
# compares what the engine reports with the shaped rate and with a reference
# transfer (curl download, bulk upload timed at the receiver) over the same link.
#
# Needs root and a few minutes; not part of CI. Usage:
#   bash bench/accuracy.sh [--no-doc]
# Tunables (environment):
#   BENCH_BUILD_DIR            build tree with bin/brondel-cli and bin/velkor-sim (default build-bench)
#   BENCH_RUNS                 runs per profile; the median is reported (default 3)
#   BENCH_PROFILES             "down/up" pairs in kbit/s (default "1500/256 8000/1024 25000/5000")
#   BENCH_DOWNLOAD_SECONDS     length of one page download at the shaped rate (default 2)
#   BENCH_UPLOAD_REF_SECONDS   length of the reference bulk upload at the shaped rate (default 5)
#   BENCH_BURST_MIN            smallest tbf burst in bytes (default 3028, two full frames)
#   BENCH_BURST                one tbf burst in bytes for every rate, instead of max(rate/HZ, BENCH_BURST_MIN)
#   BENCH_LABEL                names the results block in the results file (default main), so
#                              that runs with other settings can sit beside it
#   BENCH_DOC                  results file (default docs/benchmarks.md)
#   BENCH_KEEP=1               keep the work files (engine logs, raw results) in /tmp
#   BENCH_NO_BUILD=1           use the binaries as they are instead of bringing them up to date
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HELPERS=$REPO/bench # accuracy_*.py: the reference transfers, the run parser and the report
BUILD_DIR=${BENCH_BUILD_DIR:-$REPO/build-bench}
RUNS=${BENCH_RUNS:-3}
PROFILES=${BENCH_PROFILES:-"1500/256 8000/1024 25000/5000"}
DOWNLOAD_SECONDS=${BENCH_DOWNLOAD_SECONDS:-2}
UPLOAD_REF_SECONDS=${BENCH_UPLOAD_REF_SECONDS:-5}
FRAME=1514 # 1500-byte MTU plus the Ethernet header, as tbf counts a packet
BURST_MIN=${BENCH_BURST_MIN:-$((2 * FRAME))}
DOC=${BENCH_DOC:-$REPO/docs/benchmarks.md}
LABEL=${BENCH_LABEL:-main}
WRITE_DOC=1
case "${1:-}" in
"") ;;
--no-doc) WRITE_DOC=0 ;;
*)
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac

NS_SIM=brondel-sim
NS_CLI=brondel-cli
DEV_SIM=bsim0
DEV_CLI=bcli0
IP_SIM=10.213.0.1
IP_CLI=10.213.0.2
SIM_PORT=8080
REF_PORT=9000

COMMAND_LINE="$({ env | grep -E "^BENCH_" || true; } | sort | tr "\n" " ")bash bench/accuracy.sh${1:+ $1}"

die() {
    echo "accuracy: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "must run as root (network namespaces, tc)"
for profile in $PROFILES; do
    [[ $profile =~ ^[1-9][0-9]*/[1-9][0-9]*$ ]] || die "a profile is DOWN/UP in kbit/s: $profile"
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number: $RUNS"

# ---------------------------------------------------------------- packages

need_packages=()
command -v ip >/dev/null 2>&1 && command -v tc >/dev/null 2>&1 || need_packages+=(iproute2)
command -v ethtool >/dev/null 2>&1 || need_packages+=(ethtool)
command -v curl >/dev/null 2>&1 || need_packages+=(curl)
[ -x /usr/bin/time ] || need_packages+=(time)
command -v python3 >/dev/null 2>&1 || need_packages+=(python3)
if [ ${#need_packages[@]} -gt 0 ]; then
    echo "accuracy: installing ${need_packages[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need_packages[@]}" >/dev/null
fi
PYTHON=$(command -v python3)

CLI=$BUILD_DIR/bin/brondel-cli
SIM=$BUILD_DIR/bin/velkor-sim
if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    # The figures belong to the sources as they are now, never to a stale binary.
    echo "accuracy: bringing brondel-cli and velkor-sim up to date in $BUILD_DIR"
    build_log=$(mktemp /tmp/brondel-accuracy-build.XXXXXX)
    if ! { [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release; } \
        >"$build_log" 2>&1 || ! cmake --build "$BUILD_DIR" -j2 --target brondel-cli velkor-sim >>"$build_log" 2>&1; then
        tail -n 30 "$build_log" >&2
        rm -f "$build_log"
        die "the build failed"
    fi
    rm -f "$build_log"
fi
if [ ! -x "$CLI" ] || [ ! -x "$SIM" ]; then die "missing $CLI or $SIM"; fi

# Nothing here may go through a proxy: every address is inside the namespaces.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# ---------------------------------------------------------------- clean-up

WORK=$(mktemp -d /tmp/brondel-accuracy.XXXXXX)
SIM_PID=""
RECEIVER_PID=""

stop_pid() {
    local pid=$1
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Only this script puts processes into these namespaces, so whatever is left in
# them (from this run or an interrupted earlier one) is ours to end.
drop_namespace() {
    local ns=$1 pid
    [ -e "/run/netns/$ns" ] || return 0
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns del "$ns" 2>/dev/null || true
}

cleanup() {
    if [ -n "$RECEIVER_PID" ]; then stop_pid "$RECEIVER_PID"; fi
    if [ -n "$SIM_PID" ]; then stop_pid "$SIM_PID"; fi
    drop_namespace "$NS_CLI"
    drop_namespace "$NS_SIM"
    if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "accuracy: work files kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------- link

drop_namespace "$NS_CLI"
drop_namespace "$NS_SIM"
ip netns add "$NS_SIM"
ip netns add "$NS_CLI"
ip link add "$DEV_SIM" netns "$NS_SIM" type veth peer name "$DEV_CLI" netns "$NS_CLI"
ip -n "$NS_SIM" addr add "$IP_SIM/30" dev "$DEV_SIM"
ip -n "$NS_CLI" addr add "$IP_CLI/30" dev "$DEV_CLI"
for ns_dev in "$NS_SIM:$DEV_SIM" "$NS_CLI:$DEV_CLI"; do
    ns=${ns_dev%%:*}
    dev=${ns_dev#*:}
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "$dev" up
    # tbf has to see wire-sized frames, not 64 kB super-packets.
    ip netns exec "$ns" ethtool -K "$dev" tso off gso off gro off >/dev/null
done

# tbf refills its bucket from a timer: the bucket must hold at least one timer
# tick's worth of bytes (rate/HZ) or the link runs below the rate.
HZ=""
if [ -r "/boot/config-$(uname -r)" ]; then
    HZ=$(sed -n 's/^CONFIG_HZ=\([0-9]*\)$/\1/p' "/boot/config-$(uname -r)")
elif [ -r /proc/config.gz ]; then
    HZ=$(zcat /proc/config.gz | sed -n 's/^CONFIG_HZ=\([0-9]*\)$/\1/p')
fi
HZ_SOURCE="kernel config"
if [ -z "$HZ" ]; then
    HZ=1000
    HZ_SOURCE="assumed"
fi

burst_for() { # rate in kbit/s -> bytes
    if [ -n "${BENCH_BURST:-}" ]; then
        echo "$BENCH_BURST"
        return
    fi
    local per_tick=$((($1 * 125 + HZ - 1) / HZ))
    echo $((per_tick > BURST_MIN ? per_tick : BURST_MIN))
}

latency_for() { # rate in kbit/s -> ms; the queue holds at least 64 kB, so a
    # whole 30 kB request or an initial window never overflows it
    local ms=$(((65536 * 8 + $1 - 1) / $1))
    echo $((ms > 200 ? ms : 200))
}

shape() { # namespace device rate-kbit
    tc -n "$1" qdisc replace dev "$2" root tbf rate "$3kbit" burst "$(burst_for "$3")" latency "$(latency_for "$3")ms"
}

drops() { # namespace device -> packets dropped by its root qdisc so far
    tc -n "$1" -s qdisc show dev "$2" | sed -n 's/.*dropped \([0-9]*\).*/\1/p' | head -n1
}

# ---------------------------------------------------------------- helpers

wait_for_line() { # file pattern pid seconds
    local i
    for ((i = 0; i < $4 * 10; i++)); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        kill -0 "$3" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

SIM_PAGE=""
start_sim() { # page size
    SIM_PAGE=$1
    # From the work folder, so that anything it leaves behind (a core file) goes there.
    (cd "$WORK" && exec ip netns exec "$NS_SIM" "$SIM" --listen 0.0.0.0 --advertise-host "$IP_SIM" \
        --port "$SIM_PORT" --sites 12 --pages 30 --page-size "$1") >"$WORK/sim.out" 2>"$WORK/sim.err" &
    SIM_PID=$!
    wait_for_line "$WORK/sim.out" "^listening on" "$SIM_PID" 10 ||
        die "velkor-sim did not start: $(cat "$WORK/sim.err")"
}

check_sim() { # profile run: a simulator that died is reported and started again
    kill -0 "$SIM_PID" 2>/dev/null && return 0
    local status=0
    wait "$SIM_PID" 2>/dev/null || status=$?
    echo "  velkor-sim ended during run $2 of $1 (exit status $status): $(tail -n5 "$WORK/sim.err")" >&2
    record "$1" "$2" sim_failure "$status"
    start_sim "$SIM_PAGE"
}

RESULTS=$WORK/results.tsv # profile run what value
: >"$RESULTS"
record() { printf '%s\t%s\t%s\t%s\n' "$@" >>"$RESULTS"; }

engine_run() { # profile run
    local dir=$WORK/engine-${1/\//-}-$2 json drops_down drops_up
    mkdir -p "$dir/config" "$dir/data" "$dir/runtime"
    chmod 700 "$dir/runtime"
    local envs=(XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime"
        BRONDEL_SERVICE_HOST="$IP_SIM:$SIM_PORT" QT_QPA_PLATFORM=offscreen)
    env "${envs[@]}" "$CLI" config set UI "Brondel Id" 42
    drops_down=$(drops "$NS_SIM" "$DEV_SIM")
    drops_up=$(drops "$NS_CLI" "$DEV_CLI")
    # In the background, so that a signal to this script is handled at once.
    ip netns exec "$NS_CLI" env "${envs[@]}" /usr/bin/time -v -o "$dir/time.txt" \
        "$CLI" run --yes --json >"$dir/out.json" 2>"$dir/err.txt" &
    wait $! || true
    record "$1" "$2" engine_drops_down $(($(drops "$NS_SIM" "$DEV_SIM") - drops_down))
    record "$1" "$2" engine_drops_up $(($(drops "$NS_CLI" "$DEV_CLI") - drops_up))
    json=$(tail -n1 "$dir/out.json")
    if ! "$PYTHON" -c 'import json,sys; sys.exit(0 if json.loads(sys.argv[1]).get("ok") else 1)' "$json" 2>/dev/null; then
        echo "  engine run failed: ${json:-no output} $(tail -n3 "$dir/err.txt")" >&2
        record "$1" "$2" engine_failure 1
        return 0
    fi
    "$PYTHON" "$HELPERS/accuracy_engine_run.py" "$json" "$dir/time.txt" "$dir/data/brondel/Log.txt" "$1" "$2" >>"$RESULTS"
}

reference_download() { # profile run
    local out
    out=$(ip netns exec "$NS_CLI" curl -sS -o /dev/null --noproxy '*' --max-time 120 \
        -w '%{speed_download}' "http://$IP_SIM:$SIM_PORT/files/page1.bin") || {
        echo "  reference download failed" >&2
        return 0
    }
    record "$1" "$2" ref_down "$("$PYTHON" -c 'import sys; print(float(sys.argv[1]) * 8 / 1000)' "$out")"
}

reference_upload() { # profile run bytes
    local out
    ip netns exec "$NS_SIM" "$PYTHON" "$HELPERS/accuracy_receiver.py" "$IP_SIM" "$REF_PORT" >"$WORK/receiver.out" 2>&1 &
    RECEIVER_PID=$!
    wait_for_line "$WORK/receiver.out" "^ready" "$RECEIVER_PID" 10 || die "receiver did not start: $(cat "$WORK/receiver.out")"
    ip netns exec "$NS_CLI" "$PYTHON" "$HELPERS/accuracy_sender.py" "$IP_SIM" "$REF_PORT" "$3" ||
        echo "  reference upload: the sender failed" >&2
    # It serves one upload and ends after printing its result.
    for _ in $(seq 50); do
        kill -0 "$RECEIVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    stop_pid "$RECEIVER_PID"
    RECEIVER_PID=""
    out=$(sed -n 's/.*"kbits_per_sec": \([0-9.e+-]*\).*/\1/p' "$WORK/receiver.out")
    [ -n "$out" ] && record "$1" "$2" ref_up "$out" || echo "  reference upload failed: $(cat "$WORK/receiver.out")" >&2
}

# ---------------------------------------------------------------- runs

echo "accuracy: kernel $(uname -r), HZ $HZ ($HZ_SOURCE), $RUNS runs per profile"
START=$(date +%s)
LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
PARAMS=$WORK/params.tsv # profile down up page burst_down burst_up latency_down latency_up upload_ref drops_down drops_up
: >"$PARAMS"
for profile in $PROFILES; do
    down=${profile%/*}
    up=${profile#*/}
    page=$((down * 125 * DOWNLOAD_SECONDS))
    upload_ref=$((up * 125 * UPLOAD_REF_SECONDS))
    shape "$NS_SIM" "$DEV_SIM" "$down"
    shape "$NS_CLI" "$DEV_CLI" "$up"
    echo "accuracy: profile $profile kbit/s: page $page B, burst $(burst_for "$down")/$(burst_for "$up") B," \
        "queue latency $(latency_for "$down")/$(latency_for "$up") ms, reference upload $upload_ref B"
    start_sim "$page"
    for ((run = 1; run <= RUNS; run++)); do
        echo "  run $run: engine"
        engine_run "$profile" "$run"
        check_sim "$profile" "$run"
        echo "  run $run: reference download and upload"
        reference_download "$profile" "$run"
        check_sim "$profile" "$run"
        reference_upload "$profile" "$run" "$upload_ref"
    done
    stop_pid "$SIM_PID"
    SIM_PID=""
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$profile" "$down" "$up" "$page" \
        "$(burst_for "$down")" "$(burst_for "$up")" "$(latency_for "$down")" "$(latency_for "$up")" \
        "$upload_ref" "$(drops "$NS_SIM" "$DEV_SIM")" "$(drops "$NS_CLI" "$DEV_CLI")" >>"$PARAMS"
    # A fresh qdisc per profile, so that its drop counters are the profile's own.
    tc -n "$NS_SIM" qdisc del dev "$DEV_SIM" root 2>/dev/null || true
    tc -n "$NS_CLI" qdisc del dev "$DEV_CLI" root 2>/dev/null || true
done
ELAPSED=$(($(date +%s) - START))

# ---------------------------------------------------------------- report

"$PYTHON" "$HELPERS/accuracy_report.py" "$RESULTS" "$PARAMS" "$WORK/block.md" "$COMMAND_LINE" "$HZ" "$HZ_SOURCE" "$ELAPSED" "$RUNS" "$LOAD"

if [ "$WRITE_DOC" = 1 ]; then
    BEGIN="<!-- accuracy results ($LABEL): begin, written by bench/accuracy.sh -->"
    END="<!-- accuracy results ($LABEL): end -->"
    mkdir -p "$(dirname "$DOC")"
    [ -f "$DOC" ] || printf '# Benchmarks\n\n%s\n%s\n' "$BEGIN" "$END" >"$DOC"
    grep -qF "$BEGIN" "$DOC" || printf '\n%s\n%s\n' "$BEGIN" "$END" >>"$DOC"
    "$PYTHON" "$HELPERS/accuracy_doc.py" "$DOC" "$WORK/block.md" "$BEGIN" "$END"
    echo "accuracy: results written to $DOC"
fi
