#!/usr/bin/env bash
# Figures of the tray program at rest and during a scheduled run. Starts a real X server
# (Xvfb) with a window manager that has a system tray (icewm), velkor-sim on loopback, and
# brondel -minimized (as the logon entry starts it) with settings and folders of its own, and
# prints a Markdown block:
#   - time from start to the tray icon, for several starts: the log line the program writes
#     right after adding its icon, and the icon's window seen viewable in the tray
#     (bench/tray_watch.py);
#   - peak resident memory (VmHWM) after start-up and CPU time (utime+stime) over some idle
#     minutes, read from /proc/PID/status and /proc/PID/stat, with the threads' context
#     switches;
#   - CPU time and peak resident memory over a scheduled run: the run is due at start and
#     begins at the schedule's first tick, 62 s after start; the peak is restarted (5 written
#     to /proc/PID/clear_refs) before the run, so it is the run's own. The run's beginning is
#     seen when the program starts its log afresh (every run does), its end at the log line
#     ",Posting finished," (or a failure); both are polled every 50 ms.
#
# Takes about 8 minutes; not part of CI. Usage, from anywhere:
#   bash bench/tray_idle.sh
# Run as root, it installs what only this benchmark needs from Debian when missing (xvfb,
# icewm, python3-xlib); otherwise they must be installed already.
# Tunables (environment):
#   BENCH_BUILD_DIR       build tree (default build-bench, configured Release when new)
#   BENCH_NO_BUILD=1      use the programs as they are instead of bringing them up to date
#   BENCH_STARTS          starts timed before the idle phase (default 5; the first one, on an
#                         empty data folder, also makes the program's random data file)
#   BENCH_SETTLE_SECONDS  wait after a start before the first reading (default 10)
#   BENCH_IDLE_SECONDS    length of the idle measurement (default 300)
#   BENCH_SIM_ARGS        velkor-sim options (default "--sites 12 --pages 30
#                         --page-size 1000000 --rate-kbit 20000": 8 pages of 0.4 s each)
#   BENCH_RUN_TIMEOUT     seconds after its start by which the scheduled run must have ended
#                         (default 240)
#   BENCH_KEEP=1          keep the work folder (logs, settings, program output) in /tmp
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BENCH_BUILD_DIR:-$REPO/build-bench}
STARTS=${BENCH_STARTS:-5}
SETTLE=${BENCH_SETTLE_SECONDS:-10}
IDLE=${BENCH_IDLE_SECONDS:-300}
SIM_ARGS=${BENCH_SIM_ARGS:-"--sites 12 --pages 30 --page-size 1000000 --rate-kbit 20000"}
RUN_TIMEOUT=${BENCH_RUN_TIMEOUT:-240}
PY=/usr/bin/python3 # Debian's, with python3-xlib
WATCH=$REPO/bench/tray_watch.py
case "${1:-}" in
"") ;;
*)
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
COMMAND_LINE="$({ env | grep -E "^BENCH_" || true; } | sort | tr "\n" " ")bash bench/tray_idle.sh"

die() {
    echo "tray_idle: $*" >&2
    exit 1
}
note() { echo "tray_idle: $*" >&2; }
for n in "$STARTS" "$SETTLE" "$IDLE" "$RUN_TIMEOUT"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || die "counts and seconds must be positive numbers: $n"
done

# ---------------------------------------------------------------- packages and programs

need=()
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
command -v icewm >/dev/null 2>&1 || need+=(icewm)
{ [ -x "$PY" ] && "$PY" -c "import Xlib" 2>/dev/null; } || need+=(python3-xlib)
if [ ${#need[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || die "missing ${need[*]}: install them, or run this as root to have them installed"
    note "installing ${need[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

BRONDEL=$BUILD_DIR/bin/brondel
SIM=$BUILD_DIR/bin/velkor-sim
if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    # The figures belong to the sources as they are now, never to a stale binary.
    note "bringing brondel and velkor-sim up to date in $BUILD_DIR"
    build_log=$(mktemp /tmp/brondel-tray-build.XXXXXX)
    if ! { [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release; } \
        >"$build_log" 2>&1 || ! cmake --build "$BUILD_DIR" -j2 --target brondel velkor-sim >>"$build_log" 2>&1; then
        tail -n 30 "$build_log" >&2
        rm -f "$build_log"
        die "the build failed"
    fi
    rm -f "$build_log"
fi
if [ ! -x "$BRONDEL" ] || [ ! -x "$SIM" ]; then die "missing $BRONDEL or $SIM"; fi
BUILD_TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)

# Nothing here may go through a proxy: every address is on loopback.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# ---------------------------------------------------------------- clean-up

WORK=$(mktemp -d /tmp/brondel-tray.XXXXXX)
PIDS=() # the X server, the window manager and the service, ended in reverse order
PID=""  # the program now running, and the watcher that started it
WATCH_PID=""

stop_pid() {
    local pid=$1
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    local i
    if [ -n "$PID" ]; then stop_pid "$PID"; fi
    if [ -n "$WATCH_PID" ]; then stop_pid "$WATCH_PID"; fi
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[i]}"; done
    wait 2>/dev/null || true
    if [ "${BENCH_KEEP:-0}" = 1 ]; then note "work files kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------- X server, tray, service

LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
BEGIN=$(date +%s)

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
done
[ -s "$WORK/display" ] || die "Xvfb did not start: $(tail -n 5 "$WORK/xvfb.log")"
DISPLAY=:$(head -n 1 "$WORK/display")
export DISPLAY

# icewm with a configuration of its own: its load monitors off, so that they do not
# poll the machine during the measurements; the tray is on by default.
mkdir -p "$WORK/icewm"
cat >"$WORK/icewm/preferences" <<'EOF'
TaskBarShowCPUStatus=0
TaskBarShowMEMStatus=0
TaskBarShowNetStatus=0
TaskBarShowMailboxStatus=0
EOF
ICEWM_PRIVCFG=$WORK/icewm icewm >"$WORK/icewm.log" 2>&1 &
PIDS+=($!)
"$PY" "$WATCH" wait-tray 20 || die "icewm's tray did not come up: $(tail -n 5 "$WORK/icewm.log")"

# shellcheck disable=SC2086 # the options are words
"$SIM" $SIM_ARGS >"$WORK/sim.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
    grep -q "^listening on " "$WORK/sim.log" && break
    sleep 0.1
done
PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/sim.log")
[ -n "$PORT" ] || die "velkor-sim did not start: $(tail -n 5 "$WORK/sim.log")"

# ---------------------------------------------------------------- the program

CONFIG=$WORK/config
DATA=$WORK/data
LOG=$DATA/brondel/Log.txt
mkdir -p "$CONFIG/brondel" "$DATA/brondel" "$WORK/home"

# Settings that keep every question box away: not the first start, an Id, the call-home
# warnings answered; and the next scheduled test due at the given time (the program's own
# form, "dd mmm yyyy hh:nn:ss" with the C locale's month names).
write_settings() {
    cat >"$CONFIG/brondel/settings.ini" <<EOF
[UI]
First Time=false
Brondel Id=42
[Warnings]
Call Home Download=1
Call Home Upload=1
[Schedule]
Automatic Test=$1
EOF
}
due_in_two_hours() { LC_ALL=C date -d '+2 hours' '+%d %b %Y %H:%M:%S'; }

N_STARTED=0
# start_program PHASE: starts brondel -minimized with a runtime folder of its own (mode
# 0700) and appends "PHASE log_ms icon_ms" to $WORK/starts; sets PID.
start_program() {
    local phase=$1 n result
    N_STARTED=$((N_STARTED + 1))
    n=$N_STARTED
    install -d -m 0700 "$WORK/run.$n"
    "$PY" "$WATCH" start --log "$LOG" --output "$WORK/out.$n.txt" --timeout 20 -- \
        env -i PATH=/usr/bin:/bin HOME="$WORK/home" DISPLAY="$DISPLAY" LANG=C.UTF-8 \
        XDG_CONFIG_HOME="$CONFIG" XDG_DATA_HOME="$DATA" XDG_RUNTIME_DIR="$WORK/run.$n" \
        XDG_CACHE_HOME="$WORK/home/.cache" BRONDEL_SERVICE_HOST="127.0.0.1:$PORT" \
        "$BRONDEL" -minimized >"$WORK/watch.$n.txt" 2>&1 &
    WATCH_PID=$!
    for _ in $(seq 300); do
        grep -q "^pid=" "$WORK/watch.$n.txt" && break
        kill -0 "$WATCH_PID" 2>/dev/null || break
        sleep 0.1
    done
    result=$(grep "^pid=" "$WORK/watch.$n.txt" || true)
    [ -n "$result" ] || die "start $n: no answer from the watcher: $(tail -n 5 "$WORK/watch.$n.txt")"
    # pid=N log_ms=X icon_ms=Y
    # shellcheck disable=SC2086 # split into its words
    set -- $result
    PID=${1#pid=}
    kill -0 "$PID" 2>/dev/null || die "start $n: the program ended at once: $(tail -n 5 "$WORK/out.$n.txt")"
    echo "$n $phase ${2#log_ms=} ${3#icon_ms=}" >>"$WORK/starts"
}

stop_program() {
    stop_pid "$PID"
    wait "$WATCH_PID" 2>/dev/null || true
    PID=""
    WATCH_PID=""
}

CLK_TCK=$(getconf CLK_TCK)
# snapshot PID: "cpu_ticks hwm_kB rss_kB threads context_switches anon_kB file_kB"
snapshot() {
    local pid=$1 stat rest hwm rss threads switches=0 t v anon file
    stat=$(cat "/proc/$pid/stat")
    rest=${stat##*) } # the fields after the name: state is the first, utime the 12th
    # shellcheck disable=SC2086 # split into its fields
    set -- $rest
    local cpu=$((${12} + ${13}))
    hwm=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
    rss=$(sed -n 's/^VmRSS:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
    threads=$(sed -n 's/^Threads:\s*//p' "/proc/$pid/status")
    anon=$(sed -n 's/^RssAnon:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
    file=$(sed -n 's/^RssFile:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
    for t in /proc/"$pid"/task/*/status; do
        while read -r v; do
            switches=$((switches + v))
        done < <(sed -n 's/^\(non\)\{0,1\}voluntary_ctxt_switches:\s*//p' "$t" 2>/dev/null)
    done
    echo "$cpu $hwm $rss $threads $switches $anon $file"
}
secs() { awk -v t="$1" -v hz="$CLK_TCK" 'BEGIN { printf "%.2f", t / hz }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# ---------------------------------------------------------------- 1. starts

write_settings "$(due_in_two_hours)"
note "timing $STARTS starts (each $SETTLE s)"
: >"$WORK/starts"
: >"$WORK/start_hwm"
for i in $(seq "$STARTS"); do
    if [ "$i" -eq 1 ]; then phase="first start (makes RandomData.dat)"; else phase="start"; fi
    start_program "$phase"
    sleep "$SETTLE"
    read -r _ hwm _ <<<"$(snapshot "$PID")"
    echo "$hwm" >>"$WORK/start_hwm"
    stop_program
done

# ---------------------------------------------------------------- 2. idle

note "idle for $IDLE s"
write_settings "$(due_in_two_hours)"
start_program "start (idle phase)"
sleep "$SETTLE"
read -r idle_cpu0 idle_hwm0 idle_rss0 idle_threads0 idle_sw0 idle_anon0 idle_file0 <<<"$(snapshot "$PID")"
echo "$idle_hwm0" >>"$WORK/start_hwm"
idle_log0=$(wc -l <"$LOG")
sleep "$IDLE"
read -r idle_cpu1 idle_hwm1 idle_rss1 _ idle_sw1 idle_anon1 idle_file1 <<<"$(snapshot "$PID")"
idle_log_lines=$(tail -n +"$((idle_log0 + 1))" "$LOG" | tr -d '\r' | sed 's/^[^,]*,//; s/,[-0-9]*$//' | sort | uniq -c |
    awk '{ c = $1; $1 = ""; sub(/^ /, ""); printf "%s%s × \"%s\"", sep, c, $0; sep = ", " }')
stop_program

# ---------------------------------------------------------------- 3. scheduled run

note "scheduled run (begins about 62 s after the start)"
write_settings "01 Jan 2020 00:00:00"
rm -f "$LOG" # holds only the start line until the run begins it afresh
start_program "start (run phase)"
run_started_at=$(date +%s)
sleep "$SETTLE"
read -r _ run_hwm0 run_rss0 _ _ run_anon0 run_file0 <<<"$(snapshot "$PID")"
echo "$run_hwm0" >>"$WORK/start_hwm"
# The peak from here on is the run's (the idle program does not grow before it).
echo 5 >"/proc/$PID/clear_refs"
END_PATTERN=',(Posting finished|Posting results error:|Posting error:|Could not get download resources|Could not find a web|Error occurred in )'
run_begin="" # EPOCHREALTIME when the log no longer starts with the start line
run_end=""
while [ $(($(date +%s) - run_started_at)) -lt "$RUN_TIMEOUT" ]; do
    if [ -z "$run_begin" ] && ! head -n 1 "$LOG" 2>/dev/null | grep -q ",Brondel V3.0 started,"; then
        run_begin=$EPOCHREALTIME
        read -r run_cpu0 _ _ _ run_sw0 _ _ <<<"$(snapshot "$PID")"
    fi
    if [ -n "$run_begin" ]; then
        run_end=$(grep -aE "$END_PATTERN" "$LOG" 2>/dev/null | head -n 1 | tr -d '\r' || true)
        if [ -n "$run_end" ]; then
            run_finish=$EPOCHREALTIME
            break
        fi
    fi
    sleep 0.05
done
[ -n "$run_end" ] || die "no end of the scheduled run in the log within $RUN_TIMEOUT s"
read -r run_cpu1 run_hwm1 run_rss1 _ run_sw1 run_anon1 run_file1 <<<"$(snapshot "$PID")"
sleep 5
read -r _ _ run_rss_after _ _ run_anon_after run_file_after <<<"$(snapshot "$PID")"
stop_program
run_seconds=$(awk -v a="$run_begin" -v b="$run_finish" 'BEGIN { printf "%.1f", b - a }')
run_after_tick=$(awk -v a="$run_begin" -v b="$run_started_at" 'BEGIN { printf "%.1f", a - b }')
run_lines=$(grep -c . "$LOG")
run_arrivals=$(grep -c ",Data arrival: " "$LOG" || true)
run_outcome=$(sed 's/^[^,]*,//; s/,[-0-9]*$//' <<<"$run_end")
ELAPSED=$(($(date +%s) - BEGIN))

# ---------------------------------------------------------------- report

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) print "none"; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.0f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# memgoal KB: against 40 MB read as 40,000,000 bytes, and as 40 MiB where the two differ.
memgoal() {
    if [ "$1" -lt 39063 ]; then echo yes; elif [ "$1" -lt 40960 ]; then echo "no (40 MiB: yes)"; else echo no; fi
}
yesno() { if awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "none" && a + 0 < b + 0) }'; then echo yes; else echo no; fi; }

warm_log=$(awk '$1 > 1 && $(NF - 1) != "none" { print $(NF - 1) }' "$WORK/starts" | median)
warm_icon=$(awk '$1 > 1 && $NF != "none" { print $NF }' "$WORK/starts" | median)
max_start_hwm=$(sort -n "$WORK/start_hwm" | tail -n 1)
idle_cpu=$((idle_cpu1 - idle_cpu0))
run_cpu=$((run_cpu1 - run_cpu0))
idle_wakeups=$(awk -v a="$idle_sw0" -v b="$idle_sw1" -v s="$IDLE" 'BEGIN { printf "%.2f", (b - a) / s }')
qt_version=$(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null || echo unknown)
cpu_model=$(sed -n 's/^model name\s*:\s*//p' /proc/cpuinfo | head -n 1)

echo "Produced by \`$COMMAND_LINE\` (as $(id -un), from the repository root) on $(date -u '+%Y-%m-%d %H:%M UTC');" \
    "kernel $(uname -r), $(nproc) CPUs ($cpu_model), load average $LOAD_AT_START at the start;" \
    "Qt $qt_version from Debian, build type ${BUILD_TYPE:-unknown}; Xvfb $(dpkg-query -W -f='${Version}' xvfb 2>/dev/null)" \
    "with icewm $(dpkg-query -W -f='${Version}' icewm 2>/dev/null); \`velkor-sim $SIM_ARGS\`; the benchmark took $ELAPSED s."
echo
echo "Memory in kB as the kernel counts it (1 kB = 1,024 bytes); the goal of 40 MB is read as 40,000,000 bytes (39,063 kB)."
echo
echo "| figure | value | goal | met |"
echo "|---|---|---|---|"
echo "| start to tray icon: log line \",Brondel V3.0 started,\" (median of starts 2–$N_STARTED) | $warm_log ms | under 300 ms | $(yesno "$warm_log" 300) |"
echo "| start to tray icon: icon's window viewable in the tray (median of starts 2–$N_STARTED) | $warm_icon ms | under 300 ms | $(yesno "$warm_icon" 300) |"
echo "| peak resident memory after start-up (VmHWM $SETTLE s after the idle start) | $idle_hwm0 kB ($(mib "$idle_hwm0") MiB) | under 40 MB | $(memgoal "$idle_hwm0") |"
echo "| peak resident memory at the end of $IDLE idle seconds (VmHWM) | $idle_hwm1 kB ($(mib "$idle_hwm1") MiB) | under 40 MB | $(memgoal "$idle_hwm1") |"
echo "| CPU time (utime+stime) over $IDLE idle seconds | $(secs "$idle_cpu") s | under 0.2 s | $(yesno "$(secs "$idle_cpu")" 0.2) |"
echo "| peak resident memory during the scheduled run (VmHWM, restarted before it) | $run_hwm1 kB ($(mib "$run_hwm1") MiB) | under 40 MB | $(memgoal "$run_hwm1") |"
echo "| CPU time (utime+stime) over the scheduled run ($run_seconds s) | $(secs "$run_cpu") s | – | – |"
echo
echo "Starts (times from just before the program was started; VmHWM $SETTLE s after the start):"
echo
echo "| start | kind | log line (ms) | icon viewable in the tray (ms) | VmHWM (kB) |"
echo "|---|---|---|---|---|"
i=0
while read -r n rest; do
    i=$((i + 1))
    # shellcheck disable=SC2086 # split into its words
    set -- $rest
    icon=${*: -1}
    logms=${*: -2:1}
    kind=${rest% * *}
    hwm=$(sed -n "${i}p" "$WORK/start_hwm")
    [ -n "$hwm" ] || hwm="–"
    echo "| $n | $kind | $logms | $icon | $hwm |"
done <"$WORK/starts"
echo
echo "- Largest VmHWM over the timed starts: $max_start_hwm kB ($(mib "$max_start_hwm") MiB)."
echo "- Idle: VmRSS $idle_rss0 kB after $SETTLE s (RssAnon $idle_anon0 kB, RssFile $idle_file0 kB)," \
    "$idle_rss1 kB after $IDLE s more (RssAnon $idle_anon1 kB, RssFile $idle_file1 kB); $idle_threads0 threads;" \
    "$((idle_sw1 - idle_sw0)) context switches over all threads ($idle_wakeups per second);" \
    "CPU $idle_cpu0 ticks at $SETTLE s, $idle_cpu1 ticks $IDLE s later (1 tick = $(secs 1) s)."
echo "- Idle log lines: ${idle_log_lines:-none}."
echo "- Scheduled run: began ${run_after_tick} s after the start and ended with \"$run_outcome\" $run_seconds s later" \
    "(seen in the log, polled every 50 ms); its log has $run_lines lines, $run_arrivals of them \"Data arrival\";" \
    "$((run_sw1 - run_sw0)) context switches over all threads."
echo "- Memory around the run: VmHWM $run_hwm0 kB before it (the start-up's peak);" \
    "VmRSS $run_rss0 kB before it (RssAnon $run_anon0 kB, RssFile $run_file0 kB)," \
    "$run_rss1 kB at its end (RssAnon $run_anon1 kB, RssFile $run_file1 kB)," \
    "$run_rss_after kB 5 s later (RssAnon $run_anon_after kB, RssFile $run_file_after kB)."
out=$(cat "$WORK"/out.*.txt | sort | uniq -c | sed 's/^ *//')
if [ -n "$out" ]; then
    echo "- What the program printed (count, line), over all $N_STARTED starts:"
    echo
    echo '```'
    echo "$out"
    echo '```'
else
    echo "- The program printed nothing on its output or error output."
fi
