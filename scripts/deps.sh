#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any named as arguments;
# without root, prints the command. "scripts/deps.sh fuzz" installs what the fuzz stage needs
# instead (clang, its libFuzzer and sanitizer runtimes, llvm-symbolizer for readable reports) and
# exits 1 with the reason when they cannot be had, so that the caller can skip that stage.
set -euo pipefail

stage="${1:-}"
if [ "$stage" = fuzz ]; then
  packages=(clang libclang-rt-dev llvm)
else
  packages=(cmake ninja-build g++ pkg-config libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
            iproute2 util-linux "$@")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$stage" = fuzz ]; then
    if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
      >/tmp/dovrin-fuzz-deps.log 2>&1; then
      echo "could not install ${missing[*]} (see /tmp/dovrin-fuzz-deps.log)" >&2
      exit 1
    fi
  else
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
elif [ "$stage" = fuzz ]; then
  echo "not root, cannot install: ${missing[*]}" >&2
  exit 1
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
