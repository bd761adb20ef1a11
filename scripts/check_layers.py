#!/usr/bin/env python3
"""Fails when a folder includes a folder of a higher layer.

The layers, lowest first, are the top-level folders in LAYERS; each may
include its own folder and the ones below it, never one above. The tools
that sit on top of everything (benchmarks, fuzz targets) may include any
layer, and no layer may include them. docs/architecture.md ("Layers") says
the same in words; the two must agree.

Usage: check_layers.py [SOURCE_DIR]   (default: the checkout this script is in)
"""

import pathlib
import re
import sys

LAYERS = ["base", "src", "browser", "bridge", "shell", "program", "packaging"]
TOOLS = ["bench", "fuzz"]
SUFFIXES = {".h", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path: str) -> str:
    return path.split("/", 1)[0]


def violations(root: pathlib.Path):
    rank = {name: i for i, name in enumerate(LAYERS)}
    for folder in LAYERS + TOOLS:
        for file in sorted((root / folder).rglob("*")):
            if file.suffix not in SUFFIXES or not file.is_file():
                continue
            relative = file.relative_to(root).as_posix()
            own = rank.get(folder)
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = folder_of(match.group(1))
                if own is None:  # a tool may include any layer
                    continue
                if target in TOOLS:
                    yield f"{relative}:{number}: {folder}/ includes the tool folder {target}/"
                elif target in rank and rank[target] > own:
                    yield (f"{relative}:{number}: {folder}/ includes {match.group(1)}, "
                           f"of the higher layer {target}/")


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent
    found = list(violations(root.resolve()))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) reach a higher layer; the order is "
              + " < ".join(f"{name}/" for name in LAYERS))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
