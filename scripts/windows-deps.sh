#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need (Debian's mingw-w64 with posix
# threads, GoogleTest's sources, Wine). Exits 1 with a message when they are missing and cannot
# be installed here (not root, no package source), so that the caller can skip the stage.
set -uo pipefail

packages=(g++-mingw-w64-x86-64-posix googletest wine64 wine)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "not root, cannot install: ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
  >/tmp/dovrin-windows-deps.log 2>&1; then
  echo "could not install ${missing[*]} (see /tmp/dovrin-windows-deps.log)" >&2
  exit 1
fi
