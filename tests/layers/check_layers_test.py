#!/usr/bin/env python3
"""tools/check-layers on small made-up trees: the archive pass (nm over archives built here
from a few lines of C++) and the resource pass, each case failing or passing as it should.

Usage: check_layers_test.py REPO_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(REPO, "tools", "check-layers")


def check(root, libraries):
    """Runs the tool on root/src with the given {library name: C++ source}; (exit code, output)."""
    build = os.path.join(root, "build")
    paths = []
    for name, code in libraries.items():
        folder = os.path.join(build, name)
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(folder, "part.cpp")
        with open(source, "w") as f:
            f.write(code)
        subprocess.run(["c++", "-c", "-fPIC", "-o", source + ".o", source], check=True)
        archive = os.path.join(folder, f"lib{name}.a")
        subprocess.run(["ar", "rcs", archive, source + ".o"], check=True)
        paths.append(archive)
    result = subprocess.run([sys.executable, TOOL, os.path.join(root, "src"), "--build", build] + paths,
                            capture_output=True, text=True)
    return result.returncode, result.stdout


class Tree:
    """A source tree with the project's layer table and the given files."""

    def __init__(self, files):
        self.root = tempfile.mkdtemp(prefix="layers-")
        shutil.copy(os.path.join(REPO, "ARCHITECTURE.md"), self.root)
        os.makedirs(os.path.join(self.root, "src"))
        for rel, text in files.items():
            path = os.path.join(self.root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def __enter__(self):
        return self.root

    def __exit__(self, *_):
        shutil.rmtree(self.root)


class ArchivePass(unittest.TestCase):
    CASES = [
        # (what, {library: source}, expected line or None for a pass)
        ("a lower library needs a higher one",
         {"zentrel_base": "void hostStart(); void baseWork() { hostStart(); }",
          "zentrel_host": "void hostStart() {}"},
         "zentrel_base (base) needs zentrel_host (host, upward): hostStart()"),
        ("a higher library needs a lower one",
         {"zentrel_base": "void baseWork() {}",
          "zentrel_host": "void baseWork(); void hostStart() { baseWork(); }"},
         None),
        ("two platform facilities need each other",
         {"zentrel_platform_one": "void twoCall(); void oneCall() { twoCall(); }",
          "zentrel_platform_two": "void oneCall(); void twoCall() { oneCall(); }"},
         "libraries that need each other: zentrel_platform_one -> zentrel_platform_two -> zentrel_platform_one"),
        ("a loop of three at one height",
         {"zentrel_biometrics": "void fssCall(); void bioCall() { fssCall(); }",
          "zentrel_biometrics_fss": "void isoCall(); void fssCall() { isoCall(); }",
          "zentrel_biometrics_iso": "void bioCall(); void isoCall() { bioCall(); }"},
         "libraries that need each other: zentrel_biometrics -> zentrel_biometrics_fss -> zentrel_biometrics_iso"),
        ("an inline function made higher up is no need of the higher library",
         {"zentrel_base": "inline int shared() { return 1; } int (*baseUse)() = &shared;",
          "zentrel_host": "inline int shared() { return 1; } int (*hostUse)() = &shared;"},
         None),
        ("a library of no folder",
         {"zentrel_nowhere": "void lost() {}"},
         "library 'zentrel_nowhere' belongs to no folder of the layer table"),
    ]

    def test_cases(self):
        for what, libraries, expected in self.CASES:
            with self.subTest(what), Tree({}) as root:
                code, out = check(root, libraries)
                if expected is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(expected, out)


class ResourcePass(unittest.TestCase):
    ICONS = 'zentrel_icon_resource(zentrel_{0} {0}_icons "${{PROJECT_SOURCE_DIR}}/src"\n  {1}:96:icons/x.png)\n'
    CASES = [
        ("an icon of a higher folder",
         {"syncview/CMakeLists.txt": ICONS.format("syncview", "updater/icons/warning_icon")},
         "src/syncview/CMakeLists.txt: syncview takes a resource of updater (upward): updater/icons/warning_icon:96:"),
        ("an icon of the resource folder",
         {"updater/CMakeLists.txt": ICONS.format("updater", "resource/icons/warning_icon")},
         None),
        ("a file of a higher folder by its path",
         {"base/CMakeLists.txt": 'set(_script "${PROJECT_SOURCE_DIR}/src/api/pages/x.js")\n'},
         "src/base/CMakeLists.txt: base takes a resource of api (upward)"),
        ("a resource file of a higher folder",
         {"viewer/pictures.qrc": "<RCC><qresource><file>../api/page.html</file></qresource></RCC>\n"},
         "src/viewer/pictures.qrc: viewer takes a resource of api (upward): ../api/page.html"),
        ("a resource file of its own folder",
         {"viewer/pictures.qrc": "<RCC><qresource><file>pictures/a.png</file></qresource></RCC>\n"},
         None),
    ]

    def test_cases(self):
        for what, files, expected in self.CASES:
            with self.subTest(what), Tree(files) as root:
                code, out = check(root, {})
                if expected is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
