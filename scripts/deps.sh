#!/usr/bin/env bash
# Installs what the build and the tests need and is not here yet.
# Idempotent: prints nothing when everything is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake pkg-config
  # bundles the page's modules at build time (tools/bundle_page.py)
  esbuild
  # window, web view, X11
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libgl1-mesa-dri
  # libraries of the native program
  nlohmann-json3-dev libsodium-dev libssl-dev libcurl4-openssl-dev libpng-dev
  libbrotli-dev brotli libarchive-dev libasio-dev
  # native tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpcre2-dev
  # page, browser and app tests
  nodejs npm chromium xvfb xauth openbox xdotool xclip imagemagick
  minisign openssl fonts-dejavu-core fonts-liberation python3
)

# `make fuzz` alone (scripts/deps.sh fuzz) also needs clang with libFuzzer.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    # node and npm may come from elsewhere than Debian: a working binary is enough
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
      python3) command -v python3 >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm dev tools, from the lock file; skipped when the installed tree matches it
if [ -f package-lock.json ] && ! cmp -s package-lock.json node_modules/.zelk-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  cp package-lock.json node_modules/.zelk-installed-lock
fi
