#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
for exe in build/bin/karvelo build/bin/vantorix-desktop; do
  if [ -x "$exe" ]; then
    exec "$exe" "$@"
  fi
done
echo "run: the game program is not built yet; built so far:"
ls build/bin
