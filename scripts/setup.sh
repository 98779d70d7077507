#!/usr/bin/env bash
# Installs what the build needs (Debian 12) and configures and builds into the given folder.
# Usage: scripts/setup.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build folder}"
shift

packages=(qt6-base-dev libsqlite3-dev libxxhash-dev libmediainfo0v5 libexiv2-dev ffmpeg
          libgtest-dev libbenchmark-dev cmake g++ ninja-build pkg-config)
# The fuzz build compiles with clang and links libFuzzer, which comes with clang's runtime libraries.
if [[ " $* " == *" -DQF_FUZZ=ON "* ]]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && $line" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -f "$here/$build/build.ninja" ]; then
  cmake -S "$here" -B "$here/$build" -G Ninja "$@" >/dev/null
fi
cmake --build "$here/$build" -j "${QF_JOBS:-$(nproc)}"
