#!/usr/bin/env python3
"""Writes a package file of real-looking content for the install benchmark:
a manifest, some hundreds of source, JSON and Markdown files made of lines
like a code base's, and a few MB of fonts and images (random bytes, as
compressed data is). usage: make_package_zip.py <zip> [text MB]"""
import json
import random
import sys
import zipfile

out = sys.argv[1]
text_mb = float(sys.argv[2]) if len(sys.argv) > 2 else 64
rng = random.Random(7)
words = ("value index count name path result error items state options config buffer node tree "
         "list map entry token range offset line column text file folder parent child event "
         "handler request response status message label theme color icon font size width height").split()
keywords = ["const", "let", "return", "if", "else", "for", "while", "function", "await", "new"]


def ident():
    return rng.choice(words) + rng.choice(words).capitalize() + (str(rng.randrange(100)) if rng.random() < .3 else "")


def js_line(depth):
    kind = rng.random()
    pad = "  " * depth
    if kind < .3:
        return f"{pad}const {ident()} = {ident()}.{ident()}({ident()}, {rng.randrange(1000)});"
    if kind < .5:
        return f"{pad}if ({ident()} !== {ident()}) {{ {rng.choice(keywords)} {ident()}; }}"
    if kind < .7:
        return f"{pad}// {' '.join(rng.choice(words) for _ in range(rng.randrange(4, 12)))}"
    if kind < .85:
        return f"{pad}{ident()}.{ident()} = \"{' '.join(rng.choice(words) for _ in range(3))}\";"
    return f"{pad}export function {ident()}({ident()}, {ident()}) {{ return {ident()}[{rng.randrange(64)}]; }}"


def js_file(size):
    lines, total = [], 0
    while total < size:
        line = js_line(rng.randrange(4))
        lines.append(line)
        total += len(line) + 1
    return "\n".join(lines) + "\n"


def json_file(size):
    items, total = [], 0
    while total < size:
        item = {ident(): rng.randrange(10**6), "name": ident(), "tags": [rng.choice(words) for _ in range(4)]}
        items.append(item)
        total += len(json.dumps(item))
    return json.dumps(items, indent=2)


with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.writestr("extension/velmora-extension.json",
               json.dumps({"id": "bench.big", "version": "1.0.0", "displayName": "Big package"}))
    written, n = 0, 0
    while written < text_mb * 1e6:
        size = rng.randrange(20_000, 120_000)
        kind = rng.random()
        if kind < .7:
            name, body = f"extension/out/{ident()}/{ident()}{n}.js", js_file(size)
        elif kind < .9:
            name, body = f"extension/data/{ident()}{n}.json", json_file(size)
        else:
            name, body = f"extension/docs/{ident()}{n}.md", "# " + js_file(size)
        z.writestr(name, body)
        written += len(body)
        n += 1
    for i in range(3):
        z.writestr(f"extension/fonts/icons{i}.woff", rng.randbytes(1_900_000))
    for i in range(4):
        z.writestr(f"extension/media/shot{i}.png", b"\x89PNG\r\n\x1a\n" + rng.randbytes(400_000))
