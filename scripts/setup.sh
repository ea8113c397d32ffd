#!/usr/bin/env bash
# Shared set-up for the demo and test commands: a virtual environment with the
# package installed into it. The build takes Eigen, CMake and Ninja from PyPI;
# apt is used only for what PyPI cannot give, and only when it is missing: a
# C++ compiler, the venv module and headers of a Debian Python, and
# GoogleTest for the native suite.
#   VELMORA_EXTRAS         extras to install with the package ("test", "plot,cli")
#   VELMORA_BASE_PYTHON    interpreter the environment is made from (python3)
#   VELMORA_VENV           the environment's folder (.venv)
#   VELMORA_NATIVE=1       also install what the CTest and sanitizer builds need
#                          into the environment: GoogleTest (apt), the build
#                          requirements (Eigen among them), CMake and Ninja
#   VELMORA_NO_ISOLATION=1 build the package from those installed build
#                          requirements instead of a throw-away environment; the
#                          paths stay the same from run to run, so ccache can hit
#   VELMORA_BUILD_DIR      keep the package's CMake build in this folder (a
#                          scikit-build-core template such as build/{wheel_tag})
#                          so that a rerun reuses it; unset, the build runs in a
#                          temporary folder like any other pip install
# CMAKE_ARGS, if set, reaches every CMake configure of the package build.
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across checkouts in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
python="${VELMORA_BASE_PYTHON:-python3}"
venv="${VELMORA_VENV:-.venv}"
native="${VELMORA_NATIVE:-0}"
no_isolation="${VELMORA_NO_ISOLATION:-0}"

need_apt=()
command -v "${CXX:-c++}" >/dev/null || command -v g++ >/dev/null || need_apt+=(g++)
pyver="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
"$python" -c "import venv, ensurepip" 2>/dev/null || need_apt+=("python$pyver-venv")
"$python" -c "import os, sys, sysconfig
sys.exit(not os.path.isfile(os.path.join(sysconfig.get_paths()['include'], 'Python.h')))" ||
  need_apt+=("python$pyver-dev")
if [ "$native" = 1 ]; then
  [ -f /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev)
fi
if [ ${#need_apt[@]} -gt 0 ]; then
  echo "setup: from apt (not available on PyPI): ${need_apt[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: needs root for: apt-get install ${need_apt[*]}" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need_apt[@]}" >/dev/null
fi

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
venv="$(cd "$venv" && pwd)"
pip=("$venv/bin/python" -m pip)
"${pip[@]}" install -q --upgrade pip

if [ "$native" = 1 ] || [ "$no_isolation" = 1 ]; then
  requires="$("$venv/bin/python" -c 'import tomllib
print("\n".join(tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"]))')"
  mapfile -t tools <<<"$requires"
  cmake_version="$(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')"
  if [ -z "$cmake_version" ] || ! printf '3.21\n%s\n' "$cmake_version" | sort -V -C; then
    tools+=("cmake>=3.21")
  fi
  command -v ninja >/dev/null || tools+=(ninja)
  "${pip[@]}" install -q "${tools[@]}"
fi

extras="${VELMORA_EXTRAS:-}"
# Read by scikit-build-core only, so no other package's build sees it.
if [ -n "${VELMORA_BUILD_DIR:-}" ]; then
  export SKBUILD_BUILD_DIR="$VELMORA_BUILD_DIR"
fi
spec="."
[ -n "$extras" ] && spec=".[${extras}]"
if [ "$no_isolation" = 1 ]; then
  PATH="$venv/bin:$PATH" "${pip[@]}" install -q --no-build-isolation "$spec"
else
  "${pip[@]}" install -q "$spec"
fi
