#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_WERROR=ON >/dev/null
cmake --build build --parallel 2
ctest --test-dir build --output-on-failure --parallel 2
# The install, the desktop files, the manual pages and the Debian package.
bash scripts/test-install.sh build

# Hardening: the tests under the sanitizers, then each fuzz target for a minute.
# TARVEX_QUICK=1 stops after the plain tests above.
if [ "${TARVEX_QUICK:-0}" != 1 ]; then
  bash scripts/test-sanitizers.sh
  bash scripts/test-fuzz.sh
fi
