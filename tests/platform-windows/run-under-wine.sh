#!/usr/bin/env bash
# Runs the Windows platform tests under Wine in a private prefix inside a scratch folder.
# Usage: run-under-wine.sh TEST.exe FIXTURES_DIR
set -euo pipefail
program=$1
fixtures=$2
shift 2
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
  echo "SKIPPED: Wine is not installed (apt-get install wine wine64)"
  exit 77
fi
# Windows of other processes (the running launcher's) exist only with a display: Xvfb without one.
if [ -z "${DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "SKIPPED: no display and no xvfb-run (apt-get install xvfb xauth)"
    exit 77
  fi
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$program" "$fixtures" "$@"
fi
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexa-wine.XXXXXX")
export HOME=$scratch/home TMPDIR=$scratch/tmp WINEPREFIX=$scratch/prefix WINEDEBUG=-all
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$scratch/run WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$HOME/Desktop" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cleanup() {
  "$server" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Wine sees the whole file system as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
[ -d "$fixtures" ] && export VEXA_FIXTURES_DIR=$(windows_path "$(cd "$fixtures" && pwd)")

# The first start of a prefix sets it up; bounded, and once for the whole run.
if ! timeout 240 "$wine" wineboot --init >/dev/null 2>&1; then
  echo "wineboot did not finish within 240 s" >&2
  exit 1
fi
timeout 120 "$server" -w || true
timeout 300 "$wine" "$program" "$@" 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
