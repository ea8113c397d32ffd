#!/usr/bin/env bash
# Set everything up (with the plot and cli extras) and run the demo; the
# gallery is written to ./gallery/index.html.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir='build/{wheel_tag}'  # kept between runs, so a rerun compiles nothing
VELMORA_BUILD_DIR="${VELMORA_BUILD_DIR:-$build_dir}" VELMORA_EXTRAS="${VELMORA_EXTRAS:-plot,cli}" \
  bash scripts/setup.sh
# -P: import the installed package, not the source folder of the same name here.
exec .venv/bin/python -P -m velmora demo "$@"
