#!/usr/bin/env python3
"""Holds every #include of the source tree to the libraries CMake declares.

Usage: check_layout.py [ROOT]      check the tree at ROOT (default: this one)
       check_layout.py --self-test check small trees made for the purpose

A folder is a directory whose CMakeLists.txt declares a shadefix_* library
with add_library; the directories below it belong to it (formats/gif/ and
formats/other/ are formats/'), unless one of them declares a library of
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

No library may use itself through others: the libraries the folders
declare, with the links between them, form no cycle, so that every
dependency runs one way, from the program down (cli/'s own libraries
among them: cli/input/ below the admission, the admission below the
program).

Test code (tests/, fuzz/, bench/, tools/, and the testing/ libraries they share) tests the libraries from inside:
it may include any header, internal ones too, of the libraries its own
targets link, directly or through the ones they link (shadefix_core, say),
but nothing of a library they do not link.

The design notes, docs/design.md, must name only paths that exist:
  - the target of every relative link, from docs/;
  - every word that reads as a path of the tree (its first folder is one
    at the top of the tree, as in cli/run or formats/tiff/tiff_writer.h), with
    or without its .h or .cpp, or a folder; build/ holds no sources and is
    not looked at;
  - every other word with a slash that ends as a folder (checks/) or a
    file (checks/tiff_row.h), and every file name in backquotes
    (`sandbox.cpp`), somewhere in the tree;
  - in the table of files, whose rows begin with a folder in backquotes,
    every name in backquotes in a row's second column, in that folder:
    a file's stem (its .h or .cpp), a file name or a sub-folder.

Each violation is printed as `FILE:LINE: includes HEADER, but ...`,
`DIR/CMakeLists.txt: LIBRARY uses ..., which uses LIBRARY: a cycle` or
`docs/design.md:LINE: names PATH, which ...`; the script exits with status 1
if there is any, 0 otherwise.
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


def cycles(root):
    """Each cycle among the product libraries, once: the shortest path from
    the first library of a strongly connected set (by name) back to it."""
    layout = Layout(root)
    directory_of = {name: directory for directory, names in layout.libraries.items()
                    for name in names}
    uses = {name: sorted(n for n in layout.links.get(name, ()) if n in directory_of)
            for name in directory_of}
    found = []
    done = set()
    for start in sorted(uses):
        if start in done:
            continue
        # The shortest way back to `start`, if there is one.
        previous = {}
        pending = [start]
        while pending and start not in previous:
            following = []
            for name in pending:
                for used in uses[name]:
                    if used not in previous:
                        previous[used] = name
                        following.append(used)
            pending = following
        if start not in previous:
            continue
        path = [start]
        while previous[path[-1]] != start:
            path.append(previous[path[-1]])
        path = [start] + path[:0:-1] + [start]
        done.update(path)
        found.append(f"{directory_of[start]}/CMakeLists.txt: {path[0]} uses "
                     + "".join(f"{name}, which uses " for name in path[1:-1])
                     + f"{path[-1]}: a cycle")
    return found


DESIGN = "docs/design.md"
# Words of the notes with a slash, not part of a longer word or an absolute
# path; a trailing full stop or comma ends a sentence, not a name.
PATH_WORD = re.compile(r"(?<![\w./-])((?:\.{1,2}/)*(?:[\w.-]+/)+[\w.-]*)")
QUOTED = re.compile(r"`([^`]+)`")
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")
FILE_SUFFIXES = SOURCE_SUFFIXES + (".py", ".md", ".sh", ".txt", ".in", ".json", ".toml")
TABLE_ROW = re.compile(r"^\|\s*`([\w./-]+/)`\s*\|(.*)\|\s*$")


def tree_entries(root):
    """Every file and folder below root, as root-relative paths (folders
    with a trailing slash), build outputs and hidden ones left out."""
    entries = set()
    for directory, subdirectories, names in os.walk(root):
        subdirectories[:] = [d for d in subdirectories
                             if not d.startswith("build") and not d.startswith(".")]
        relative = os.path.relpath(directory, root).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        entries.update(prefix + d + "/" for d in subdirectories)
        entries.update(prefix + name for name in names)
    return entries


def names_an_entry(path, entries):
    """Whether root-relative `path` is a file, a folder, or a stem whose .h
    or .cpp is one."""
    path = path.rstrip(".,;:")
    if path.endswith("/"):
        return path in entries
    return any(path + suffix in entries for suffix in ("", "/", ".h", ".cpp"))


def below_some_folder(name, entries):
    name = name.rstrip(".,;:")
    return any(entry == name or entry.endswith("/" + name) for entry in entries)


def design_violations(root):
    """What docs/design.md names that the tree does not have (nothing when
    the tree has no such file)."""
    path = os.path.join(root, DESIGN)
    if not os.path.isfile(path):
        return []
    entries = tree_entries(root)
    top = {entry.split("/")[0] for entry in entries if "/" in entry}
    found = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{DESIGN}:{number}: names "
        missing = []
        for target in LINK.findall(line):
            if "://" not in target and not os.path.exists(
                    os.path.normpath(os.path.join(root, "docs", target))):
                missing.append((target, "which is not there (from docs/)"))
        for word in PATH_WORD.findall(line):
            word = word.rstrip(".,;:")
            first = word.split("/")[0]
            if first in (".", ".."):
                continue  # a link's target, judged above
            if first in top and first != "build":
                if not names_an_entry(word, entries):
                    missing.append((word, "which is not in the tree"))
            elif (word.endswith("/") or word.endswith(FILE_SUFFIXES)) and first != "build":
                if not below_some_folder(word, entries):
                    missing.append((word, "which is in no folder of the tree"))
        for word in QUOTED.findall(line):
            if "/" not in word and word.endswith(FILE_SUFFIXES) and not below_some_folder(word, entries):
                missing.append((word, "which is in no folder of the tree"))
        row = TABLE_ROW.match(line)
        if row:
            folder, cell = row.groups()
            for word in QUOTED.findall(cell):
                if not names_an_entry(folder + word, entries):
                    missing.append((word, f"which is not in {folder}"))
        seen = set()
        for word, why in missing:
            if (word, why) not in seen:
                seen.add((word, why))
                found.append(where + f"{word}, {why}")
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
        # A program over libraries of its own, one in a sub-folder below it.
        write(root, "app/CMakeLists.txt",
              "# chief header: app.h\nadd_library(shadefix_app STATIC app.cpp)\n"
              "target_link_libraries(shadefix_app PRIVATE shadefix_app_input shadefix_high)\n")
        write(root, "app/app.h", "#pragma once\n")
        write(root, "app/app.cpp", '#include "app/app.h"\n#include "app/input/input.h"\n')
        write(root, "app/input/CMakeLists.txt",
              "# chief header: input.h\nadd_library(shadefix_app_input STATIC input.cpp)\n"
              "target_link_libraries(shadefix_app_input PRIVATE shadefix_low)\n")
        write(root, "app/input/input.h", "#pragma once\n")
        write(root, "app/input/input.cpp", '#include "app/input/input.h"\n#include "low/low.h"\n')
        write(root, "tests/CMakeLists.txt",
              "add_executable(high_tests high_test.cpp)\n"
              "target_link_libraries(high_tests PRIVATE shadefix_high)\n")
        write(root, "tests/high_test.cpp",
              '#include "low/inner.h"\n#include "high/part/part.h"\n#include "base/base.h"\n')
        write(root, "README.md", "")
        write(root, DESIGN,
              "See [the README](../README.md#use) and `high/part/part.h`, or high/high.\n"
              "low/ is used by high/ (not by /usr/lib/ or build/release/x), as\n"
              "`part/`, part/part.cpp and `base.cpp` are.\n\n"
              "| Folder | Files |\n|---|---|\n"
              "| `low/` | `low`, `inner.h` (with `low.h`), `low.cpp` |\n"
              "| `high/` | `high`, `part/` |\n")
        sound = violations(root) + cycles(root) + design_violations(root)
        if sound:
            print("self-test: a sound tree was refused:\n" + "\n".join(sound))
            return 1
        write(root, "high/part/part.cpp",
              '#include "low/inner.h"\n#include "other/other.h"\n#include "base/base.h"\n')
        write(root, "tests/high_test.cpp", '#include "other/other.h"\n')
        # The lower library of the program includes the higher one's header;
        # and low/ declares that it uses the program's input library, which
        # uses low/: a cycle, whatever the includes.
        write(root, "app/input/input.cpp", '#include "app/input/input.h"\n#include "app/app.h"\n')
        write(root, "low/CMakeLists.txt",
              "# chief header: low.h\nadd_library(shadefix_low STATIC low.cpp)\n"
              "target_link_libraries(shadefix_low PUBLIC shadefix_base PRIVATE shadefix_app_input)\n")
        expected = [
            "app/input/input.cpp:2: includes app/app.h, but shadefix_app_input does not use "
            "shadefix_app",
            "high/part/part.cpp:1: includes low/inner.h, but it is internal to shadefix_low "
            "(its chief headers: low/low.h)",
            "high/part/part.cpp:2: includes other/other.h, but shadefix_high does not use "
            "shadefix_other",
            "high/part/part.cpp:3: includes base/base.h, but shadefix_high does not use "
            "shadefix_base",
            "tests/high_test.cpp:1: includes other/other.h, but tests/ does not use shadefix_other",
            "app/input/CMakeLists.txt: shadefix_app_input uses shadefix_low, which uses "
            "shadefix_app_input: a cycle",
        ]
        write(root, DESIGN,
              "See [the notes](missing.md) and `high/part/gone.h`.\n"
              "lower/ is used by high/, as `parts/`, part/gone.cpp and `gone.cpp` are.\n\n"
              "| Folder | Files |\n|---|---|\n"
              "| `high/` | `high`, `part/`, `gone`, `inner.h` |\n")
        expected += [
            "docs/design.md:1: names missing.md, which is not there (from docs/)",
            "docs/design.md:1: names high/part/gone.h, which is not in the tree",
            "docs/design.md:2: names lower/, which is in no folder of the tree",
            "docs/design.md:2: names parts/, which is in no folder of the tree",
            "docs/design.md:2: names part/gone.cpp, which is in no folder of the tree",
            "docs/design.md:2: names gone.cpp, which is in no folder of the tree",
            "docs/design.md:6: names gone, which is not in high/",
            "docs/design.md:6: names inner.h, which is not in high/",
        ]
        found = violations(root) + cycles(root) + design_violations(root)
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
    found = violations(os.path.abspath(root)) + cycles(os.path.abspath(root))
    for line in found:
        print(line)
    named = design_violations(os.path.abspath(root))
    for line in named:
        print(line)
    if found:
        print(f"{len(found)} include(s) or link(s) break the layout.")
    if named:
        print(f"{DESIGN} names {len(named)} path(s) the tree does not have.")
    if found or named:
        return 1
    print(f"Every include keeps to the layout, no library uses itself through others, "
          f"and every path {DESIGN} names exists.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
