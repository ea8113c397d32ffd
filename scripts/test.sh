#!/usr/bin/env bash
# Set everything up and run every test: the native GoogleTest suite through
# CTest, then the Python suite against the installed package; then both
# again on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
VELMORA_EXTRAS=test bash scripts/setup.sh

cmake -S . -B build/native -G Ninja -DVELMORA_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
cmake --build build/native --parallel
(cd build/native && ctest --output-on-failure)

# Run from a neutral directory so the installed package is the one tested.
(cd tests && ../.venv/bin/python -m pytest -q -p no:cacheprovider .)

# Sanitized run. The native tests also check for leaks (LeakSanitizer);
# the whole Python suite runs on the instrumented module, with a smaller
# fuzz budget and without the RSS leak test (the sanitizer's quarantine
# grows the heap by design).
echo "== sanitizer build (ASan + UBSan)"
asan_env="$(bash scripts/asan_build.sh)"
(cd build/asan && ctest --output-on-failure)
(
  eval "$asan_env"
  cd tests
  ../.venv/bin/python -c "import velmora._lib as m, sys; sys.exit('build/asan' not in m.__file__)"
  ../.venv/bin/python -m pytest -q -p no:cacheprovider .
)
