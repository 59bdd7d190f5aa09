#!/usr/bin/env bash
# Runs the cross-built Win32 backdrop check under wine, in a throw-away wine prefix.
# Usage: win32_test.sh CHECK.exe WINE64   (exit 77: skipped, wine is not usable here)
set -uo pipefail
exe=$1 wine=${2:-}
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "SKIP: wine64 is not installed"
  exit 77
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/backdrop-wine.XXXXXX")
trap 'WINEPREFIX="$prefix" timeout 20 "$(dirname "$wine")/wineserver" -k 2>/dev/null; rm -rf "$prefix"' EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Creating the prefix is wine's own business; if it cannot even start, there is nothing to test.
if ! timeout 300 "$wine" cmd /c exit >/dev/null 2>&1; then
  echo "SKIP: wine does not start on this machine"
  exit 77
fi
timeout 120 "$wine" "$exe"
