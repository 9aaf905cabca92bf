#!/usr/bin/env python3
"""Holds every #include of the source tree to the libraries CMake declares.

Usage: check_layout.py [ROOT]      check the tree at ROOT (default: this one)
       check_layout.py --self-test check small trees made for the purpose

A folder is a directory whose CMakeLists.txt declares a shadefix_* library
with add_library; the directories below it belong to it (cli/input/ and
cli/admission/checks/ are cli's), unless one of them declares a library of
its own. The libraries a folder uses are those its library names itself in
target_link_libraries: a library that another one uses is not thereby
used too, so each library says everything it includes from. Each folder
names its chief headers in its CMakeLists.txt, on comment lines such as

    # chief header: gaussian_blur.h

(several names may share a line; `*` makes every header of the folder a
chief one, as the testing library's are).

Product code, that of every folder, may include a header of another folder
only when its library uses that folder's library, and only that folder's
chief headers: the other headers of a folder are internal to it.

Test code (tests/, fuzz/, bench/, tools/, and the testing/ libraries they share) tests the libraries from inside:
it may include any header, internal ones too, of the libraries its own
targets link, directly or through the ones they link (shadefix_core, say),
but nothing of a library they do not link.

Each violation is printed as `FILE:LINE: includes HEADER, but ...`; the
script exits with status 1 if there is any, 0 otherwise.
"""

import os
import re
import sys
import tempfile

TEST_FOLDERS = ("tests", "fuzz", "bench", "tools")
# Libraries of test code: what the test folders share.
TESTING_FOLDER = "testing"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
SKIPPED_DIRECTORIES = {".git", "build", "docs", "scripts", "cmake", "workflow"}

COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries|target_sources)\s*\(([^)]*)\)",
                     re.S)
CHIEF = re.compile(r"^\s*#\s*chief headers?:\s*(.+?)\s*$", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def without_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def read_cmake(root):
    """Every CMakeLists.txt under root: its directory, the targets it
    declares (with the folder of their first source), their links, and
    the chief headers it names."""
    files = {}
    for directory, subdirectories, names in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories
                                   if d not in SKIPPED_DIRECTORIES and not d.startswith("build"))
        if "CMakeLists.txt" in names:
            relative = os.path.relpath(directory, root)
            with open(os.path.join(directory, "CMakeLists.txt"), encoding="utf-8") as f:
                files["" if relative == "." else relative.replace(os.sep, "/")] = f.read()
    declared = {}  # target -> (directory of its CMakeLists, first source or None)
    libraries = {}  # directory -> shadefix_* libraries it declares
    links = {}
    linked_in = {}  # directory -> targets its CMakeLists links something to
    chiefs = {}
    for directory, text in files.items():
        for command, arguments in COMMAND.findall(without_comments(text)):
            words = arguments.replace('"', " ").split()
            if not words:
                continue
            target, rest = words[0], words[1:]
            if command in ("add_library", "add_executable"):
                sources = [w for w in rest if w.endswith(SOURCE_SUFFIXES)]
                declared[target] = (directory, sources[0] if sources else None)
                if command == "add_library" and target.startswith("shadefix_"):
                    libraries.setdefault(directory, []).append(target)
            elif command == "target_link_libraries":
                links.setdefault(target, set()).update(w for w in rest if w.startswith("shadefix_"))
                linked_in.setdefault(directory, set()).add(target)
        names = " ".join(CHIEF.findall(text)).split()
        if names:
            chiefs[directory] = names
    return declared, libraries, links, linked_in, chiefs


def closure(names, links):
    seen = set()
    pending = list(names)
    while pending:
        name = pending.pop()
        if name not in seen:
            seen.add(name)
            pending.extend(links.get(name, ()))
    return seen


class Layout:
    def __init__(self, root):
        self.root = root
        declared, self.libraries, links, linked_in, self.chiefs = read_cmake(root)
        self.links = links
        # The targets of each test folder: those its CMakeLists declares, and
        # those declared elsewhere (the top level) whose first source is in it.
        self.test_targets = {folder: set() for folder in TEST_FOLDERS}
        for target, (directory, first_source) in declared.items():
            top = directory.split("/")[0]
            if directory == "" and first_source and "/" in first_source:
                top = first_source.split("/")[0]
            if top in self.test_targets:
                self.test_targets[top].add(target)
        # Targets made by a function (named by a variable there) are known by
        # the links their folder gives them by name.
        for directory, targets in linked_in.items():
            if directory.split("/")[0] in self.test_targets:
                self.test_targets[directory.split("/")[0]].update(targets)

    def folder_of(self, path):
        """The folder a root-relative path belongs to: a test folder, the
        nearest directory above it that declares a library, or None."""
        parts = path.split("/")
        if parts[0] in TEST_FOLDERS:
            return parts[0]
        for end in range(len(parts) - 1, 0, -1):
            directory = "/".join(parts[:end])
            if directory in self.libraries:
                return directory
        return None

    def library_of(self, folder):
        return self.libraries[folder][0] if folder in self.libraries else None

    def used_by(self, folder):
        """The libraries a folder's code may include from, its own among them."""
        if folder in TEST_FOLDERS:
            return closure(self.test_targets[folder], self.links)
        own = set(self.libraries[folder])
        if self.is_testing(folder):
            return closure(own, self.links)
        return own.union(*(self.links.get(name, set()) for name in own))

    def is_testing(self, folder):
        return folder.split("/")[0] == TESTING_FOLDER

    def name_of(self, folder):
        return self.library_of(folder) if folder not in TEST_FOLDERS else folder + "/"

    def is_chief(self, folder, header):
        names = self.chiefs.get(folder, [])
        return "*" in names or header[len(folder) + 1:] in names


def sources(root):
    for directory, subdirectories, names in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories
                                   if d not in SKIPPED_DIRECTORIES and not d.startswith("build")
                                   and not d.startswith("."))
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.relpath(os.path.join(directory, name), root)
                yield path.replace(os.sep, "/")


def violations(root):
    layout = Layout(root)
    found = []
    for path in sources(root):
        folder = layout.folder_of(path)
        if folder is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            if not os.path.isfile(os.path.join(root, header)):
                continue  # beside the including file, or not the project's
            other = layout.folder_of(header)
            if other is None or other == folder:
                continue
            where = f"{path}:{number}: includes {header}, but "
            other_library = layout.library_of(other) or other + "/"
            if other in TEST_FOLDERS or other_library not in layout.used_by(folder):
                found.append(where + f"{layout.name_of(folder)} does not use {other_library}")
            elif (folder not in TEST_FOLDERS and not layout.is_testing(folder)
                  and not layout.is_chief(other, header)):
                chiefs = layout.chiefs.get(other)
                allowed = ", ".join(f"{other}/{c}" for c in chiefs) if chiefs else "none declared"
                found.append(where + f"it is internal to {other_library} "
                             f"(its chief headers: {allowed})")
    return found


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def self_test():
    """A sound tree passes; each kind of bad include fails, and is named."""
    with tempfile.TemporaryDirectory() as root:
        write(root, "base/CMakeLists.txt",
              "# chief header: base.h\nadd_library(shadefix_base STATIC base.cpp)\n")
        write(root, "base/base.h", "#pragma once\n")
        write(root, "base/base.cpp", '#include "base/base.h"\n')
        write(root, "low/CMakeLists.txt",
              "# chief header: low.h\nadd_library(shadefix_low STATIC low.cpp)\n"
              "target_link_libraries(shadefix_low PUBLIC shadefix_base)\n")
        write(root, "low/low.h", "#pragma once\n")
        write(root, "low/inner.h", "#pragma once\n")
        write(root, "low/low.cpp", '#include "low/low.h"\n#include "low/inner.h"\n')
        write(root, "other/CMakeLists.txt",
              "# chief header: other.h\nadd_library(shadefix_other STATIC other.cpp)\n")
        write(root, "other/other.h", "#pragma once\n")
        write(root, "other/other.cpp", '#include "other/other.h"\n')
        write(root, "high/CMakeLists.txt",
              "# chief header: high.h\nadd_library(shadefix_high STATIC high.cpp part/part.cpp)\n"
              "target_link_libraries(shadefix_high PRIVATE shadefix_low)\n")
        write(root, "high/high.h", "#pragma once\n")
        write(root, "high/part/part.cpp", '#include "high/high.h"\n#include "low/low.h"\n')
        write(root, "high/high.cpp", '#include <vector>\n#include "high/part/part.h"\n')
        write(root, "high/part/part.h", "#pragma once\n")
        write(root, "tests/CMakeLists.txt",
              "add_executable(high_tests high_test.cpp)\n"
              "target_link_libraries(high_tests PRIVATE shadefix_high)\n")
        write(root, "tests/high_test.cpp",
              '#include "low/inner.h"\n#include "high/part/part.h"\n#include "base/base.h"\n')
        sound = violations(root)
        if sound:
            print("self-test: a sound tree was refused:\n" + "\n".join(sound))
            return 1
        write(root, "high/part/part.cpp",
              '#include "low/inner.h"\n#include "other/other.h"\n#include "base/base.h"\n')
        write(root, "tests/high_test.cpp", '#include "other/other.h"\n')
        expected = [
            "high/part/part.cpp:1: includes low/inner.h, but it is internal to shadefix_low "
            "(its chief headers: low/low.h)",
            "high/part/part.cpp:2: includes other/other.h, but shadefix_high does not use "
            "shadefix_other",
            "high/part/part.cpp:3: includes base/base.h, but shadefix_high does not use "
            "shadefix_base",
            "tests/high_test.cpp:1: includes other/other.h, but tests/ does not use shadefix_other",
        ]
        found = violations(root)
        if found != expected:
            print("self-test: expected\n" + "\n".join(expected) + "\ngot\n" + "\n".join(found))
            return 1
    print("self-test: passed")
    return 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    if len(arguments) > 1:
        print(__doc__.split("\n\n")[1])
        return 2
    root = arguments[0] if arguments else os.path.join(os.path.dirname(__file__), "..")
    found = violations(os.path.abspath(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layout.")
        return 1
    print("Every include keeps to the layout.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
