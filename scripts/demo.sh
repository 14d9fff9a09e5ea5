#!/usr/bin/env bash
# The whole typical run on loopback: builds the launcher, starts the demo operator site and the
# stand-in login server, packs a demo launcher with the default skin and runs it in a fresh
# scratch HOME. The launcher creates its game directory, downloads and unpacks the game module
# (the stand-in game client as Game.exe) in the "自动更新" window, runs the server list's
# critical and background file updates and fills the server tree.
#
#   --screenshots DIR  run under a private virtual display and drive the run by itself: a
#                      screenshot of each stage goes to DIR, a click on the first demo server
#                      probes the stand-in login server, a click on start launches the game.
#   --self-update      also publish a newer launcher: the launcher replaces itself at start-up
#                      and the new one runs (kept out of the default run, which would otherwise
#                      replace itself again at every start).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

shots="" self_update=0
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshots) shots=$(realpath -m "${2:?--screenshots needs a folder}"); shift 2 ;;
    --self-update) self_update=1; shift ;;
    *) echo "usage: $0 [--screenshots DIR] [--self-update]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=(launcher launcher-pack demo-operator login-standin default-skin game-standin)
[ "$self_update" -eq 1 ] && targets+=(launcher-next)
cmake --build build -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d /tmp/vexa-demo-XXXXXX)
cleanup() {
  for pid in ${launcher_pid:-} ${operator_pid:-} ${standin_pid:-} ${xvfb_pid:-}; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The port a loopback server printed first ("listening on HOST:PORT").
printed_port() {
  for _ in $(seq 50); do
    port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$1" | head -n 1)
    [ -n "$port" ] && { echo "$port"; return 0; }
    sleep 0.1
  done
  return 1
}

# The stand-in login server behind the first two demo servers; the others are refused.
# It knows one account for the password dialogs: pilot01, password "harbor7".
build/tools/login-standin/login-standin --port 0 \
  --account "pilot01:harbor7:19990101:最喜欢的颜色:靛青:第一只猫的名字:团团" \
  < /dev/null > "$work/standin.out" &
standin_pid=$!
login_port=$(printed_port "$work/standin.out") || { echo "login-standin did not start" >&2; exit 1; }
echo "login server: 127.0.0.1:$login_port (events in $work/standin.out)"

# The operator site, with the game module and the update items' files built here so that no
# binary is kept in the repository.
build_site() {
  python3 demo/build-site.py --work "$work" --game-client build/tools/game-standin/game-standin \
    --login-port "$login_port" "$@"
}
build_site
# Registered accounts are kept in $work/operator-data/accounts.db. The game module is sent at
# 1 MB/s so that the update window's bars are seen moving.
mkdir -p "$work/operator-data"
build/tools/demo-operator/demo-operator --root "$work/site" --data "$work/operator-data" --port 0 \
  --rate 1048576 --rate-prefix /mod/ --album "$work/album/harbor-charts.bin" \
  --log "$work/requests.log" > "$work/operator.out" &
operator_pid=$!
port=$(printed_port "$work/operator.out") || { echo "demo-operator did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"
echo "operator site: $base (requests in $work/requests.log)"

sed "s#{{base}}#$base#g" demo/launcher.json > "$work/launcher.json"
sed "s#{{base}}#$base#g" build/demo/skin/skin.dfm > "$work/skin.dfm"
mkdir -p "$work/launcher"
pack() {
  build/tools/launcher-pack/launcher-pack --base "$1" --config "$work/launcher.json" \
    --skin "$work/skin.dfm" --out "$2"
}
pack build/src/app/launcher "$work/launcher/VexaLauncher"
echo "packed launcher: $work/launcher/VexaLauncher"
if [ "$self_update" -eq 1 ]; then
  pack build/demo/next-launcher/launcher-next "$work/launcher-next"
  build_site --launcher "$work/launcher-next" --launcher-file VexaLauncher
  echo "newer launcher published: $base/launcher/VexaLauncher"
fi
# After the site builds: the resource service is switched on in the server list they write.
source scripts/minires-demo.sh "$work/site"

# A fresh player: HOME, settings, registry and desktop all in the scratch folder. The cloud
# store and the photo album of the update items are the operator site too.
mkdir -p "$work/home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_RUNTIME_DIR="$work/runtime"
export LAUNCHER_360_HOST="127.0.0.1:$port" LAUNCHER_ALBUM_HOST="127.0.0.1:$port"
# The stand-in game client writes what it received here as well as on the terminal.
export GAME_STANDIN_REPORT="$work/game-report.json"
export QT_LOGGING_RULES="launcher.*=true"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

source demo/drive.sh
launcher="$work/launcher/VexaLauncher"
echo "launcher trace: $work/launcher.log"
if [ -z "$shots" ]; then
  # A display of our own when there is none; it stays up for a replacement launcher too.
  [ -n "${DISPLAY:-}" ] || start_display "$work"
  "$launcher" 2> "$work/launcher.log" || true
  [ "$self_update" -eq 1 ] && wait_for_replacement "$launcher"
  exit 0
fi

mkdir -p "$shots"
start_display "$work"
"$launcher" 2> "$work/launcher.log" &
launcher_pid=$!
run_stages "$work/launcher.log" "$shots" "$work/game-report.json"
echo "screenshots: $shots"
