#!/usr/bin/env python3
"""traybench: the tray on a private X display with a tray host (Xvfb and trayer).

For the real program it measures the time from its start to its icon embedded in the tray, then
its CPU time (from /proc/<pid>/stat) and resident size (VmRSS, VmHWM from /proc/<pid>/status)
over an idle period: once with no device, once with one handheld that an agent script reports in
the first scan. For one animating activity it runs bench/trayanimation, the tray alone, since the
program animates only for transactions.

Usage: traybench.py BUILD_DIR [--seconds 60] [--runs 5]
Every process it starts it ends by its PID.
"""

import argparse
import os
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


def home_environment(display, home):
    env = dict(display.env, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/runtime", TMPDIR=home + "/tmp",
               LC_ALL="en_US.UTF-8")
    for folder in ("config/Morvane", "data", "cache", "runtime", "tmp"):
        os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "config/Morvane/Ferrow.conf"), "w") as f:
        f.write("[General]\nisHttpServerEnabled=false\n")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--runs", type=int, default=5, help="starts timed for the icon")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.join(build, "bundle/bin/VelotideExpress")
    display = Display()
    try:
        with tempfile.TemporaryDirectory() as scratch:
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
