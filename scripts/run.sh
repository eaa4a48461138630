#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and shows a whole test run without the
# Internet: starts velkor-sim (the local stand-in for the Velkor service and its
# test sites) on loopback and the tray program pointed at it, with settings and
# data of their own, so that the user's own settings are never touched.
#
#   bash scripts/run.sh [-minimized]
#
# BRONDEL_DEMO_HOME chooses where the demo keeps its settings and data (default
# build/demo-home). To use the real service instead, start build/bin/brondel
# (or the installed brondel) without this script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

home="${BRONDEL_DEMO_HOME:-$build/demo-home}"
mkdir -p "$home/config/brondel" "$home/data" "$home/run"
chmod 700 "$home/run"
settings="$home/config/brondel/settings.ini"
if [ ! -f "$settings" ]; then
    # A demo Id (the local service accepts any) and no welcome box.
    printf '[UI]\nFirst Time=false\nBrondel Id=demo\n' > "$settings"
fi

sim_out="$home/velkor-sim.out"
"$build/bin/velkor-sim" --sites 12 --pages 30 --page-size 1000000 --rate-kbit 20000 > "$sim_out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 100); do
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$sim_out" | head -n 1)"
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "run: velkor-sim did not start:" >&2
    cat "$sim_out" >&2
    exit 1
fi
echo "run: local Velkor service on 127.0.0.1:$port; settings and data in $home" >&2

export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export BRONDEL_SERVICE_HOST="127.0.0.1:$port"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run: no display found; starting without a screen (QT_QPA_PLATFORM=offscreen)" >&2
    export QT_QPA_PLATFORM=offscreen
fi
"$build/bin/brondel" "$@"
