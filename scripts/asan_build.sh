#!/usr/bin/env bash
# Build the native tests and the extension with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/asan, and stage an importable copy of
# the package (pure-Python files plus the instrumented modules and runtime) in
# build/asan/pkg. Prints the environment lines that run Python against it.
set -euo pipefail
cd "$(dirname "$0")/.."
python="${VELMORA_PYTHON:-$PWD/.venv/bin/python}"

# CMake and Ninja may be the environment's (from PyPI). CMAKE_ARGS: extra
# configure arguments, as for the package build.
PATH="$(dirname "$python"):$PATH"
# shellcheck disable=SC2086
cmake -S . -B build/asan -G Ninja -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$python" ${CMAKE_ARGS:-} >/dev/null
cmake --build build/asan --parallel 2 >/dev/null

rm -rf build/asan/pkg && mkdir -p build/asan/pkg/velmora
cp velmora/*.py velmora/*.pyi velmora/py.typed build/asan/pkg/velmora/
cp build/asan/*.so build/asan/pkg/velmora/

# The interpreter is not instrumented, so the runtime must come first; the
# C++ runtime is preloaded too so that the sanitizer can intercept throws
# from the module's threads.
echo "export LD_PRELOAD=\"$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)\""
echo "export ASAN_OPTIONS=detect_leaks=0"
echo "export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
echo "export VELMORA_ASAN=1"
echo "export PYTHONPATH=\"$PWD/build/asan/pkg\""
