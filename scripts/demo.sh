#!/usr/bin/env bash
# Builds the launcher, starts the demo operator site on loopback, packs a demo launcher that
# points at it and runs it (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target launcher launcher-pack demo-operator default-skin \
  game-standin

work=$(mktemp -d /tmp/vexa-demo-XXXXXX)
cleanup() { [ -n "${operator_pid:-}" ] && kill "$operator_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT

# The operator site on a free loopback port; it prints the port first.
build/tools/demo-operator/demo-operator --root demo/site --port 0 > "$work/operator.out" &
operator_pid=$!
for _ in $(seq 50); do
  port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/operator.out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "${port:-}" ] || { echo "demo-operator did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"
echo "operator site: $base"

sed "s#{{base}}#$base#g" demo/launcher.json > "$work/launcher.json"
sed "s#{{base}}#$base#g" build/demo/skin/skin.dfm > "$work/skin.dfm"
mkdir -p "$work/launcher"
build/tools/launcher-pack/launcher-pack --base build/src/app/launcher --config "$work/launcher.json" \
  --skin "$work/skin.dfm" --out "$work/launcher/VexaLauncher"
echo "packed launcher: $work/launcher/VexaLauncher"

# The stand-in game client as Game.exe; until the launcher finds its game directory itself it
# uses the directory it is started in. The stand-in prints what it received on this terminal.
mkdir -p "$work/game"
cp build/tools/game-standin/game-standin "$work/game/Game.exe"
echo "game directory: $work/game"

run=("$work/launcher/VexaLauncher")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
(cd "$work/game" && "${run[@]}")
