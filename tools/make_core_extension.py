#!/usr/bin/env python3
"""Writes the built-in "core" extension package from VS Code's language extensions on npm.

Run by hand after changing a version below; its output under assets/extensions/core/ is
committed, and so is assets/extensions/extensions.qrc, which it writes for both built-in
packages. Needs npm and the registry.

usage: tools/make_core_extension.py
"""
import json
import posixpath
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXTENSIONS = ROOT / "assets" / "extensions"
CORE = EXTENSIONS / "core"
# Runners, formatters and language servers of core: ours, not VS Code's, kept apart from what npm gives.
TOOLS = Path(__file__).resolve().parent / "core_tools.json"

# VS Code's extension folder name (also the npm name's middle) and the pinned version.
PACKAGES = [
    ("json", "37.6.1"),
    ("markdown-basics", "37.6.1"),
    ("python", "37.6.1"),
    ("javascript", "37.6.1"),
    ("typescript-basics", "37.6.1"),
    ("shellscript", "36.2.7"),
    ("cpp", "36.2.7"),
    ("go", "36.2.7"),
    ("rust", "36.2.7"),
    # Later versions carry a YAML grammar written for Oniguruma alone (code-point lists in \x{},
    # \p{Cntrl}, unbounded lookbehinds) that our PCRE2 translation cannot take.
    ("yaml", "11.1.2"),
    ("css", "37.6.1"),
    ("html", "37.6.1"),
]

# The languages core carries, in the order languages are looked up.
LANGUAGES = ["json", "jsonc", "markdown", "python", "javascript", "typescript", "shellscript",
             "c", "cpp", "go", "rust", "yaml", "css", "html"]

# Grammars of these packages that only Markdown's fences reach, for languages core leaves out.
LEFT_OUT = {"source.js.regexp", "source.json.lines", "source.tsx"}

# The manifest keys of a language that our format reads.
LANGUAGE_KEYS = ["aliases", "extensions", "filenames", "configuration", "firstLine"]

MIT = """\
Permission is hereby granted, free of charge, to any person obtaining a copy of this software
and associated documentation files (the "Software"), to deal in the Software without
restriction, including without limitation the rights to use, copy, modify, merge, publish,
distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or
substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
"""


TEXTMATE = """\
Permission to copy, use, modify, sell and distribute this software is granted. This software is
provided "as is" without express or implied warranty, and with no claim as to its suitability for
any purpose."""


def fail(message):
    sys.exit(f"make_core_extension: {message}")


def npm_name(folder):
    return f"@codingame/monaco-vscode-{folder}-default-extension"


class Source:
    """One npm package: VS Code's manifest and its files by their real paths."""

    def __init__(self, folder, version, tgz):
        self.folder = folder
        self.version = version
        with tarfile.open(tgz) as archive:
            self.blobs = {m.name.removeprefix("package/"): archive.extractfile(m).read()
                          for m in archive.getmembers() if m.isfile()}
        # The resources folder is flat; index.js names each file's real path.
        index = self.blobs["index.js"].decode()
        self.flat = {posixpath.normpath(real): flat for real, flat in re.findall(
            r"registerFileUrl\('([^']*)', new URL\('\./resources/([^']*)'", index)}
        self.files = {real: self.blobs["resources/" + flat] for real, flat in self.flat.items()}
        nls = json.loads(self.files.get("package.nls.json", b"{}"))
        self.manifest = localize(json.loads(self.files["package.json"]), nls)

    def real(self, path):
        """A manifest path ("./syntaxes/x.json") as the package holds it."""
        path = posixpath.normpath(path)
        if path not in self.files:
            fail(f"{self.folder} names {path}, which it does not hold")
        return path

    def resource(self, path):
        """The file's flat resource name: two real paths may share one file."""
        return self.flat[self.real(path)]


def localize(value, nls):
    if isinstance(value, str):
        found = re.fullmatch(r"%([^%]+)%", value)
        if found and found.group(1) in nls:
            text = nls[found.group(1)]
            return text["message"] if isinstance(text, dict) else text
        return value
    if isinstance(value, list):
        return [localize(v, nls) for v in value]
    if isinstance(value, dict):
        return {k: localize(v, nls) for k, v in value.items()}
    return value


def fetch(folder, version, into):
    packed = subprocess.run(["npm", "pack", "--silent", f"{npm_name(folder)}@{version}"], cwd=into,
                            check=True, capture_output=True, text=True)
    return Source(folder, version, Path(into) / packed.stdout.strip().splitlines()[-1])


def outside_includes(value, found):
    """The scopes a grammar includes by name, without its own repository's rules."""
    if isinstance(value, dict):
        include = value.get("include")
        if isinstance(include, str) and not include.startswith("#") and include not in ("$self", "$base"):
            found.add(include.split("#", 1)[0])
        for v in value.values():
            outside_includes(v, found)
    elif isinstance(value, list):
        for v in value:
            outside_includes(v, found)
    return found


def pattern_text(value):
    """A pattern given as a string or as {"pattern", "flags"}; the "i" flag kept inline."""
    if isinstance(value, str):
        return value
    if isinstance(value, dict) and isinstance(value.get("pattern"), str):
        return ("(?i)" if "i" in value.get("flags", "") else "") + value["pattern"]
    return None


def with_indent_rules(raw):
    """A language configuration whose onEnter rules indent after a line alone (an "indent"
    action with a "beforeText" and no other condition) also carries them as its increase-indent
    pattern, which is what our editor reads; one that has such a pattern stays as it is."""
    try:
        config = json.loads(raw.decode("utf-8-sig"))
    except ValueError as error:
        fail(f"a language configuration is not plain JSON ({error}): read its comments first")
    rules = config.get("indentationRules")
    if isinstance(rules, dict) and "increaseIndentPattern" in rules:
        return raw
    patterns = []
    for rule in config.get("onEnterRules", []):
        action = rule.get("action", {})
        if action.get("indent") != "indent" or "afterText" in rule or "previousLineText" in rule:
            continue
        pattern = pattern_text(rule.get("beforeText"))
        if pattern:
            patterns.append(pattern)
    if not patterns:
        return raw
    joined = patterns[0] if len(patterns) == 1 else "|".join(f"(?:{p})" for p in patterns)
    config["indentationRules"] = {**(rules if isinstance(rules, dict) else {}), "increaseIndentPattern": joined}
    return json.dumps(config, ensure_ascii=False, separators=(",", ":")).encode()


class Writer:
    def __init__(self):
        self.files = {}  # package path -> bytes
        self.written = {}  # (source folder, resource) -> package path

    def take(self, source, path, change=None):
        """The package path of a source file, written once however many entries name it."""
        key = (source.folder, source.resource(path))
        if key not in self.written:
            target = f"{source.folder}/{source.real(path)}"
            content = source.files[source.real(path)]
            self.files[target] = change(content) if change else content
            self.written[key] = target
        return self.written[key]


def build(sources):
    writer = Writer()
    languages = {}
    for source in sources:
        for entry in source.manifest.get("contributes", {}).get("languages", []):
            if entry.get("id") not in LANGUAGES:
                continue
            language = languages.setdefault(entry["id"], {"id": entry["id"]})
            for key in LANGUAGE_KEYS:
                if key not in entry:
                    continue
                if key == "configuration":
                    language.setdefault(key, writer.take(source, entry[key], with_indent_rules))
                elif isinstance(entry[key], list):
                    # A second package adding names to a language (TypeScript's tsconfig.json).
                    merged = language.setdefault(key, [])
                    merged += [v for v in entry[key] if v not in merged]
                else:
                    language.setdefault(key, entry[key])
    missing = [id for id in LANGUAGES if id not in languages]
    if missing:
        fail(f"no package contributes {', '.join(missing)}")

    # Every grammar of the packages by scope; a language's own grammar is its shortest scope
    # (C++ also names its embedded-macro grammar for the language).
    by_scope = {}
    main = {}
    for source in sources:
        for entry in source.manifest.get("contributes", {}).get("grammars", []):
            if "injectTo" in entry:
                continue  # our grammar entries cannot say what an injection goes into
            scope = entry["scopeName"]
            by_scope.setdefault(scope, (source, entry["path"]))
            language = entry.get("language")
            if language in LANGUAGES and (language not in main or len(scope) < len(main[language])):
                main[language] = scope

    grammars = []
    taken = set()
    skipped = {}
    queue = [(main[id], id) for id in LANGUAGES if id in main]
    while queue:
        scope, language = queue.pop(0)
        if scope in taken:
            continue
        taken.add(scope)
        source, path = by_scope[scope]
        entry = {"language": language} if language else {}
        entry.update({"scopeName": scope, "path": writer.take(source, path)})
        grammars.append(entry)
        definition = json.loads(source.files[source.real(path)])
        if definition.get("scopeName") != scope:
            fail(f"{path} of {source.folder} declares {definition.get('scopeName')}, not {scope}")
        for include in sorted(outside_includes(definition, set())):
            if include in by_scope and include not in LEFT_OUT:
                queue.append((include, None))
            elif include not in taken:
                skipped.setdefault(include, set()).add(scope)
    unreached = LEFT_OUT - set(skipped)
    if unreached:
        fail(f"no grammar includes {', '.join(sorted(unreached))} any more: drop it from LEFT_OUT")
    for id in LANGUAGES:
        if id not in main:
            fail(f"no grammar for {id}")

    snippets = []
    for source in sources:
        for entry in source.manifest.get("contributes", {}).get("snippets", []):
            if entry.get("language") in LANGUAGES:
                snippets.append({"language": entry["language"], "path": writer.take(source, entry["path"])})

    manifest = {
        "id": "core",
        "name": "Core languages",
        "version": "1.0.0",
        "publisher": "velmora",
        "description": "Languages, grammars, language configurations and snippets for JSON, Markdown, "
                       "Python, JavaScript, TypeScript, shell scripts, C and C++, Go, Rust, YAML, CSS "
                       "and HTML, from VS Code's built-in extensions.",
        "contributes": {
            "languages": [languages[id] for id in LANGUAGES],
            "grammars": grammars,
            "snippets": snippets,
            **json.loads(TOOLS.read_text()),
        },
    }
    return manifest, writer.files, skipped


def licences(sources, files):
    lines = [
        "The files in this folder other than velmora-extension.json come unchanged from VS Code's",
        "built-in language extensions, as published on npm, except that a language configuration",
        "whose onEnter rules indent after a line also carries them as its increase-indent pattern.",
        "Each folder holds one extension:",
        "",
    ]
    for source in sources:
        lines.append(f"{source.folder}/: {npm_name(source.folder)} {source.version} "
                     f"(VS Code extension \"{source.manifest['name']}\" {source.manifest['version']}), MIT")
    lines += ["", "VS Code converted their grammars from these projects:", ""]
    for path in sorted(p for p in files if ".tmLanguage" in p):
        definition = json.loads(files[path])
        upstream = definition.get("version") or "VS Code"
        lines.append(f"{path}: {upstream}")
    if any("/textmate/" in line for line in lines):
        lines += ["", "The grammars from TextMate's bundles (textmate/...tmbundle) are under their licence:", "",
                  TEXTMATE]
    lines += [
        "",
        "VS Code's extensions and the npm packages are under the MIT licence:",
        "",
        "MIT License",
        "",
        "Copyright (c) Microsoft Corporation. All rights reserved.",
        "Copyright (c) CodinGame (the npm packages).",
        "",
        "",
    ]
    return "\n".join(lines) + MIT


def write_qrc():
    entries = []
    for package in ("core", "zorblet"):
        for file in sorted((EXTENSIONS / package).rglob("*")):
            if file.is_file():
                entries.append(f"  <file>{file.relative_to(EXTENSIONS).as_posix()}</file>")
    text = "\n".join(['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/assets/extensions">',
                      *entries, "</qresource>", "</RCC>"]) + "\n"
    (EXTENSIONS / "extensions.qrc").write_text(text)


def main():
    with tempfile.TemporaryDirectory() as temp:
        sources = [fetch(folder, version, temp) for folder, version in PACKAGES]
    manifest, files, skipped = build(sources)
    shutil.rmtree(CORE, ignore_errors=True)
    for path, content in files.items():
        target = CORE / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)
    (CORE / "velmora-extension.json").write_text(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n")
    (CORE / "LICENSES").write_text(licences(sources, files))
    write_qrc()
    print(f"core: {len(manifest['contributes']['languages'])} languages, "
          f"{len(manifest['contributes']['grammars'])} grammars, {len(files)} files")
    # Includes that resolve to nothing: the engine skips them (languages core does not carry).
    for scope in sorted(skipped):
        print(f"  not shipped: {scope} (from {', '.join(sorted(skipped[scope]))})")


if __name__ == "__main__":
    main()
