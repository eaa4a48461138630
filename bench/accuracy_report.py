# The report of bench/accuracy.sh: medians of the raw results per profile and direction, printed
# for the console and written to BLOCK as the Markdown block for the results file:
#   python3 bench/accuracy_report.py RESULTS PARAMS BLOCK COMMAND HZ HZ_SOURCE ELAPSED RUNS LOAD
import datetime, math, os, statistics, subprocess, sys

results, params, block, command, hz, hz_source, elapsed, runs, load = sys.argv[1:]
MSS, OVERHEAD = 1448, 66  # TCP payload per full frame; TCP+IP headers with timestamps and Ethernet
values = {}
for line in open(results):
    p, r, what, v = line.rstrip("\n").split("\t")
    values.setdefault((p, what), []).append(float(v))
def med(p, what):
    v = values.get((p, what))
    return statistics.median(v) if v else None
def listed(p, what):
    return ", ".join(f"{x:.0f}" for x in values.get((p, what), [])) or "-"
def f(x, fmt):
    return format(x, fmt) if x is not None else "-"

rows, console, setup, resources, every = [], [], [], [], []
for line in open(params):
    p, down, up, page, bd, bu, ld, lu, upref, dd, du = line.rstrip("\n").split("\t")
    down, up, bd, bu = int(down), int(up), int(bd), int(bu)
    # What a perfect timer would report on this link. A bulk transfer gets the
    # goodput ceiling; one upload request also gets the tbf bucket's first
    # burst bytes at once, which shortens its short transfer.
    request = med(p, "request_bytes") or 30371
    wire = request + math.ceil(request / MSS) * OVERHEAD
    models = {"down": MSS / (MSS + OVERHEAD), "up": request / (wire - bu)}
    engine_drops = {d: int(sum(values.get((p, f"engine_drops_{d}"), []))) for d in ("down", "up")}
    total_drops = {"down": int(dd or 0), "up": int(du or 0)}
    setup.append(f"| {down}/{up} | {int(page):,} B | {bd:,} / {bu:,} B | {ld} / {lu} ms | {int(upref):,} B "
                 f"| {engine_drops['down']} / {engine_drops['up']} "
                 f"| {total_drops['down'] - engine_drops['down']} / {total_drops['up'] - engine_drops['up']} |")
    for direction, rate in (("down", down), ("up", up)):
        em, rm = med(p, f"engine_{direction}"), med(p, f"ref_{direction}")
        er = em / rate if em else None
        rr = rm / rate if rm else None
        vs = em / rm if em and rm else None
        in_goal = "yes" if er and 0.90 <= er <= 1.05 else "no"
        near_ref = "yes" if vs and abs(vs - 1) <= 0.05 else "no"
        rows.append(f"| {down}/{up} | {direction} | {rate} | {f(em, '.0f')} | {f(er, '.3f')} "
                    f"| {models[direction]:.3f} | {f(rm, '.0f')} | {f(rr, '.3f')} | {f(vs, '.3f')} "
                    f"| {in_goal} | {near_ref} |")
        console.append(f"{f'{down}/{up}':>11} {direction:>4}: shaped {rate:>5}  engine {f(em, '6.0f')} "
                       f"= {f(er, '.3f')} (tbf model {models[direction]:.3f})  reference {f(rm, '6.0f')} "
                       f"= {f(rr, '.3f')}  engine/reference {f(vs, '.3f')}  in 0.90-1.05: {in_goal:3}  "
                       f"within 5% of reference: {near_ref}")
        console.append(f"{'':>18}runs: engine {listed(p, f'engine_{direction}')}; "
                       f"reference {listed(p, f'ref_{direction}')}")
        every.append(f"- {down}/{up} {direction}: engine {listed(p, f'engine_{direction}')}; "
                     f"reference {listed(p, f'ref_{direction}')}")
    rss, cpu, wall = med(p, "rss_kib"), med(p, "cpu_s"), med(p, "wall_s")
    if rss is not None:
        resources.append(f"| {down}/{up} | {rss / 1024:.1f} MiB | {cpu:.2f} s | {wall:.1f} s |")
        console.append(f"{'':>18}one brondel-cli run (median): max RSS {rss / 1024:.1f} MiB, "
                       f"CPU user+sys {cpu:.2f} s, wall clock {wall:.1f} s")

failures = []
for (p, what), v in sorted(values.items()):
    if what == "engine_failure":
        failures.append(f"- {p}: {len(v)} engine run(s) did not complete and are left out of the medians.")
    elif what == "sim_failure":
        failures.append(f"- {p}: velkor-sim ended unexpectedly {len(v)} time(s) (exit status "
                        f"{', '.join(str(int(x)) for x in v)}) and was started again.")
if failures:
    failures.append("")
console += [line for line in failures if line]
print("\n".join(console))
kernel = subprocess.run(["uname", "-r"], capture_output=True, text=True).stdout.strip()
now = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
out = [
    f"Produced by `{command}` (as root, from the repository root) on {now}; kernel {kernel}, "
    f"HZ {hz} ({hz_source}), {os.cpu_count()} CPUs, load average {load} at the start; {runs} runs per profile, "
    f"medians shown; the benchmark took {elapsed} s.",
    "",
    "| profile down/up (kbit/s) | direction | shaped (kbit/s) | engine (kbit/s) | engine / shaped "
    "| tbf model / shaped | reference (kbit/s) | reference / shaped | engine / reference "
    "| engine in 0.90–1.05 | engine within 5% of reference |",
    "|---|---|---|---|---|---|---|---|---|---|---|",
    *rows,
    "",
    *failures,
    "Every run (kbit/s):",
    "",
    *every,
    "",
    "Link per profile (drops are packets tbf dropped during the engine runs and during the reference transfers):",
    "",
    "| profile down/up (kbit/s) | page size | tbf burst down / up | tbf latency down / up "
    "| reference upload | drops, engine down / up | drops, reference down / up |",
    "|---|---|---|---|---|---|---|",
    *setup,
    "",
    "One `brondel-cli run` (median of the runs, from /usr/bin/time -v; the run includes fetching the test "
    "resources, creating the random data file, 4 uploads, 8 page downloads and posting the result):",
    "",
    "| profile down/up (kbit/s) | max RSS | CPU user+sys | wall clock |",
    "|---|---|---|---|",
    *resources,
]
open(block, "w").write("\n".join(out) + "\n")
