#!/usr/bin/env python3
"""transactionfloodbench: one page starting thousands of transactions while the web service is out
of reach, so that each fails within milliseconds.

The real program runs with its loopback HTTP server on, in a network namespace of its own
(`unshare -n` as root, `unshare -rn` elsewhere), with the web service set to a closed port on
127.0.0.1. Each round sends --starts GET /transaction/<id>/start with one Origin, waits for the
transactions to end, and reads the program's resident size (VmRSS, VmHWM from
/proc/<pid>/status), how many transactions it holds (/transaction/list), the log files kept and
whether the log's first line, written at start-up, is still among them. The first row, the
program settled before any start, is the anchor that each round's size is set against.

Usage: transactionfloodbench.py BUILD_DIR [--rounds 3] [--starts 2000]
Every process it starts it ends by its PID, and its temporary folder goes with it.
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from traybench import status_kb

PORT = 53099
ORIGIN = "http://flood.example"


def get(path, origin=None):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    try:
        connection.request("GET", path, headers={"Origin": origin} if origin else {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def log_state(log_folder):
    names = sorted(os.listdir(log_folder)) if os.path.isdir(log_folder) else []
    first_kept = False
    for name in names:
        with open(os.path.join(log_folder, name), "rb") as f:
            if b"PlainTextLoggingWriter: starting up" in f.read():
                first_kept = True
    return len(names), first_kept


def inside(program, rounds, starts):
    """Runs in the namespace: the program, the rounds, one JSON line per row."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    home = tempfile.mkdtemp(prefix="floodbench.")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/runtime", QT_QPA_PLATFORM="offscreen")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log_folder = os.path.join(env["XDG_DATA_HOME"], "Morvane", "Velotide Express", "Logging")
    output = open(os.path.join(home, "output.txt"), "wb")
    process = subprocess.Popen([program, "-s:isHttpServerEnabled", "true", "-s:webServiceHost", "127.0.0.1:9"],
                               env=env, stdout=output, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                get("/transaction/list")
                break
            except OSError:
                time.sleep(0.2)
        time.sleep(3)

        def row(name, taken, refused):
            transactions = json.loads(get("/transaction/list")[1]).get("Transactions", [])
            files, first_kept = log_state(log_folder)
            print(json.dumps({"row": name, "taken": taken, "refused": refused, "held": len(transactions),
                              "rss_kb": status_kb(process.pid, "VmRSS:"), "hwm_kb": status_kb(process.pid, "VmHWM:"),
                              "log_files": files, "first_line_kept": first_kept}), flush=True)

        row("settled, before any start (anchor)", 0, 0)
        for round_number in range(1, rounds + 1):
            taken = refused = 0
            started = time.time()
            for i in range(starts):
                status, _ = get(f"/transaction/{round_number * 100000 + i}/start", ORIGIN)
                if status == 200:
                    taken += 1
                else:
                    refused += 1
            # Each ends within milliseconds of its start; a few seconds let the last ones end.
            time.sleep(3)
            row(f"after round {round_number} ({time.time() - started:.0f} s)", taken, refused)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        output.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--starts", type=int, default=2000)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "bundle", "bin", "VelotideExpress")
    if args.inside:
        inside(program, args.rounds, args.starts)
        return 0
    if not os.path.exists(program):
        print(f"no program at {program}", file=sys.stderr)
        return 1
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    result = subprocess.run(unshare + [sys.executable, os.path.abspath(__file__), args.build, "--inside",
                                       "--rounds", str(args.rounds), "--starts", str(args.starts)],
                            stdout=subprocess.PIPE, check=False)
    rows = [json.loads(line) for line in result.stdout.decode().splitlines() if line.startswith("{")]
    if not rows:
        print("no rows: the run failed", file=sys.stderr)
        return 1
    anchor = rows[0]["rss_kb"]
    print("| row | taken | refused | held | VmRSS MiB | VmHWM MiB | VmRSS / anchor | log files | first line kept |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for r in rows:
        print(f"| {r['row']} | {r['taken']} | {r['refused']} | {r['held']} | {r['rss_kb'] / 1024:.1f} | "
              f"{r['hwm_kb'] / 1024:.1f} | {r['rss_kb'] / anchor:.2f} | {r['log_files']} | "
              f"{'yes' if r['first_line_kept'] else 'no'} |")
    return 0 if result.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
