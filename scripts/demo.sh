#!/usr/bin/env bash
# Set everything up (with the plot and cli extras) and run the demo; the
# gallery is written to ./gallery/index.html.
set -euo pipefail
cd "$(dirname "$0")/.."
VELMORA_EXTRAS="${VELMORA_EXTRAS:-plot,cli}" bash scripts/setup.sh
# -P: import the installed package, not the source folder of the same name here.
exec .venv/bin/python -P -m velmora demo "$@"
