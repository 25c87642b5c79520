#!/usr/bin/env bash
# Builds Quimbral and starts it on the current X11 display.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
quimbral_build
exec "$build_dir/bin/quimbral" "$@"
