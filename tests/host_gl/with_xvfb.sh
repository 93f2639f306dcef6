#!/usr/bin/env bash
# Runs a command under a private virtual X server: with_xvfb.sh XVFB_RUN COMMAND [ARGS...]
set -euo pipefail
xvfb_run=$1
shift
export LIBGL_ALWAYS_SOFTWARE=1
exec "$xvfb_run" -a -s "-screen 0 1024x768x24" "$@"
