#!/usr/bin/env bash
# How long the live backgrounds take to build (world, light, mesh, textures) per scene and quality, and how
# big the result is. The page's worker runs the same code.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/scene.mjs "${ROUNDS:-5}"
