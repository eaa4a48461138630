#!/usr/bin/env bash
# Checks that the Debian package installs and runs on a clean system: bootstraps a minimal
# Debian of this machine's release into a scratch directory, installs the package there with
# apt (which fetches its dependencies from the mirror), starts the programs as an ordinary
# user (brondel also as its installed menu entry's Exec line runs it), then removes the
# package again.
#
#   sudo bash scripts/check-deb.sh [PACKAGE.deb]     (default: build-release/brondel_*.deb)
#
# Needs root, debootstrap (installed when missing) and the Debian mirror this machine's apt
# uses (MIRROR and SECURITY_MIRROR override it). It downloads a whole base system, so it is
# not part of the test suite. KEEP=1 leaves the system in place for a look around.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "$(id -u)" -ne 0 ]; then
    echo "check-deb: needs root (debootstrap, chroot, mount)" >&2
    exit 1
fi
deb="${1:-}"
if [ -z "$deb" ]; then
    deb="$(ls "$root"/build-release/brondel_*.deb 2>/dev/null | head -n 1 || true)"
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    echo "check-deb: no package; build one with scripts/package.sh" >&2
    exit 1
fi
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"

if ! command -v debootstrap >/dev/null 2>&1; then
    echo "check-deb: installing debootstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

. /etc/os-release
suite="$VERSION_CODENAME"

# First URI that apt's sources give for a suite, in either format.
source_uri() {
    local wanted="$1" uri=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri="$(awk -v s="$wanted" '
            /^[ \t]*$/ { if (deb && hit && u != "") { print u; exit } deb = hit = 0; u = ""; next }
            /^Types:/  { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
            /^URIs:/   { u = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) hit = 1 }
            END        { if (deb && hit && u != "") print u }' "$f" | head -n 1)"
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri="$(sed -E 's/\[[^]]*\]//' "$f" | awk -v s="$wanted" '$1 == "deb" && $3 == s { print $2; exit }')"
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
}
mirror="${MIRROR:-$(source_uri "$suite")}"
mirror="${mirror:-http://deb.debian.org/debian}"
security="${SECURITY_MIRROR:-$(source_uri "$suite-security")}"
security="${security:-http://deb.debian.org/debian-security}"

target="$(mktemp -d /tmp/brondel-deb-check.XXXXXX)"
chmod 0755 "$target" # the root of the new system, open to its users
cleanup() {
    local rc=$?
    umount -l "$target/dev/pts" 2>/dev/null || true
    umount -l "$target/proc" 2>/dev/null || true
    if [ "${KEEP:-0}" = 1 ]; then
        echo "check-deb: system left in $target"
    elif findmnt -rn -o TARGET | grep -q "^$target"; then
        echo "check-deb: something is still mounted under $target; not removing it" >&2
    else
        rm -rf --one-file-system "$target"
    fi
    exit $rc
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
in_root() {
    chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
# As the ordinary user "tester", with a home and XDG directories of its own.
as_user() {
    chroot --userspec="$tester" "$target" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
        HOME=/home/tester XDG_CONFIG_HOME=/home/tester/.config XDG_DATA_HOME=/home/tester/.local/share \
        XDG_RUNTIME_DIR=/home/tester/run "$@"
}

step "debootstrap $suite from $mirror into $target"
debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$target.debootstrap.log" 2>&1 ||
    { tail -n 20 "$target.debootstrap.log" >&2; rm -f "$target.debootstrap.log"; exit 1; }
rm -f "$target.debootstrap.log"

# The archives an installed system uses, and this machine's apt settings for reaching them.
cat >"$target/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' \
    >"$target/etc/apt/apt.conf.d/99check-deb" || true
cp /etc/resolv.conf "$target/etc/resolv.conf"
mount -t proc proc "$target/proc"
mkdir -p "$target/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts" # for apt's terminal log
cp "$deb" "$target/tmp/"
in_root useradd --create-home tester
in_root install -d -o tester -g tester -m 0700 /home/tester/run
tester="$(in_root id -u tester):$(in_root id -g tester)"

step "apt install ./$(basename "$deb") (no recommended packages: the dependencies must do)"
in_root apt-get update -qq
in_root sh -c "cd /tmp && apt-get install -y --no-install-recommends ./$(basename "$deb")" >"$target/tmp/install.log" 2>&1 ||
    { tail -n 30 "$target/tmp/install.log" >&2; exit 1; }
echo "packages set up: $(grep -c '^Setting up' "$target/tmp/install.log")"
in_root dpkg -s brondel | grep -E '^(Version|Depends):'

step "brondel --version"
as_user brondel --version

step "brondel-cli --help"
as_user brondel-cli --help | head -n 5

step "QT_QPA_PLATFORM=offscreen timeout 5 brondel -minimized"
set +e
as_user QT_QPA_PLATFORM=offscreen timeout 5 brondel -minimized
rc=$?
set -e
if [ $rc -ne 124 ]; then
    echo "check-deb: brondel -minimized ended by itself (status $rc) instead of running until stopped" >&2
    exit 1
fi
echo "still running after 5 s, stopped by timeout (status 124)"

step "menu entry /usr/share/applications/brondel.desktop"
menu="$target/usr/share/applications/brondel.desktop"
if [ ! -f "$menu" ]; then
    echo "check-deb: the package installs no menu entry" >&2
    exit 1
fi
cat "$menu"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$menu" && echo "desktop-file-validate: no complaints"
fi
# The Exec line of the [Desktop Entry] group, as a menu would run it: the field codes stand
# for files or addresses handed over, and a start from the menu hands over none.
exec_line="$(awk '/^\[/ { group = ($0 == "[Desktop Entry]") } group && /^Exec=/ { sub(/^Exec=/, ""); print; exit }' "$menu")"
if [ -z "$exec_line" ]; then
    echo "check-deb: the menu entry has no Exec line" >&2
    exit 1
fi
case "$exec_line" in
*[\"\'\\\`\$]* | *%[ick]*)
    echo "check-deb: the Exec line is quoted or escaped, or asks for the icon, name or entry's path," \
        "which this check does not unpick: $exec_line" >&2
    exit 1
    ;;
esac
read -r -a exec_words <<<"$(sed -E 's/(^| )%[fFuUdDnNvm]( |$)/ /g; s/%%/%/g' <<<"$exec_line")"
# Past the welcome question of a first start, so that it gets to its start-up log line.
as_user brondel-cli config set UI "First Time" false
log="$target/home/tester/.local/share/brondel/Log.txt"
rm -f "$log"

step "QT_QPA_PLATFORM=offscreen timeout 5 ${exec_words[*]}   (the menu entry's Exec line)"
set +e
as_user QT_QPA_PLATFORM=offscreen timeout 5 "${exec_words[@]}"
rc=$?
set -e
if [ $rc -ne 124 ]; then
    echo "check-deb: started from the menu entry, brondel ended by itself (status $rc) instead of running until stopped" >&2
    exit 1
fi
echo "still running after 5 s, stopped by timeout (status 124)"
if ! grep -q ",Brondel V3.0 started," "$log" 2>/dev/null; then
    echo "check-deb: started from the menu entry, brondel did not log that it had started" >&2
    exit 1
fi
echo "its log: $(grep ",Brondel V3.0 started," "$log" | tr -d '\r')"

step "logon entry written by the installed program"
entry="$target/home/tester/.config/autostart/brondel.desktop"
cat "$entry"
grep -qx 'Exec=/usr/bin/brondel -minimized' "$entry"
grep -qx 'Icon=brondel' "$entry"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$entry" && echo "desktop-file-validate: no complaints"
fi

step "apt remove brondel"
in_root apt-get remove -y -qq brondel >/dev/null
for f in /usr/bin/brondel /usr/bin/brondel-cli /usr/bin/velkor-sim /usr/share/applications/brondel.desktop \
    /usr/share/icons/hicolor/48x48/apps/brondel.png /usr/share/metainfo/com.velkor.brondel.metainfo.xml; do
    if [ -e "$target$f" ]; then
        echo "check-deb: $f is left after removal" >&2
        exit 1
    fi
done
in_root dpkg -s brondel >/dev/null 2>&1 && { echo "check-deb: brondel still installed" >&2; exit 1; }
echo "removed; no files left"

printf '\ncheck-deb: %s installs, starts and removes cleanly on %s\n' "$(basename "$deb")" "$PRETTY_NAME"
