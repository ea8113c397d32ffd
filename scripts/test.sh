#!/usr/bin/env bash
# Set everything up and run every test: the native GoogleTest suite through
# CTest, then the Python suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
VELMORA_EXTRAS=test bash scripts/setup.sh

cmake -S . -B build/native -G Ninja -DVELMORA_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
cmake --build build/native --parallel
(cd build/native && ctest --output-on-failure)

# Run from a neutral directory so the installed package is the one tested.
cd tests && ../.venv/bin/python -m pytest -q -p no:cacheprovider .
