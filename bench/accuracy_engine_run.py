# Turns one brondel-cli run of bench/accuracy.sh into result rows (profile, run, what, value;
# tab-separated) on standard output:
#   python3 bench/accuracy_engine_run.py JSON TIME_FILE LOG_FILE PROFILE RUN
# JSON is the last line of `brondel-cli run --json`, TIME_FILE what /usr/bin/time -v wrote for
# that run, LOG_FILE the run's Log.txt.
import json, re, sys
o = json.loads(sys.argv[1])
t = open(sys.argv[2]).read()
log = open(sys.argv[3], errors="replace").read()
def field(name):
    return float(re.search(re.escape(name) + r":\s*([0-9.]+)", t).group(1))
wall = re.search(r"wall clock.*: ([0-9:.]+)", t).group(1).split(":")
p, r = sys.argv[4], sys.argv[5]
print(f"{p}\t{r}\tengine_down\t{o['download_kbits_per_sec']}")
print(f"{p}\t{r}\tengine_up\t{o['upload_kbits_per_sec']}")
print(f"{p}\t{r}\trss_kib\t{field('Maximum resident set size (kbytes)'):.0f}")
print(f"{p}\t{r}\tcpu_s\t{field('User time (seconds)') + field('System time (seconds)'):.2f}")
print(f"{p}\t{r}\twall_s\t{sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall))):.1f}")
# The size of one upload request, for the model of what the link allows it.
m = re.search(r"Send Complete: (\d+),", log)
if m:
    print(f"{p}\t{r}\trequest_bytes\t{m.group(1)}")
