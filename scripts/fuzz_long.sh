#!/usr/bin/env bash
# Long fuzz run outside CI: fresh random cases on every run.
#   scripts/fuzz_long.sh [EXAMPLES_PER_FUNCTION] [--asan]
# Cases per function are written to build/fuzz_report.tsv.
set -euo pipefail
cd "$(dirname "$0")/.."
examples="${1:-2000}"
native=0
[ "${2:-}" = "--asan" ] && native=1
VELMORA_EXTRAS=test VELMORA_NATIVE=$native bash scripts/setup.sh
mkdir -p build
report="$PWD/build/fuzz_report.tsv"
: >"$report"
if [ "${2:-}" = "--asan" ]; then
  eval "$(bash scripts/asan_build.sh)"
fi
cd tests
VELMORA_FUZZ_RANDOM=1 VELMORA_FUZZ_EXAMPLES="$examples" VELMORA_FUZZ_REPORT="$report" \
  ../.venv/bin/python -m pytest -q -p no:cacheprovider test_fuzz.py
awk -F'\t' '{n[$1] += $2} END {for (f in n) print n[f] "\t" f}' "$report" | sort -k2
