#!/usr/bin/env python3
"""The layering check passes on the source tree, fails on every kind of back-edge, and fails on a
table entry that no include uses; and the README's layout table says what the check's table says."""
import importlib.util
import os
import re
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layering.py")

# (case, file, include, passes)
CASES = [
    ("a link includes the core", "devices/links/serial/x.cpp", "core/statusresult.h", True),
    ("a library includes its own folder", "devices/transfers/x.cpp", "devices/links/device.h", True),
    ("the program includes the tray", "app/x.cpp", "ui/traycontroller.h", True),
    ("a test includes its simulators", "tests/devices/x.cpp", "tools/simulators/memorydevice.h", True),
    ("a header beside the file", "tools/simulators/usb/x.cpp", "simbus.h", True),
    ("the core includes the program", "core/x.cpp", "app/ferrowapplication.h", False),
    ("the core includes the links", "core/x.h", "devices/links/device.h", False),
    ("the scripting library includes the core", "scripting/x.cpp", "core/statusresult.h", False),
    ("the records include discovery", "records/x.cpp", "discovery/deviceinterfaceselector.h", False),
    ("the transaction model includes the web", "transactions/model/x.cpp", "web/server/httpservice.h", False),
    ("the user interface includes the bindings", "ui/x.cpp", "bindings/ferrowregistrar.h", False),
    ("a link includes test support", "devices/x.cpp", "tests/support/testmain.h", False),
    ("the web server includes the transactions", "web/server/x.cpp", "transactions/transactionservice.h", False),
    ("the web server includes the web client", "web/server/x.cpp", "web/client/httpgetrequest.h", True),
    ("the web client includes the web server", "web/client/x.cpp", "web/server/httpservice.h", False),
    ("the bindings include the web server", "bindings/x.cpp", "web/server/httpservice.h", False),
]

# Whole small trees, checked for unused entries too: (case, {file: [includes]}, the folders the
# failure names, or None when it passes). A folder the tree does not hold is not checked.
UNUSED_CASES = [
    ("a folder that includes from every folder it lists",
     {"devices/links/x.cpp": ["core/statusresult.h"], "devices/transfers/y.h": ["platform/datafolder.h"]}, None),
    ("a folder that no longer includes one it lists",
     {"devices/links/x.cpp": ["core/statusresult.h"]}, ("devices", "platform")),
    ("a folder whose own headers are all it includes",
     {"transactions/model/x.cpp": ["transactions/model/x.h"]}, ("transactions/model", "core")),
]

# The README names folders in its "may use" column by these words.
README_NAMES = {"web client": "web/client", "web server": "web/server", "transaction model": "transactions/model",
                "simulators": "tools/simulators"}


def load_check():
    spec = importlib.util.spec_from_file_location("check_layering", CHECK)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def readme_faults():
    """Each row of the README's layout table for a folder of the graph lists what the check allows it."""
    check = load_check()
    graph = dict(check.LIBRARIES)
    faults = []
    seen = set()
    with open(os.path.join(os.path.dirname(CHECK), "..", "README.md"), encoding="utf-8") as readme:
        for line in readme:
            match = re.match(r"^\| `([^`]+?)/?` .*\| ([^|]*) \|$", line.rstrip("\n"))
            if not match:
                continue
            folder = check.folder_of(match.group(1))
            may_use = match.group(2).strip()
            if folder not in graph:
                continue
            seen.add(folder)
            # A row that says more than a list (the tools and their simulators) is read by people.
            if ":" in may_use:
                continue
            names = [] if may_use == "Qt only" else [name.strip() for name in may_use.split(",")]
            listed = {README_NAMES.get(name, name) for name in names}
            if listed != set(graph[folder]):
                faults.append(f"README row `{match.group(1)}` may use {sorted(listed)}; the check allows "
                              f"{sorted(graph[folder])}")
    # A subfolder may be told of in its folder's row (tools/simulators/ in the row of tools/).
    faults.extend(f"the README's layout table has no row for `{folder}/`" for folder in graph
                  if folder not in seen and not any(folder.startswith(other + "/") for other in seen))
    return faults


def run(root, *options):
    return subprocess.run([sys.executable, CHECK, *options, root], capture_output=True, text=True)


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as source:
            source.writelines(f'#include "{include}"\n' for include in includes)


def main():
    failures = []
    real = run(os.path.join(os.path.dirname(CHECK), ".."))
    if real.returncode != 0:
        failures.append("the source tree breaks the graph:\n" + real.stdout)
    for name, path, include, passes in CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {path: [include]})
            # One file uses little of what its folder may include: only the arrows are in question.
            result = run(root, "--arrows-only")
            if (result.returncode == 0) != passes:
                failures.append(f"{name}: expected {'pass' if passes else 'failure'}, got:\n{result.stdout}")
            elif not passes and path not in result.stdout:
                failures.append(f"{name}: the failure does not name the file:\n{result.stdout}")
    for name, files, named in UNUSED_CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            result = run(root)
            if (result.returncode == 0) != (named is None):
                failures.append(f"{name}: expected {'pass' if named is None else 'failure'}, got:\n{result.stdout}")
            elif named is not None and not any(all(word in line for word in named)
                                               for line in result.stdout.splitlines()):
                failures.append(f"{name}: no line names {' and '.join(named)}:\n{result.stdout}")
    failures.extend(readme_faults())
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(CASES) + len(UNUSED_CASES) + 2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
