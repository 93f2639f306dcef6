#!/usr/bin/env bash
# Installs what is missing, builds only the program (karvelo when the build has that target,
# else the vantorix-desktop tool) and starts it by its absolute path with the given
# arguments, from the folder run.sh was called in. test.sh builds everything.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
target=vantorix-desktop
# The list is read whole first: with pipefail, grep -q leaving early would fail the pipe.
targets="$(cmake --build build --target help)"
if grep -Eq '^(\.\.\. )?karvelo(:|$| )' <<<"$targets"; then
  target=karvelo
fi
cmake --build build -j"$(nproc)" --target "$target"
cd "$here"
exec "$root/build/bin/$target" "$@"
