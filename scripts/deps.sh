#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need.
# A fast no-op when everything is present; runs apt-get update only when something is missing.
set -euo pipefail

# zenity is the launcher's open-file dialog (kdialog serves instead where KDE brings it).
# evilwm, a small window manager, lets the window tests see who takes the keyboard focus.

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libimgui-dev libstb-dev libgl-dev libcurl4-openssl-dev libzip-dev
  zip unzip openssl python3 zenity
  fonts-lato fonts-dejavu-core
  cc65 xvfb xauth libx11-dev libxtst-dev jq evilwm
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
