"""Run every benchmarks/bench_*.py in turn and write docs/benchmarks.md (one
table of velmora against each peer, the raw outputs) and the chart
docs/img/benchmarks.png.

    python benchmarks/run_all.py            # run and write
    python benchmarks/run_all.py --from-log out.txt   # rebuild the page from a saved run

Ratios are peer time / velmora time (above 1: velmora is faster), computed
from the two times each script prints.
"""

from __future__ import annotations

import argparse
import datetime as dt
import os
import pathlib
import platform
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
DOCS = ROOT / "docs"

# "label  velmora 1.2 ms  peer 3.4 ms ..." or "label: velmora 1.2 ms | peer 3.4 ms | ..."
VS_PEER = re.compile(r"^(?P<label>.*?)[:\s]*velmora\s+(?P<ours>[\d.]+)\s*ms[\s|]+(?P<peer>[A-Za-z][^|\d]*?)\s+"
                     r"(?P<theirs>[\d.]+)\s*ms")
# Throughput scripts print only the ratio: "ratio tsfeatures / velmora: 288x"
RATIO_ONLY = re.compile(r"^ratio (?P<peer>.+?) / velmora:\s*(?P<ratio>[\d.]+)x")
# The shared table of _common.report: "label   1.234ms   5.678ms   4.60x"
TABLE = re.compile(r"^(?P<label>\S.*?)\s+(?P<ours>[\d.]+)ms\s+(?P<theirs>[\d.]+)ms\s+[\d.]+x\s*$")
# Peer of scripts that print the shared table (it has no peer column).
TABLE_PEERS = {"bench_normal.py": "NumPy", "bench_sarima.py": "statsmodels"}


def parse(script: str, output: str) -> list[dict]:
    rows = []
    previous = heading = ""
    for line in output.splitlines():
        if line.strip() and not line[0].isspace():
            heading = line.strip().rstrip(":")
        r = RATIO_ONLY.match(line.strip())
        if r:
            peer = r.group("peer")
            if peer == "peer":  # named on the line before: "  statsmodels seasonal_decompose + NumPy:  0.6 s"
                peer = previous.split(":")[0].strip()
            rows.append({"script": script, "label": heading, "peer": peer, "ours_ms": None, "peer_ms": None,
                         "ratio": float(r.group("ratio"))})
            continue
        m = VS_PEER.match(line.strip())
        peer = None
        if m:
            peer = m.group("peer").strip()
        else:
            m = TABLE.match(line.strip())
            if m:
                peer = TABLE_PEERS.get(script, "peer")
        if not m:
            previous = line.strip() or previous
            continue
        label = " ".join(m.group("label").split()).rstrip(":") or previous  # label on the line before
        ours, theirs = float(m.group("ours")), float(m.group("theirs"))
        if ours <= 0:
            continue
        rows.append({"script": script, "label": label, "peer": peer,
                     "ours_ms": ours, "peer_ms": theirs, "ratio": theirs / ours})
    return rows


def run_scripts(python: str) -> dict[str, str]:
    outputs = {}
    env = dict(os.environ)
    env["PYTHONPATH"] = str(ROOT) + os.pathsep + env.get("PYTHONPATH", "")
    # These slow a current NumPy down; they are only needed by old OpenBLAS builds.
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    for path in sorted(HERE.glob("bench_*.py")):
        print(f"running {path.name} ...", file=sys.stderr, flush=True)
        done = subprocess.run([python, path.name], cwd=HERE, env=env, capture_output=True, text=True)
        text = done.stdout + (f"\n[exit {done.returncode}]\n{done.stderr[-2000:]}" if done.returncode else "")
        outputs[path.name] = text.rstrip()
    return outputs


def read_log(path: str) -> dict[str, str]:
    outputs, current = {}, None
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith("=== "):
            current = line[4:].strip()
            outputs[current] = ""
        elif current is not None and line != "ALLDONE":
            outputs[current] += line + "\n"
    return {k: v.rstrip() for k, v in outputs.items()}


def machine() -> dict[str, str]:
    info = {"python": platform.python_version(), "platform": platform.platform()}
    try:
        cpu = next(line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name"))
        info["cpu"] = cpu
    except (OSError, StopIteration):
        pass
    info["cores"] = str(os.cpu_count())
    try:
        info["load"] = " ".join(f"{x:.2f}" for x in os.getloadavg())
    except OSError:
        pass
    from importlib import metadata

    versions = []
    for dist in ("numpy", "scipy", "statsmodels", "arch", "fbm", "tslearn", "dtaidistance", "tsfeatures"):
        try:
            versions.append(f"{dist} {metadata.version(dist)}")
        except metadata.PackageNotFoundError:
            pass
    info["packages"] = ", ".join(versions)
    return info


def chart(rows: list[dict], path: pathlib.Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def short(text: str, width: int = 48) -> str:
        return text if len(text) <= width else text[: width - 1] + "…"

    labels = [f"{short(r['label'])} vs {short(r['peer'], 24)}" for r in rows]
    ratios = [r["ratio"] for r in rows]
    fig, ax = plt.subplots(figsize=(12, 0.4 * len(rows) + 1.4), layout="constrained")
    colors = ["tab:green" if x >= 1 else "tab:red" for x in ratios]
    ax.barh(range(len(rows)), ratios, color=colors)
    ax.set_yticks(range(len(rows)), labels, fontsize=8)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.axvline(1.0, color="black", lw=1)
    for k, x in enumerate(ratios):
        ax.text(x, k, f" {x:.2f}x", va="center", fontsize=8)
    ax.set_xlabel("peer time / velmora time, log scale (right of 1: velmora faster)")
    ax.set_title("velmora against peer libraries")
    ax.set_xlim(min(0.5, min(ratios) / 1.5), max(ratios) * 3)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)


def page(outputs: dict[str, str], rows: list[dict], info: dict[str, str], when: str) -> str:
    out = ["# Benchmarks", "",
           f"All scripts in `benchmarks/` were run one after the other in one session on {when}, on this "
           f"machine: {info.get('cpu', 'unknown CPU')}, {info.get('cores')} cores, Python {info['python']}, "
           f"{info.get('packages', '')}. The machine was shared with other builds and tests while the figures "
           f"were taken (load average {info.get('load', '?')} at the end on 2 cores), so single figures can be "
           f"off by tens of percent; each script times the two sides in the same process, best of several "
           f"rounds, which keeps the ratios steadier than the absolute times.",
           "",
           "Ratio = peer time / velmora time: above 1 velmora is faster. Rows without times come from "
           "throughput scripts that print the ratio of whole runs (see the raw output). Scripts without a peer "
           "(`bench_batch.py`: 2 workers against 1; `bench_compositional.py`: MAR/TCM/TSI throughput) are only "
           "in the raw output.",
           "", "![ratios](img/benchmarks.png)", "",
           "| script | benchmark | peer | velmora (ms) | peer (ms) | ratio |", "|---|---|---|---|---|---|"]
    for r in rows:
        ours = "—" if r["ours_ms"] is None else f"{r['ours_ms']:.3f}"
        theirs = "—" if r["peer_ms"] is None else f"{r['peer_ms']:.3f}"
        out.append(f"| `{r['script']}` | {r['label']} | {r['peer']} | {ours} | {theirs} | {r['ratio']:.2f}x |")
    out += ["", "## How to reproduce", "",
            "```sh",
            "python3 -m venv /tmp/benchvenv && /tmp/benchvenv/bin/pip install '.[bench,plot]'",
            "/tmp/benchvenv/bin/python benchmarks/run_all.py   # rewrites this page and the chart",
            "```", "",
            "Or run one script: `cd benchmarks && python bench_stochastic.py`. `run_all.py` runs the scripts "
            "with `OPENBLAS_CORETYPE` and `OPENBLAS_L2_SIZE` unset (they slow a current NumPy down).",
            "", "## Raw output", ""]
    for script, text in outputs.items():
        out += [f"### {script}", "", "```", text, "```", ""]
    return "\n".join(out).rstrip() + "\n"


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--from-log", help="rebuild from a saved log (=== name lines before each output)")
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args(argv)
    outputs = read_log(args.from_log) if args.from_log else run_scripts(args.python)
    rows = [r for script, text in outputs.items() for r in parse(script, text)]
    when = dt.date.today().isoformat()
    (DOCS / "benchmarks.md").write_text(page(outputs, rows, machine(), when), encoding="utf-8")
    if rows:
        chart(rows, DOCS / "img" / "benchmarks.png")
    print(f"{len(rows)} ratios from {len(outputs)} scripts -> docs/benchmarks.md", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
