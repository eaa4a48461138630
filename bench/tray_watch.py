#!/usr/bin/python3
"""Helper of bench/tray_idle.sh: watches the X server for the tray program's icon.

  tray_watch.py wait-tray [SECONDS]
      Waits until a system tray is running on $DISPLAY (the selection
      _NET_SYSTEM_TRAY_S<screen> has an owner). Exit status 1 on time-out.

  tray_watch.py start --log FILE --output FILE [--timeout SECONDS] -- COMMAND [ARGUMENT...]
      Starts COMMAND (no input; its output and errors appended to the output
      FILE) and watches, every 2 ms, for two things:
        - the log line ",Brondel V3.0 started," added to FILE after the start
          (the program writes it right after adding its tray icon); its last
          field is the program's tick, milliseconds of CLOCK_BOOTTIME;
        - a window of the program shown in the tray: a window created by the
          program (WM_CLASS "brondel") that is viewable (mapped, and so are
          all its ancestors), whose parent is not the root window (the tray
          has taken it in) and which has no WM_STATE (it is not a top-level
          window managed by the window manager, such as the progress window).
      Prints one line "pid=N log_ms=X icon_ms=Y", both times from just before
      the program was started (CLOCK_BOOTTIME); a time not seen before the
      time-out is printed as "none". Then it waits, without working, until the
      program ends (the caller ends it), so run it in the background.

Needs Debian's python3-xlib (this script runs Debian's /usr/bin/python3).
"""

import os
import subprocess
import sys
import time

from Xlib import X, display, error

MARKER = b",Brondel V3.0 started,"


def boottime_ms():
    return time.clock_gettime(time.CLOCK_BOOTTIME) * 1000.0


def wait_tray(seconds):
    d = display.Display()
    selection = d.intern_atom("_NET_SYSTEM_TRAY_S%d" % d.get_default_screen())
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if d.get_selection_owner(selection) != X.NONE:
            return 0
        time.sleep(0.05)
    return 1


class IconWatch:
    """Finds the program's tray icon among the windows created after start()."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.wm_state = self.d.intern_atom("WM_STATE")
        self.candidates = {}  # window id -> Window, created since the start
        # Every window the program makes starts as a child of the root window.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()

    def _collect(self):
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type == X.CreateNotify:
                self.candidates[ev.window.id] = ev.window
            elif ev.type == X.DestroyNotify:
                self.candidates.pop(ev.window.id, None)

    def shown(self):
        self._collect()
        for wid, w in list(self.candidates.items()):
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                cls = w.get_wm_class()
                if not cls or "brondel" not in cls:
                    continue
                if w.query_tree().parent.id == self.root.id:
                    continue
                if w.get_full_property(self.wm_state, X.AnyPropertyType) is not None:
                    continue
                return True
            except error.XError:
                self.candidates.pop(wid, None)
        return False


def log_tick(path, offset):
    """The tick of the first start line written past offset, or None."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
    except OSError:
        return None
    for line in data.splitlines():
        if MARKER in line:
            try:
                return int(line.rsplit(b",", 1)[1])
            except (IndexError, ValueError):
                return None
    return None


def start(argv):
    log = None
    output = None
    timeout = 10.0
    while argv and argv[0] != "--":
        if argv[0] == "--log" and len(argv) > 1:
            log, argv = argv[1], argv[2:]
        elif argv[0] == "--output" and len(argv) > 1:
            output, argv = argv[1], argv[2:]
        elif argv[0] == "--timeout" and len(argv) > 1:
            timeout, argv = float(argv[1]), argv[2:]
        else:
            print(__doc__, file=sys.stderr)
            return 2
    command = argv[1:]
    if log is None or output is None or not command:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        offset = os.path.getsize(log)
    except OSError:
        offset = 0

    watch = IconWatch()
    t0 = boottime_ms()
    with open(output, "ab") as out:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    log_ms = icon_ms = None
    end = time.monotonic() + timeout
    while (log_ms is None or icon_ms is None) and time.monotonic() < end:
        if icon_ms is None and watch.shown():
            icon_ms = boottime_ms() - t0
        if log_ms is None:
            tick = log_tick(log, offset)
            if tick is not None:
                # The program's tick is the low 32 bits of the milliseconds, as a signed number.
                log_ms = (tick - int(t0)) % (1 << 32) - (t0 - int(t0))
        if child.poll() is not None:
            break
        time.sleep(0.002)

    def shown(v):
        return "none" if v is None else "%.0f" % v

    print("pid=%d log_ms=%s icon_ms=%s" % (child.pid, shown(log_ms), shown(icon_ms)), flush=True)
    # The program goes on running until the calling script ends it; this helper stays its
    # parent (asleep) so that it is collected when it ends.
    watch.d.close()
    child.wait()
    return 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "wait-tray":
        return wait_tray(float(sys.argv[2]) if len(sys.argv) > 2 else 10.0)
    if len(sys.argv) >= 2 and sys.argv[1] == "start":
        return start(sys.argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
