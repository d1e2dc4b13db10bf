#!/usr/bin/env python3
"""package_root.py ROOT START_LIST [MORE_LIST...]: lays out in ROOT what a fresh Debian 12 has
once the packages of START_LIST are installed: the files of those packages, of everything they
depend on and of the packages every Debian system has (Priority required, Essential), taken
from this machine's installed packages (hard links where the file system allows), with a dpkg
status file that lists just those packages. Prints how many packages and how much installed
size each list brings beyond the one before it (START_LIST beyond a fresh system, each
MORE_LIST beyond all before it). Needs every listed package installed here."""

import os
import re
import shutil
import sys

STATUS = "/var/lib/dpkg/status"
INFO = "/var/lib/dpkg/info"


def read_list(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                names.append(fields[0])
    return names


def read_status():
    """The installed packages' stanzas, by name, each with its text and its fields."""
    installed = {}
    with open(STATUS, encoding="utf-8") as f:
        for text in f.read().split("\n\n"):
            fields, key = {}, None
            for line in text.splitlines():
                if line[:1] in (" ", "\t") and key:
                    fields[key] += "\n" + line
                elif ":" in line:
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()
            if fields.get("Status", "").endswith(" ok installed"):
                installed[fields["Package"]] = (text.strip("\n"), fields)
    return installed


def dependency_groups(fields):
    """Depends and Pre-Depends as groups of alternative names, versions and arches dropped."""
    groups = []
    for field in ("Pre-Depends", "Depends"):
        for group in fields.get(field, "").split(","):
            names = [re.sub(r"[\s(:].*", "", a.strip()) for a in group.split("|")]
            names = [n for n in names if n]
            if names:
                groups.append(names)
    return groups


def closure(roots, installed, provides):
    """Every package that `roots` bring, each dependency met as apt met it here: by its first
    alternative that is installed or provided by an installed package."""
    chosen, queue = set(), list(roots)
    while queue:
        name = queue.pop()
        if name in chosen:
            continue
        if name not in installed:
            sys.exit(f"package_root: {name} is not installed here (scripts/setup.sh --test)")
        chosen.add(name)
        for group in dependency_groups(installed[name][1]):
            for alternative in group:
                if alternative in installed:
                    queue.append(alternative)
                    break
                providers = sorted(provides.get(alternative, []))
                if providers:
                    queue.append(next((p for p in providers if p in chosen), providers[0]))
                    break
    return chosen


def list_file(name, fields):
    for candidate in (f"{name}:{fields.get('Architecture', '')}.list", f"{name}.list"):
        path = os.path.join(INFO, candidate)
        if os.path.exists(path):
            return path
    return None


def diversions():
    """Where a diverted path's file lies for a package other than the one that diverted it."""
    moved = {}
    try:
        with open(os.path.join(os.path.dirname(INFO), "diversions"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return moved
    for i in range(0, len(lines) - 2, 3):
        source, target, package = lines[i : i + 3]
        moved[source] = (target, package)
    return moved


def place(root, path):
    """Puts this machine's `path` at the same place under `root`."""
    inside = root + path
    if os.path.lexists(inside):
        return
    if os.path.islink(path):
        os.makedirs(os.path.dirname(inside), exist_ok=True)
        os.symlink(os.readlink(path), inside)
    elif os.path.isdir(path):
        os.makedirs(inside, exist_ok=True)
    elif os.path.isfile(path):
        os.makedirs(os.path.dirname(inside), exist_ok=True)
        try:
            os.link(path, inside)
        except OSError:  # another file system, or a file the user may not link
            shutil.copy2(path, inside)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    lists = sys.argv[2:]
    installed = read_status()
    provides = {}
    for name, (_, fields) in installed.items():
        for virtual in fields.get("Provides", "").split(","):
            virtual = re.sub(r"[\s(:].*", "", virtual.strip())
            if virtual:
                provides.setdefault(virtual, []).append(name)

    base = {
        name
        for name, (_, fields) in installed.items()
        if fields.get("Priority") == "required" or fields.get("Essential") == "yes"
    }
    before, roots = closure(base, installed, provides), set(base)
    start = None
    for path in lists:
        roots |= set(read_list(path))
        brought = closure(roots, installed, provides)
        added = brought - before
        kib = sum(int(installed[n][1].get("Installed-Size", "0") or 0) for n in added)
        print(
            f"{os.path.basename(path)}: {len(read_list(path))} named, {len(added)} packages, "
            f"{kib / 1024:.0f} MiB installed beyond "
            + ("a fresh Debian 12" if start is None else "the lists before it")
        )
        start = brought if start is None else start
        before = brought

    # The top level as here: with merged /usr, /bin, /lib and /sbin are links into /usr.
    os.makedirs(root, exist_ok=True)
    for entry in os.listdir("/"):
        if os.path.islink("/" + entry):
            place(root, "/" + entry)
            os.makedirs(os.path.join(root, os.readlink("/" + entry).lstrip("/")), exist_ok=True)
    moved = diversions()
    for name in sorted(start):
        text, fields = installed[name]
        listing = list_file(name, fields)
        if listing is None:
            continue
        with open(listing, encoding="utf-8") as f:
            for path in f.read().splitlines():
                if path in moved and moved[path][1] != name:
                    path = moved[path][0]
                place(root, path)
    # What the packages' own scripts make, not their lists: the links of update-alternatives
    # whose choice is among these files, and the users and groups that base-passwd made.
    alternatives = "/etc/alternatives"
    chosen_links = set()
    for entry in sorted(os.listdir(alternatives)):
        link = os.path.join(alternatives, entry)
        if os.path.islink(link) and os.path.lexists(root + os.path.realpath(link)):
            place(root, link)
            chosen_links.add(link)
    for folder in ("/usr/bin", "/usr/sbin", "/usr/lib/x86_64-linux-gnu"):
        for entry in os.listdir(folder):
            path = os.path.join(folder, entry)
            if os.path.islink(path) and os.readlink(path) in chosen_links:
                place(root, path)
    for path in ("/etc/passwd", "/etc/group"):
        shutil.copy2(path, root + path)

    # The dpkg database of that system: scripts/setup.sh asks it what is installed.
    status = root + STATUS
    os.makedirs(os.path.dirname(status), exist_ok=True)
    with open(status, "w", encoding="utf-8") as f:
        for name in sorted(start):
            f.write(installed[name][0] + "\n\n")
    for folder in ("tmp", "proc", "dev", "root"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)


if __name__ == "__main__":
    main()
