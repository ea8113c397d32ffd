"""Writes or checks the files a generator script makes."""

from __future__ import annotations

import pathlib


def write_or_check(files: dict[pathlib.Path, str], root: pathlib.Path, check: bool, script: str) -> int:
    """Rewrites the stale files (or with check, only lists them); 1 when check found one."""
    stale = []
    for path, text in files.items():
        current = path.read_text(encoding="utf-8") if path.exists() else None
        if current == text:
            continue
        if check:
            stale.append(path.relative_to(root))
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
            print(f"wrote {path.relative_to(root)}")
    if stale:
        print(f"out of date (run python scripts/{script}):", *map(str, stale), sep="\n  ")
        return 1
    return 0
