#!/usr/bin/env bash
# Installs the player's packages (hls.js, pinned in web/package-lock.json) from
# the npm registry, and Chromium for the browser test, when missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
need=()
command -v npm >/dev/null || need+=(nodejs npm)
[ "${1:-}" = "--browser" ] && ! command -v chromium >/dev/null && need+=(chromium)
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
if [ ! -f "$root/web/node_modules/hls.js/dist/hls.min.js" ]; then
  (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
