#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel 2
ctest --test-dir build --output-on-failure --parallel 2
# The install, the desktop files, the manual pages and the Debian package.
bash scripts/test-install.sh build
