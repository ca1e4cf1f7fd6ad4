#!/usr/bin/env bash
# Installs what is missing, builds Tarvex and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel 2 --target tarvex
exec ./build/bin/tarvex "$@"
