#!/usr/bin/env python3
"""Everything the build found (libraries, pkg-config modules, CMake packages, programs) comes
from a Debian package that scripts/setup installs or from one that such a package depends on,
so that a fresh Debian 12 machine set up by scripts/setup builds. What only the tests and
benchmarks link must come from the full set-up; the rest from the one scripts/run does.

    setup-packages.py SOURCE_DIR BINARY_DIR
"""
import os
import re
import subprocess
import sys

# Cache entries of what only the tests and benchmarks link.
TEST_ONLY = re.compile(r"^(GTest_DIR|benchmark_DIR|pkgcfg_lib_umockdev_|pkgcfg_lib_xmlsec1_openssl_)")
# Entries that name no input of the build.
IGNORED = re.compile(r"^(CMAKE_INSTALL_|CMAKE_DLLTOOL$|CMAKE_CACHEFILE_DIR$|CMAKE_HOME_DIRECTORY$)")


def setup_list(source, mode):
    env = dict(os.environ, ZENTREL_SETUP=mode)
    out = subprocess.run([os.path.join(source, "scripts", "setup"), "--list"], env=env, check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return set(out.split())


def installed_depends():
    """Package name -> names it depends on (Depends, Pre-Depends; every alternative)."""
    depends = {}
    provides = {}
    with open("/var/lib/dpkg/status", encoding="utf-8") as status:
        for stanza in status.read().split("\n\n"):
            fields = {}
            key = None
            for line in stanza.splitlines():
                if line.startswith((" ", "\t")) and key:
                    fields[key] += " " + line.strip()
                elif ":" in line:
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()
            if "Package" not in fields or "install ok installed" not in fields.get("Status", ""):
                continue
            names = set()
            for field in ("Depends", "Pre-Depends"):
                for alternative in re.split(r"[,|]", fields.get(field, "")):
                    name = alternative.strip().split(" ")[0].split(":")[0]
                    if name:
                        names.add(name)
            depends[fields["Package"]] = names
            for provided in fields.get("Provides", "").split(","):
                provided = provided.strip().split(" ")[0]
                if provided:
                    provides.setdefault(provided, set()).add(fields["Package"])
    return depends, provides


def closure(packages, depends, provides):
    seen = set()
    todo = list(packages)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo.extend(depends.get(name, ()))
        todo.extend(provides.get(name, ()))
    return seen


def owners(path):
    result = subprocess.run(["dpkg", "-S", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0:
        return set()
    names = set()
    for line in result.stdout.splitlines():
        if line.startswith("diversion by") or ": " not in line:
            continue
        for name in line.split(": ")[0].split(","):
            names.add(name.strip().split(":")[0])
    return names


def main():
    source, binary = sys.argv[1], sys.argv[2]
    entries = {}
    with open(os.path.join(binary, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            match = re.match(r"^([A-Za-z0-9_.+-]+):(FILEPATH|PATH|INTERNAL)=(.*)$", line.rstrip("\n"))
            if match:
                entries[match.group(1)] = (match.group(2), match.group(3))

    problems = []
    # A pkg-config module looked for and not found: pkg_check_modules without REQUIRED goes on.
    for name, (_, value) in entries.items():
        checked = re.match(r"^__pkg_config_checked_(.+)$", name)
        if checked and value == "1" and entries.get(checked.group(1) + "_FOUND", ("", ""))[1] != "1":
            problems.append(f"the pkg-config module of {checked.group(1)} was not found")

    depends, provides = installed_depends()
    run_set = closure(setup_list(source, "run"), depends, provides)
    all_set = closure(setup_list(source, "all"), depends, provides)
    checked = 0
    for name, (kind, value) in sorted(entries.items()):
        if IGNORED.match(name):
            continue
        wanted = kind in ("FILEPATH", "PATH") or name == "_Python3_EXECUTABLE"
        if not wanted or not value.startswith("/"):
            if kind == "FILEPATH" and value.endswith("-NOTFOUND") and re.search(r"(_LIB|_LIBRARY)$", name):
                problems.append(f"{name}: not found")
            continue
        if value.startswith("/opt/zentrel-deps/") or value.startswith(source) or value.startswith(binary):
            continue  # scripts/setup's own build, or the tree itself
        packages = owners(value)
        if not packages and os.path.islink(value):
            packages = owners(os.path.realpath(value))  # /etc/alternatives
        if not packages and os.access(value, os.X_OK) and not os.path.isdir(value):
            # A program found elsewhere first (a version manager's shim, /usr/local): the
            # machine's Debian package of the same command counts.
            packages = owners("/usr/bin/" + os.path.basename(value))
        if not packages:
            problems.append(f"{name}={value}: from no Debian package")
            continue
        needed = all_set if TEST_ONLY.match(name) else run_set
        checked += 1
        if not packages & needed:
            which = "scripts/setup" if needed is all_set else "ZENTREL_SETUP=run scripts/setup"
            problems.append(f"{name}={value}: from {', '.join(sorted(packages))}, which {which} does not install")

    for problem in problems:
        print("setup-packages:", problem)
    print(f"setup-packages: {checked} found libraries and programs checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
