#!/usr/bin/env python3
"""Refuses every #include "<area>/..." that crosses the layers.

Files under src/ are read against LAYERS below. Files under tests/ and bench/
are read against what their own target links, from the layer_targets.txt that
the build writes. The links of every library under src/ are read against
LAYERS as well: the build hands each target only the include folders of what
it links (velmora_expose), so links and includes keep to the same table.

usage: check_layers.py <source dir> <build dir>/layer_targets.txt
"""
import re
import sys
from pathlib import Path

# The areas of src/app by rank: an area includes only areas of lower ranks
# (and the async kit). A new area gets a line here before it builds.
APP_RANKS = [
    ["l10n"],
    ["core"],
    # The window area: the bus between window processes and the native
    # windows of the multi-window layer, whose package it alone holds.
    ["look", "state", "workspace", "grammar", "platform", "window"],
    # The services a window reaches; the workbench model holds them through
    # their interfaces, each in the folder of its own subsystem. The account
    # and the terminals stand below the rest: runners sign in with the account
    # and offer terminals their shells; the GitHub sign-in is kept with the
    # account, and git on a runner reaches the runner service. The JSON engine
    # stands with them: its schema patterns go through the grammar's PCRE2
    # layer, and program runs read JSON with it.
    ["terminal", "account", "json"],
    # Program runs: language servers, formatters and setup scripts start
    # through their launchers.
    ["run"],
    ["extensions", "update", "remote", "ui/kit"],
    # Language servers start from the records extensions contribute.
    ["lsp"],
    # JSON completion and hover, whose answers are the protocol's suggestion
    # values; the terminal's widgets: the emulator's view and its card.
    ["json_assist", "ui/terminal"],
    ["git"],
    # The agent runtime and the components that work on its cards.
    ["agents"],
    ["editor"],
    # Markdown: its parsers, and edit commands over the editor's editing value;
    # the editor's view: it draws the document model with the kit's menus.
    ["markdown", "ui/editor"],
    # The rendered Markdown and its split panes: the parsers, the kit and the grammar, no window.
    ["ui/markdown_preview"],
    # The window's model: tabs with their editors, the layout, the look.
    ["workbench"],
    # Views over the window model that the docks, the pages and the shell all
    # place: the account's and the runners', and the GitHub sign-in and clone dialogs.
    ["ui/account", "ui/git", "ui/runners"],
    ["ui/docks", "ui/pages", "ui/markdown"],
    # The extensions views place the side bar's views beside pages of their own; the agents
    # views place replies in the Markdown preview and cards in the docks' drag and drop.
    ["ui/extensions", "ui/agents"],
    ["ui/shell"],
]
APP_AREAS = {area: rank for rank, areas in enumerate(APP_RANKS) for area in areas}
# The application itself (main.cpp): every area; what links it sees only its entry.
APP = "app_entry.h"
KIT = "asynckit"
# What each module besides the app areas may include, itself aside.
OTHERS = {
    KIT: set(),
    APP: set(APP_AREAS) | {KIT},
    "viewloom": {KIT},
    "ptyweave": {KIT},
    "runner": {"viewloom", KIT, APP},
    "support": set(),
}
MODULES = set(APP_AREAS) | set(OTHERS)
# Packages an app area uses besides the areas below it: the terminals run their
# shells through the pseudo-terminal client; the window area opens native
# windows through the multi-window layer.
AREA_PACKAGES = {"terminal": {"ptyweave"}, "window": {"viewloom"}}

# Known breaks that another change removes; a waiver that nothing needs fails.
INCLUDE_WAIVERS: set = set()
LINK_WAIVERS: set = set()

# The engine areas' tests link what their area links, besides the test support,
# so that they build and run without the user interface (no Qt Widgets).
ENGINE_TESTS = {
    "velmora_state_test": "velmora_state",
    "velmora_workspace_test": "velmora_workspace",
    "velmora_grammar_test": "velmora_grammar",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed_in_src(module):
    if module in APP_AREAS:
        rank = APP_AREAS[module]
        below = {a for a, r in APP_AREAS.items() if r < rank}
        # The user interface is ui/'s alone: an area outside it uses none of its
        # widgets, whatever their rank.
        if not module.startswith("ui/"):
            below = {a for a in below if not a.startswith("ui/")}
        return below | {KIT} | AREA_PACKAGES.get(module, set())
    return OTHERS[module]


class Layers:
    def __init__(self, source, targets_file):
        self.source = Path(source).resolve()
        self.targets = {}  # name -> (dir, links, sources)
        self.exposed = {}  # include name -> target
        self.unbuilt = set()  # top folders this build leaves out (bench with benchmarks off)
        for line in Path(targets_file).read_text().splitlines():
            parts = line.split("\t")
            if parts[0] == "target":
                name, folder, links, sources = parts[1:5]
                folder = Path(folder)
                files = {str((folder / s).resolve()) for s in sources.split(";") if s}
                self.targets[name] = (folder.resolve(), [l for l in links.split(";") if l], files)
            elif parts[0] == "exposed":
                target, name = parts[1].split("=", 1)
                self.exposed[name] = target
            elif parts[0] == "unbuilt":
                self.unbuilt.add(parts[1])
        self.module_of_target = {t: n for n, t in self.exposed.items()}

    def rel(self, path):
        return Path(path).resolve().relative_to(self.source).as_posix()

    def include_module(self, include):
        """The module an include names, "?" for an unknown folder of src/app, None for a local include."""
        best = None
        for name in MODULES:
            if (include == name or include.startswith(name + "/")) and (best is None or len(name) > len(best)):
                best = name
        first = include.split("/")[0]
        if best is None and "/" in include and not first.startswith("."):
            if first in {a.split("/")[0] for a in APP_AREAS} or (self.source / "src/app" / first).is_dir():
                return "?"
        return best

    def file_module(self, rel):
        """The module a file under src/ belongs to, "?" when the table lacks its folder."""
        parts = rel.split("/")
        if parts[1] == "app":
            if len(parts) == 3:
                return APP
            folder = "/".join(parts[2:-1])
            best = None
            for area in APP_AREAS:
                if (folder == area or folder.startswith(area + "/")) and (best is None or len(area) > len(best)):
                    best = area
            return best or "?"
        if parts[1] in ("asynckit", "viewloom", "ptyweave", "runner"):
            return parts[1]
        return "?"

    def closure(self, names):
        seen, todo = set(), list(names)
        while todo:
            t = todo.pop()
            if t in seen or t not in self.targets:
                continue
            seen.add(t)
            todo.extend(self.targets[t][1])
        return seen

    def owners(self, path):
        """The targets that build a file: by their sources, else by their folder or the nearest above."""
        full = str(path.resolve())
        owners = [t for t, (_, _, files) in self.targets.items() if full in files]
        folder = path.resolve().parent
        while not owners and folder != self.source:
            owners = [t for t, (d, _, _) in self.targets.items() if d == folder]
            folder = folder.parent
        return owners

    def verdict(self, rel, include):
        """None when the include may stand in the file, else why not."""
        target_module = self.include_module(include)
        if target_module is None:
            return None
        if target_module == "?":
            return "names a folder of src/app that is no area in the table"
        if rel.startswith("src/"):
            own = self.file_module(rel)
            if own == "?":
                return "the file's folder is no area in the table"
            if target_module == own or target_module in allowed_in_src(own):
                return None
            return f"{own} may not use {target_module}"
        owners = self.owners(self.source / rel)
        if not owners:
            return "no target builds this file"
        linked = self.closure(owners)
        visible = {self.module_of_target[t] for t in linked if t in self.module_of_target}
        if target_module in visible:
            return None
        return f"{', '.join(sorted(owners))} does not link {target_module}"

    def link_problems(self):
        problems, used = [], set()
        for name, (folder, links, _) in sorted(self.targets.items()):
            try:
                rel = folder.relative_to(self.source).as_posix() + "/x"
            except ValueError:
                continue
            if not rel.startswith("src/"):
                continue
            own = self.file_module(rel)
            if own == "?":
                problems.append(f"{name}: its folder is no area in the table")
                continue
            for link in links:
                module = self.module_of_target.get(link)
                if module is None or module == own or module in allowed_in_src(own):
                    continue
                if (name, link) in LINK_WAIVERS:
                    used.add((name, link))
                    continue
                problems.append(f"{name} links {link}: {own} may not use {module}")
        problems += [f"waiver {w} is no longer needed: remove it" for w in LINK_WAIVERS - used]
        return problems


    def engine_test_problems(self, tests=None):
        problems = []
        for test, area in sorted((tests or ENGINE_TESTS).items()):
            if test not in self.targets:
                continue
            own = self.closure([area])
            linked = self.closure([test])
            for t in sorted(linked - own):
                folder = self.targets[t][0]
                if t in self.module_of_target and not folder.is_relative_to(self.source / "tests"):
                    problems.append(f"{test} links {t}, which {area} does not link")
            if any("Qt6::Widgets" in self.targets[t][1] for t in linked):
                problems.append(f"{test} links Qt Widgets")
        return problems


# (file, include, refused?): the checker's own cases, run before the tree.
SELF_CHECKS = [
    ("src/app/core/log.cpp", "state/settings.h", True),  # deliberately wrong: core stands below state
    ("src/app/state/settings.cpp", "workspace/fs.h", True),  # one rank does not share
    ("src/app/state/settings.cpp", "core/log.h", False),
    ("src/app/l10n/l10n.cpp", "core/log.h", True),
    ("src/app/core/log.cpp", "l10n/l10n.h", False),
    ("src/app/core/log.cpp", "asynckit/async.h", False),
    ("src/ptyweave/client/pty.cpp", "core/log.h", True),
    ("src/viewloom/view_root.cpp", "l10n/gen/app_localizations.h", True),
    ("src/ptyweave/client/pty.cpp", "asynckit/async.h", False),
    ("src/asynckit/async.h", "core/log.h", True),
    ("src/runner/runner.cpp", "state/settings.h", True),
    ("src/runner/runner.cpp", "app_entry.h", False),
    ("src/runner/runner.cpp", "viewloom/viewloom.h", False),
    ("src/app/main.cpp", "state/settings.h", False),
    ("src/app/ui/kit/button.cpp", "ui/shell/window.h", True),
    ("src/app/ui/shell/window.cpp", "ui/kit/button.h", False),
    ("src/app/ui/kit/button.cpp", "state/settings.h", False),
    ("src/app/state/settings.cpp", "workbench/app_state.h", True),  # the model stands above state
    ("src/app/workbench/app_state.cpp", "editor/code_controller.h", False),
    ("src/app/core/log.cpp", "ui/button.h", True),  # ui itself is no area
    ("src/app/lsp/lsp_client.cpp", "ui/kit/button.h", True),  # above the kit, but outside ui/
    ("src/app/ui/editor/code_editor.cpp", "ui/kit/button.h", False),
    ("src/app/telescope/lens.cpp", "core/log.h", True),  # an area missing from the table
    ("src/app/core/log.cpp", "log_file_io.h", False),  # a local include
    ("src/app/terminal/shell_process_io.cpp", "ptyweave/client/pty.h", False),
    ("src/app/core/log.cpp", "ptyweave/client/pty.h", True),
    ("tests/app/state/settings_test.cpp", "workspace/fs.h", True),  # not linked
    ("tests/app/state/settings_test.cpp", "core/json_writer.h", False),  # linked through state
    ("tests/app/l10n/catalogue_test.cpp", "core/json_writer.h", False),  # its test links core
    ("tests/app/core/log_test.cpp", "support/event_loop.h", False),
]


def main():
    layers = Layers(sys.argv[1], sys.argv[2])
    failures = []
    for rel, include, refused in SELF_CHECKS:
        if (layers.verdict(rel, include) is not None) != refused:
            failures.append(f"checker: {rel} including {include} should be {'refused' if refused else 'allowed'}")
    used = set()
    for top in ("src", "tests", "bench"):
        if top in layers.unbuilt:
            continue
        for path in sorted((layers.source / top).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c", ".inc") or not path.is_file():
                continue
            rel = layers.rel(path)
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                why = layers.verdict(rel, m.group(1))
                if why is None:
                    continue
                if (rel, m.group(1)) in INCLUDE_WAIVERS:
                    used.add((rel, m.group(1)))
                    continue
                failures.append(f"{rel}:{number}: {m.group(1)}: {why}")
    failures += [f"waiver {w} is no longer needed: remove it" for w in INCLUDE_WAIVERS - used]
    failures += layers.link_problems()
    failures += layers.engine_test_problems()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
