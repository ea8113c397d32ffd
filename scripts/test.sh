#!/usr/bin/env bash
# Set everything up and run every test:
#   - the native GoogleTest suite through CTest;
#   - packaging: sdist and wheel with `python -m build`, `auditwheel show` on
#     the wheel, and the sdist installed into a fresh virtual environment;
#   - the Python suite against the installed package, then its core files
#     (frame, batch, stress, leaks) on every other CPython 3.11-3.13 found;
#   - the native and Python suites again on a build with AddressSanitizer and
#     UndefinedBehaviorSanitizer.
# Every build here must find Eigen without the system's copy (libeigen3-dev):
# VELMORA_NO_SYSTEM_EIGEN hides /usr from the search and fails the configure
# if Eigen would still come from there.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CMAKE_ARGS="${CMAKE_ARGS:+$CMAKE_ARGS }-DVELMORA_NO_SYSTEM_EIGEN=ON"
main_python="$(command -v "${VELMORA_BASE_PYTHON:-python3}")"
# Test files run on each additional interpreter.
core_tests=(test_version.py test_frame.py test_batch.py test_stress.py test_leaks.py)
# The package builds of the set-up steps keep their CMake folders here (one per
# wheel tag), so a rerun of this command reuses the compiled objects.
build_dir='build/{wheel_tag}'
export VELMORA_BUILD_DIR="${VELMORA_BUILD_DIR:-$build_dir}"
logs="$PWD/build/logs"
mkdir -p "$logs"

times=()
step() { # step NAME COMMAND...: run a step and note how long it took
  local name="$1" t0=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$(printf '%6ds  %s' $((SECONDS - t0)) "$name")")
  echo "== $name: $((SECONDS - t0))s"
}

# The Eigen line a package build printed: must name a cmeel-eigen prefix.
check_eigen_source() { # check_eigen_source LOG
  local line
  line="$(grep -m1 -o 'velmora: Eigen .*' "$1" || true)"
  echo "$line"
  if [ -z "$line" ] || [[ "$line" != *"/cmeel.prefix/"* ]] || [[ "$line" == *" /usr/"* ]]; then
    echo "Eigen did not come from the cmeel-eigen build requirement (log: $1)" >&2
    exit 1
  fi
}

run_logged() { # run_logged LOG COMMAND...: keep the output in LOG, show it on failure
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "failed: $* (log: $log)" >&2
    exit 1
  fi
}

setup() {
  VELMORA_EXTRAS=test VELMORA_NATIVE=1 bash scripts/setup.sh
}

native_suite() {
  # shellcheck disable=SC2086  # CMAKE_ARGS is a list of arguments
  run_logged "$logs/native-configure.log" cmake -S . -B build/native -G Ninja -DVELMORA_BUILD_TESTS=ON \
    $CMAKE_ARGS -DPython_EXECUTABLE="$PWD/.venv/bin/python"
  grep -o 'velmora: Eigen .*' "$logs/native-configure.log"
  cmake --build build/native --parallel
  (cd build/native && ctest --output-on-failure)
}

tools_venv() {
  [ -x .venvs/tools/bin/python ] || "$main_python" -m venv .venvs/tools
  .venvs/tools/bin/python -m pip install -q --upgrade pip build auditwheel
}

sdist_and_wheel() {
  rm -rf dist
  run_logged "$logs/python-build.log" .venvs/tools/bin/python -m build -o dist .
  check_eigen_source "$logs/python-build.log"
  ls dist
}

auditwheel_show() {
  # Manylinux wheels are built in their containers (tool.cibuildwheel); here
  # the report is information, not a gate.
  .venvs/tools/bin/auditwheel show dist/velmora-*.whl ||
    echo "auditwheel: the wheel is not manylinux-compliant (reported above; not fatal here)"
}

sdist_in_clean_venv() {
  local venv="$PWD/build/sdist-venv" sdist
  sdist="$(ls "$PWD"/dist/velmora-*.tar.gz)"
  rm -rf "$venv"
  "$main_python" -m venv "$venv"
  run_logged "$logs/sdist-install.log" "$venv/bin/python" -m pip install -v "$sdist"
  check_eigen_source "$logs/sdist-install.log"
  # From a neutral folder, so that only the installed copy can be imported;
  # its output must equal the bits of the .venv install built from the tree.
  local smoke='import hashlib, sys, velmora
from importlib.metadata import version
from velmora import batch, statistical
import numpy as np
assert velmora.__version__ == version("velmora"), (velmora.__version__, version("velmora"))
assert velmora.__file__.startswith(sys.prefix), velmora.__file__
walk = statistical.random_walk(1000, 0.01, 1.0, 100.0, seed=7, innov_dist=0, innov_param=0.0)
out = batch.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [], np.full(8, 64, dtype=np.int32),
                           np.arange(8, dtype=np.uint64), np.arange(24, dtype=np.uint64), {}, n_workers=2)
h = hashlib.sha256(walk.tobytes())
for r in out:
    h.update(r["values"].tobytes())
print(velmora.__version__, h.hexdigest())'
  local got want dev="$PWD/.venv/bin/python"
  got="$(cd / && "$venv/bin/python" -P -c "$smoke")"
  want="$(cd / && "$dev" -P -c "$smoke")"
  echo "sdist install: $got"
  if [ "$got" != "$want" ]; then
    echo "the sdist install differs from the .venv install: $want" >&2
    exit 1
  fi
}

python_suite() {
  # Run from a neutral directory so the installed package is the one tested.
  (cd tests && ../.venv/bin/python -m pytest -q -p no:cacheprovider .)
}

find_cpython() { # find_cpython 3.12: a working CPython 3.12 with venv and GIL, or nothing
  local v="$1" c
  local candidates=()
  mapfile -t candidates < <(ls -d "${PYENV_ROOT:-${HOME:-}/.pyenv}"/versions/"$v".*/bin/python"$v" 2>/dev/null | sort -V -r)
  candidates+=("$(command -v "python$v" || true)" "/usr/bin/python$v" "/usr/local/bin/python$v")
  for c in "${candidates[@]}"; do
    [ -n "$c" ] && [ -x "$c" ] || continue
    if "$c" -c "import sys, sysconfig, venv
sys.exit(sys.implementation.name != 'cpython' or '%d.%d' % sys.version_info[:2] != '$v'
         or bool(sysconfig.get_config_var('Py_GIL_DISABLED')))" 2>/dev/null; then
      echo "$c"
      return
    fi
  done
}

other_interpreter() { # other_interpreter VERSION PYTHON
  local v="$1" py="$2" venv=".venvs/py$1"
  echo "CPython $v: $py"
  VELMORA_BASE_PYTHON="$py" VELMORA_VENV="$venv" VELMORA_EXTRAS=test-core VELMORA_NO_ISOLATION=1 \
    bash scripts/setup.sh
  (cd tests && "../$venv/bin/python" -m pytest -q -p no:cacheprovider "${core_tests[@]}")
}

sanitizer_suites() {
  # The native tests also check for leaks (LeakSanitizer); the whole Python
  # suite runs on the instrumented module, with a smaller fuzz budget and
  # without the RSS leak test (the sanitizer's quarantine grows the heap by
  # design).
  local asan_env
  asan_env="$(bash scripts/asan_build.sh)"
  (cd build/asan && ctest --output-on-failure)
  (
    eval "$asan_env"
    cd tests
    ../.venv/bin/python -c "import velmora._lib as m, sys; sys.exit('build/asan' not in m.__file__)"
    ../.venv/bin/python -m pytest -q -p no:cacheprovider .
  )
}

step "set-up (.venv, pip install .[test])" setup
# CMake and Ninja may have come from PyPI into .venv.
export PATH="$PWD/.venv/bin:$PATH"
step "native suite (CTest)" native_suite
step "tool environment (build, auditwheel)" tools_venv
step "sdist and wheel (python -m build)" sdist_and_wheel
step "auditwheel show" auditwheel_show
step "sdist into a fresh virtual environment" sdist_in_clean_venv
main_version="$(.venv/bin/python -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
step "Python suite (CPython $main_version)" python_suite
for v in 3.11 3.12 3.13; do
  [ "$v" = "$main_version" ] && continue
  py="$(find_cpython "$v")"
  if [ -z "$py" ]; then
    echo "== notice: no CPython $v on this machine; its run is skipped"
    continue
  fi
  step "core Python tests (CPython $v)" other_interpreter "$v" "$py"
done
step "sanitizer build and suites (ASan + UBSan)" sanitizer_suites

echo "== step times"
printf '%s\n' "${times[@]}"
