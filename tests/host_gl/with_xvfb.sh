#!/usr/bin/env bash
# Runs a command under a private virtual X server: with_xvfb.sh XVFB_RUN COMMAND [ARGS...]
# The search for a free display starts at a random number, so test runs that start at the
# same moment (other build trees on this machine) rarely reach for the same one.
# VX_XVFB_ARGS, when set, adds arguments for the server: "-fp <path>,..." tries the tests
# with the fonts another machine's X server offers.
set -euo pipefail
xvfb_run=$1
shift
export LIBGL_ALWAYS_SOFTWARE=1
exec "$xvfb_run" -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 ${VX_XVFB_ARGS:-}" "$@"
