#!/usr/bin/env bash
# Sets up, builds and starts the tool with the arguments given, e.g. scripts/run.sh --add ~/Videos --rescan
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" build
exec "$here/build/quillfin-tool" "$@"
