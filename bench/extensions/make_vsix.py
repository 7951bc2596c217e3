#!/usr/bin/env python3
"""Writes a .vsix of a code extension the way real ones look: a package.json
with main, a grammar and a theme, and thousands of node_modules files of
JavaScript-like text (tens of MB). usage: make_vsix.py <vsix> [files]"""
import json
import random
import sys
import zipfile

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
rng = random.Random(11)
words = ("value index count name path result error items state options config buffer node tree list map "
         "entry token range offset line column text file folder parent child event handler request").split()


def ident():
    return rng.choice(words) + rng.choice(words).capitalize()


def js_file(lines):
    out = []
    for _ in range(lines):
        kind = rng.random()
        if kind < .4:
            out.append(f"  const {ident()} = {ident()}.{ident()}({ident()}, {rng.randrange(1000)});")
        elif kind < .7:
            out.append(f"  if ({ident()} !== {ident()}) {{ return {ident()}; }}")
        else:
            out.append(f"  // {' '.join(rng.choice(words) for _ in range(8))}")
    return "\n".join(["'use strict';", "module.exports = function () {"] + out + ["};", ""])


package = {
    "name": "big-code", "publisher": "bench", "version": "1.0.0", "displayName": "Big Code",
    "engines": {"vscode": "^1.80.0"}, "main": "./out/extension.js", "activationEvents": ["onStartupFinished"],
    "contributes": {
        "languages": [{"id": "bigc", "extensions": [".bigc"]}],
        "grammars": [{"language": "bigc", "scopeName": "source.bigc", "path": "./syntaxes/bigc.tmLanguage.json"}],
        "commands": [{"command": "big.run", "title": "Run"}],
    },
}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("extension.vsixmanifest", "<PackageManifest/>")
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("extension/package.json", json.dumps(package, indent=2))
    z.writestr("extension/syntaxes/bigc.tmLanguage.json",
               json.dumps({"scopeName": "source.bigc", "patterns": [{"name": "keyword.bigc", "match": "\\bbig\\b"}]}))
    z.writestr("extension/out/extension.js", js_file(200))
    for i in range(count):
        z.writestr(f"extension/node_modules/pkg{i // 20}/lib/file{i % 20}.js", js_file(rng.randrange(60, 240)))
