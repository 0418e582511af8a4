#!/usr/bin/env python3
"""traybench: the tray on a private X display with a tray host (Xvfb and trayer).

For the real program it measures the time from its start to its icon embedded in the tray, then
its CPU time (from /proc/<pid>/stat) and resident size (VmRSS, VmHWM from /proc/<pid>/status)
over an idle period: once with no device, once with one handheld that an agent script reports in
the first scan. For one animating activity it runs bench/trayanimation, the tray alone, since the
program animates only for transactions.

Two cases with a real simulated handheld (devicesim's TCP handheld, listed in the sample
package's sim/endpoints.txt) run the program with its loopback HTTP server on, each start in a
network namespace of its own (`unshare -n`) with the handheld beside it, so that no other
program's port or traffic meets it:
- idle CPU with the handheld found, in pairs against the same program with no handheld (the
  anchor), alternating, --pairs times, each run --pair-seconds (at least 120 s, so that a probe
  every few seconds and the enumerators' 15 s polls come many times over): CPU time from
  /proc/<pid>/stat (utime+stime, in clock ticks), beside it the time on CPU that the scheduler
  counts for every thread (/proc/<pid>/task/*/schedstat, in ns: a handheld's share is a few ticks
  in two minutes) and the wake-ups (context switches of every thread, /proc/<pid>/task/*/status);
- plug to balloon: with the program settled, the handheld is listed ("plugged"), and the time to
  the balloon window on screen is taken, with, from the program's log, the record's creation (the
  agent's "found handheld" line) to "added device with esn" and to the balloon's log line; then
  unlisted and listed again: the second balloon, whose code and data are loaded, is the anchor.

Usage: traybench.py BUILD_DIR [--seconds 60] [--runs 5] [--pairs 5] [--pair-seconds 120] [--plugs 5]
                    [--only CASES]
Every process it starts it ends by its PID, and its temporary folders go with it.
"""

import argparse
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
FIRST_SCAN_AGENT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "handheldagent",
                                     "firstscanagent.js")
MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<ScriptManifest>
  <ScriptFile fileName="firstscanagent.js" version="1.0" subPath="/"/>
</ScriptManifest>
"""


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def thread_figures(pid):
    """(ns on CPU, context switches) summed over the process's threads; a thread that ended since
    the last reading is missed by both readings alike only if it lived wholly between them."""
    on_cpu = switches = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                on_cpu += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended while being read
    return on_cpu, switches


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return -1


class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                       pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not name its display")
            number += chunk
        os.close(read_end)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), QT_QPA_PLATFORM="xcb")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                      "--height", "32", "--SetDockType", "true", "--transparent", "false", "--tint", "0xffffff"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 15
        # The panel window appears once trayer has claimed the tray selection.
        while time.time() < deadline and not self.run(["xdotool", "search", "--name", "^panel$"]).strip():
            time.sleep(0.05)

    def run(self, command):
        return subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()

    def icon_of(self, pid):
        """Whether a small window of the process is mapped at the bottom right (its tray icon)."""
        for window in self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ""]).split():
            geometry = dict(line.split("=", 1) for line in
                            self.run(["xdotool", "getwindowgeometry", "--shell", window]).split() if "=" in line)
            x, y, w, h = (int(geometry.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            if 8 < w <= 64 and h <= 64 and x > 640 and y > 512:
                return True
        return False

    def close(self):
        for process in (self.tray, self.server):
            process.send_signal(signal.SIGTERM)
            process.wait(10)


def end(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def home_environment(display, home, server=False):
    env = dict(display.env, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/runtime", TMPDIR=home + "/tmp",
               LC_ALL="en_US.UTF-8")
    for folder in ("config/Morvane", "data", "cache", "runtime", "tmp"):
        os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "config/Morvane/Ferrow.conf"), "w") as f:
        f.write("[General]\nisHttpServerEnabled=%s\n" % ("true" if server else "false"))
    return env


def bundle_with_agent(build, scratch):
    """A bundle of its own: the built program, the build's Frameworks, a package of the agent."""
    bundle = os.path.join(scratch, "bundle")
    os.makedirs(os.path.join(bundle, "bin"))
    os.makedirs(os.path.join(bundle, "Resources"))
    shutil.copy2(os.path.join(build, "bundle/bin/VelotideExpress"), os.path.join(bundle, "bin"))
    os.symlink(os.path.join(build, "bundle/Frameworks"), os.path.join(bundle, "Frameworks"))
    scripts = os.path.join(scratch, "scripts")
    os.makedirs(scripts)
    with open(os.path.join(scripts, "ScriptManifest.xml"), "w") as f:
        f.write(MANIFEST)
    with open(os.path.join(scripts, "firstscanagent.js"), "w") as f:
        with open(FIRST_SCAN_AGENT_FILE) as agent:
            f.write(agent.read().replace("@ESN@", "BENCH0001").replace("@DESCRIPTION@", "Tavrin 5"))
    subprocess.run([os.path.join(build, "bundle/Tools/scriptpackager"), scripts,
                    os.path.join(bundle, "Resources/ScriptManifest.xml.package")], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(bundle, "bin/VelotideExpress")


def measure(display, command, env, seconds, wait_for_icon=True):
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    icon_ms = None
    try:
        deadline = started + 30
        while time.monotonic() < deadline:
            if display.icon_of(process.pid):
                icon_ms = (time.monotonic() - started) * 1000
                break
            time.sleep(0.01)
        time.sleep(3)  # start-up's own work (package, services, first scan) settles
        ticks = cpu_ticks(process.pid)
        begin = time.monotonic()
        time.sleep(seconds)
        cpu = (cpu_ticks(process.pid) - ticks) / CLOCK_TICKS / (time.monotonic() - begin) * 100
        rss = status_kb(process.pid, "VmRSS:") / 1024
        hwm = status_kb(process.pid, "VmHWM:") / 1024
        anon = status_kb(process.pid, "RssAnon:") / 1024
        mapped = status_kb(process.pid, "RssFile:") / 1024
    finally:
        end(process)
    return icon_ms, cpu, rss, hwm, anon, mapped


LOG_TIME = re.compile(r"\[(\d\d):(\d\d):(\d\d):(\d\d\d)\]")


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def min_median_max(values, digits=2):
    if not values:
        return "-"
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), median(values), max(values)))


def find_devicesim(build):
    for path in ("tools/bin/devicesim", "tools/devicesim/devicesim", "bundle/Tools/devicesim"):
        if os.access(os.path.join(build, path), os.X_OK):
            return os.path.join(build, path)
    raise RuntimeError("devicesim not found in the build")


def sandbox_file(home):
    folder = os.path.join(home, "data/Morvane/Velotide Express/sim")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "endpoints.txt")


def list_end_points(home, end_points):
    path = sandbox_file(home)
    with open(path + ".new", "w") as f:
        f.write("# handhelds reached over TCP\n" + "".join(e + "\n" for e in end_points))
    os.replace(path + ".new", path)


class Handheld:
    """The program started in a network namespace of its own, devicesim's TCP handheld beside it."""

    def __init__(self, program, env, devicesim, scratch, esn="BENCH0002"):
        self.pid_file = os.path.join(scratch, "handheld.pid")
        self.end_point_file = os.path.join(scratch, "handheld.out")
        script = ('ip link set lo up && "$0" --link tcp --protocol handheld --esn "$1" --timeout 3600 > "$2" 2>/dev/null'
                  ' & echo $! > "$3"; exec "$4"')
        unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
        self.process = subprocess.Popen(unshare + ["sh", "-c", script, devicesim, esn, self.end_point_file, self.pid_file,
                                                   program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.end_point = None
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not self.end_point:
            try:
                with open(self.end_point_file) as f:
                    first = f.readline()
                if first.startswith("endpoint ") and first.endswith("\n"):
                    self.end_point = first[len("endpoint "):].strip()
            except FileNotFoundError:
                pass
            time.sleep(0.02)

    def end(self):
        end(self.process)
        try:
            with open(self.pid_file) as f:
                pid = int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return
        # No longer our child once the program has gone: ended by its PID and watched until gone.
        try:
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
                time.sleep(0.05)
            if os.path.exists(f"/proc/{pid}"):
                os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def wait_for_icon(display, pid, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if display.icon_of(pid):
            return True
        time.sleep(0.01)
    return False


def windows_of(display, pid):
    """The mapped windows that xdotool finds for the process (it also names the root and the panel,
    which a baseline taken before the plug leaves out)."""
    return set(display.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ""]).split())


def is_wide(display, window):
    geometry = dict(line.split("=", 1) for line in
                    display.run(["xdotool", "getwindowgeometry", "--shell", window]).split() if "=" in line)
    return int(geometry.get("WIDTH", 0)) > 64


def wait_for_balloon(display, pid, baseline, seconds=10):
    """The time a window wider than the icon, not there at the baseline, was first seen mapped: the
    balloon. Taken when the search that saw it returned, so late by at most one search (40-130 ms
    on a loaded machine); None if none came."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        fresh = windows_of(display, pid) - baseline
        seen = time.time()
        for window in fresh:
            if is_wide(display, window):
                return seen
            baseline.add(window)
    return None


def log_times(home, texts, seconds=10):
    """The wall-clock time (s since the epoch) of the first log line after `after` holding each text."""
    path = os.path.join(home, "data/Morvane/Velotide Express/Logging/Log.txt")
    deadline = time.monotonic() + seconds
    found = {}
    while time.monotonic() < deadline:
        found = {}
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = []
        for text, after in texts:
            for line in lines:
                match = LOG_TIME.search(line)
                if not match or text not in line:
                    continue
                h, m, sec, ms = (int(g) for g in match.groups())
                today = datetime.datetime.now().replace(hour=h, minute=m, second=sec, microsecond=ms * 1000)
                when = today.timestamp()
                if when >= after - 0.002:
                    found[text] = when
                    break
        if len(found) == len(texts):
            return found
        time.sleep(0.1)
    return found


def measure_idle_pair(display, program, devicesim, scratch, index, seconds):
    """One pair, HTTP server on for both: (no handheld, one TCP handheld), each a dict of the CPU %
    of a core from /proc/<pid>/stat and from the threads' schedstat, wake-ups a second, and whether
    the handheld was found."""
    figures = []
    for with_handheld in (False, True):
        home = os.path.join(scratch, f"idle{index}{'h' if with_handheld else ''}")
        env = home_environment(display, home, server=True)
        work = os.path.join(scratch, f"work{index}{'h' if with_handheld else ''}")
        os.makedirs(work)
        started = Handheld(program, env, devicesim, work)
        try:
            if with_handheld:
                list_end_points(home, [started.end_point])
            wait_for_icon(display, started.process.pid)
            time.sleep(3)
            ticks = cpu_ticks(started.process.pid)
            on_cpu, switches = thread_figures(started.process.pid)
            begin = time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - begin
            cpu = (cpu_ticks(started.process.pid) - ticks) / CLOCK_TICKS / elapsed * 100
            on_cpu_after, switches_after = thread_figures(started.process.pid)
            found = bool(log_times(home, [("added device with esn", 0)], 0.5)) if with_handheld else True
        finally:
            started.end()
        figures.append({"cpu": cpu, "scheduled": (on_cpu_after - on_cpu) / 1e9 / elapsed * 100,
                        "wakeups": (switches_after - switches) / elapsed, "found": found})
    return figures


def measure_plugs(display, program, devicesim, scratch, index):
    """Plug to balloon on screen, the first balloon of the program and the same handheld plugged again."""
    home = os.path.join(scratch, f"plug{index}")
    env = home_environment(display, home, server=True)
    work = os.path.join(scratch, f"plugwork{index}")
    os.makedirs(work)
    list_end_points(home, [])
    started = Handheld(program, env, devicesim, work)
    results = []
    try:
        wait_for_icon(display, started.process.pid)
        time.sleep(3)  # start-up settles; the balloon's warm-up runs at idle
        baseline = windows_of(display, started.process.pid)
        for plug in range(2):
            if plug:
                list_end_points(home, [])
                # Unlisted: the handheld leaves at the next round, with its own balloon, gone after 5 s.
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and not log_times(home, [("is no longer connected", plugged)], 0):
                    time.sleep(0.05)
                while time.monotonic() < deadline and any(is_wide(display, w) for w in
                                                          windows_of(display, started.process.pid) - baseline):
                    time.sleep(0.1)
                time.sleep(1)
            plugged = time.time()
            list_end_points(home, [started.end_point])
            on_screen = wait_for_balloon(display, started.process.pid, set(baseline))
            times = log_times(home, [("TavrinDiscoveryAgent: found handheld", plugged),
                                     ("added device with esn", plugged), ("FerrowTray: balloon", plugged)])
            found = times.get("TavrinDiscoveryAgent: found handheld")
            added = times.get("added device with esn")
            balloon = times.get("FerrowTray: balloon")
            results.append({
                "plug_ms": (on_screen - plugged) * 1000 if on_screen else None,
                "found_added_ms": (added - found) * 1000 if found and added else None,
                "found_balloon_line_ms": (balloon - found) * 1000 if found and balloon else None,
                "found_on_screen_ms": (on_screen - found) * 1000 if found and on_screen else None,
            })
    finally:
        started.end()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--runs", type=int, default=5, help="starts timed for the icon")
    parser.add_argument("--pairs", type=int, default=5, help="idle pairs: no handheld, one TCP handheld")
    parser.add_argument("--pair-seconds", type=float, default=120,
                        help="idle window of each run of a pair (at least 120 s)")
    parser.add_argument("--plugs", type=int, default=5, help="starts of the program, each plugged twice")
    parser.add_argument("--only", default="start,idle,handheld,plug",
                        help="cases to run: start (icon and idle rows), handheld (idle pairs), plug")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.join(build, "bundle/bin/VelotideExpress")
    only = set(args.only.split(","))
    # Without its package the program runs no agent: it would idle beside a handheld it never asks.
    if not os.path.exists(os.path.join(build, "bundle/Resources/ScriptManifest.xml.package")):
        parser.error(f"{build} has no script package: build the target ferrowscriptpackage")
    display = Display()
    try:
        with tempfile.TemporaryDirectory() as scratch:
            if "handheld" in only:
                if args.pair_seconds < 120:
                    parser.error("--pair-seconds: a pair's runs need at least 120 s each")
                devicesim = find_devicesim(build)
                loads = [load_average()]
                pairs = []
                for index in range(args.pairs):
                    pair = measure_idle_pair(display, program, devicesim, scratch, index, args.pair_seconds)
                    loads.append(load_average())
                    anchor, handheld = pair
                    print(f"pair {index + 1}: no handheld {anchor['cpu']:.3f} % ({anchor['scheduled']:.3f} % scheduled,"
                          f" {anchor['wakeups']:.2f} wake-ups/s), one TCP handheld {handheld['cpu']:.3f} %"
                          f" ({handheld['scheduled']:.3f} % scheduled, {handheld['wakeups']:.2f} wake-ups/s)"
                          f"{'' if handheld['found'] else ' (the handheld was NOT found)'}, load {loads[-1]:.1f}",
                          flush=True)
                    pairs.append(pair)

                def column(side, key):
                    return [p[side][key] for p in pairs]

                def extra(key):
                    return [p[1][key] - p[0][key] for p in pairs]
                print(f"\nIdle CPU, HTTP server on, {args.pairs} pairs of {args.pair_seconds:.0f} s,"
                      f" load {min_median_max(loads, 1)} (min / median / max)")
                print("| Case | CPU % of a core (/proc/<pid>/stat) | Above the anchor, same pair"
                      " | CPU % scheduled (schedstat) | Above the anchor | Wake-ups a second | Above the anchor |")
                print("|---|---:|---:|---:|---:|---:|---:|")
                print(f"| no handheld (anchor) | {min_median_max(column(0, 'cpu'), 3)} |"
                      f" | {min_median_max(column(0, 'scheduled'), 3)} |"
                      f" | {min_median_max(column(0, 'wakeups'))} | |")
                print(f"| one TCP handheld (devicesim), found | {min_median_max(column(1, 'cpu'), 3)}"
                      f" | {min_median_max(extra('cpu'), 3)}"
                      f" | {min_median_max(column(1, 'scheduled'), 3)} | {min_median_max(extra('scheduled'), 3)}"
                      f" | {min_median_max(column(1, 'wakeups'))} | {min_median_max(extra('wakeups'))} |")
            if "plug" in only:
                devicesim = find_devicesim(build)
                loads = [load_average()]
                first, again = [], []
                for index in range(args.plugs):
                    results = measure_plugs(display, program, devicesim, scratch, index)
                    loads.append(load_average())
                    print(f"start {index + 1}: {results}, load {loads[-1]:.1f}", flush=True)
                    first.append(results[0])
                    if len(results) > 1:
                        again.append(results[1])

                def column(rows, key):
                    return [r[key] for r in rows if r.get(key) is not None]
                print(f"\nPlug to balloon, {args.plugs} starts, load {min_median_max(loads, 1)} (ms, min / median / max)")
                print("| Balloon | Listed to on screen | Record created to added device | Record created to balloon logged"
                      " | Record created to on screen |")
                print("|---|---:|---:|---:|---:|")
                for name, rows in (("first of the program", first), ("the same handheld again (anchor)", again)):
                    print(f"| {name} | {min_median_max(column(rows, 'plug_ms'), 0)}"
                          f" | {min_median_max(column(rows, 'found_added_ms'), 0)}"
                          f" | {min_median_max(column(rows, 'found_balloon_line_ms'), 0)}"
                          f" | {min_median_max(column(rows, 'found_on_screen_ms'), 0)} |")
            if "start" not in only:
                return 0
            starts = []
            for run in range(args.runs):
                home = os.path.join(scratch, f"start{run}")
                icon_ms = measure(display, [program], home_environment(display, home), 0.1)[0]
                starts.append(icon_ms)
            print("start to icon embedded, ms:", ", ".join("%.0f" % s if s else "none" for s in starts))
            rows = []
            env = home_environment(display, os.path.join(scratch, "idle"))
            rows.append(("no device (the build's script package)",) + measure(display, [program], env, args.seconds))
            agent_program = bundle_with_agent(build, scratch)
            env = home_environment(display, os.path.join(scratch, "device"))
            rows.append(("one handheld reported by an agent script",) + measure(display, [agent_program], env, args.seconds))
            env = home_environment(display, os.path.join(scratch, "animation"))
            rows.append(("the tray alone, one animating activity (trayanimation)",)
                        + measure(display, [os.path.join(build, "bench/trayanimation")], env, args.seconds))
            print("| Case | Icon ms | CPU % of a core | VmRSS MiB | VmHWM MiB | RssAnon MiB | RssFile MiB |")
            print("|---|---:|---:|---:|---:|---:|---:|")
            for name, icon_ms, cpu, rss, hwm, anon, mapped in rows:
                icon = f"{icon_ms:.0f}" if icon_ms else "none"
                print(f"| {name} | {icon} | {cpu:.2f} | {rss:.1f} | {hwm:.1f} | {anon:.1f} | {mapped:.1f} |")
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
