"""Command-line entry: ``python -m velmora demo``."""

from __future__ import annotations

import argparse
import sys

from velmora import demo


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m velmora", description="Velmora utilities.")
    sub = parser.add_subparsers(dest="command", required=True)
    p_demo = sub.add_parser("demo", help="generate a few seeded series and summarise them")
    p_demo.add_argument("--seed", type=int, default=42, help="base seed (default 42)")
    p_demo.add_argument("--length", type=int, default=1000, help="points per series (default 1000)")
    args = parser.parse_args(argv)
    if args.command == "demo":
        return demo.run(seed=args.seed, length=args.length)
    return 2


if __name__ == "__main__":
    sys.exit(main())
