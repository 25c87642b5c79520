#!/usr/bin/env bash
# The X11 parts of showing the lookup overlay, each timed on its own under a private Xvfb with
# openbox (bench_overlay_road_parts prints what they cost the caller and the X server).
#
#   bash bench/walk/overlay_road_parts.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-200}
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/private_display.sh"
start_private_display
echo "Overlay road parts: $rounds rounds each, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/walk/bench_overlay_road_parts" "${pids[0]}" "$rounds"
