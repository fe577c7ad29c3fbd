#!/usr/bin/env bash
# Start-up time, idle memory and action-to-event latency of the web mode. Run after scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/webmode.mjs build/ferrowynd "${ROUNDS:-10}"
