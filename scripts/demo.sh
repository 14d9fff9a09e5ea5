#!/usr/bin/env bash
# Builds the launcher, starts the demo operator site and the stand-in login server on loopback,
# packs a demo launcher that points at them and runs it (under a virtual display when there is
# none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target launcher launcher-pack demo-operator login-standin \
  default-skin game-standin

work=$(mktemp -d /tmp/vexa-demo-XXXXXX)
cleanup() {
  for pid in ${operator_pid:-} ${standin_pid:-}; do kill "$pid" 2>/dev/null || true; done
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

# The operator site on a free loopback port, from a copy that names the stand-in's port.
cp -r demo/site "$work/site"
sed "s#{{login_port}}#$login_port#g" demo/site/srvlist.json > "$work/site/srvlist.json"
source scripts/minires-demo.sh "$work/site"
# The game module under winURL ("mod/"): its version file, a main package holding the stand-in
# game client as Game.exe with a few MB of generated data (so the update window's bars visibly
# move at the rate below), and a patch package. Built here so that no binary is kept in the repo.
mkdir -p "$work/site/mod"
echo '{"version":"1.0.4"}' > "$work/site/mod/mod_tarn_version.txt"
python3 - "$work/site/mod" build/tools/game-standin/game-standin <<'PY'
import random, sys, zipfile
out, standin = sys.argv[1], sys.argv[2]
terrain = random.Random(1004).randbytes(6 * 1024 * 1024)
with zipfile.ZipFile(out + "/mod_tarn.zip", "w", zipfile.ZIP_DEFLATED) as package:
    package.write(standin, "Game.exe")
    package.writestr("data/terrain.bin", terrain)
with zipfile.ZipFile(out + "/mod_tarn_patch.zip", "w", zipfile.ZIP_DEFLATED) as patch:
    patch.writestr("data/patch-1.0.4.txt", "Tide tables recalculated for the northern shoals.\n")
PY
# Registered accounts are kept in $work/operator-data/accounts.db.
mkdir -p "$work/operator-data"
build/tools/demo-operator/demo-operator --root "$work/site" --data "$work/operator-data" --port 0 \
  --rate 1048576 --rate-prefix /mod/ > "$work/operator.out" &
operator_pid=$!
port=$(printed_port "$work/operator.out") || { echo "demo-operator did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"
echo "operator site: $base"

sed "s#{{base}}#$base#g" demo/launcher.json > "$work/launcher.json"
sed "s#{{base}}#$base#g" build/demo/skin/skin.dfm > "$work/skin.dfm"
mkdir -p "$work/launcher"
build/tools/launcher-pack/launcher-pack --base build/src/app/launcher --config "$work/launcher.json" \
  --skin "$work/skin.dfm" --out "$work/launcher/VexaLauncher"
echo "packed launcher: $work/launcher/VexaLauncher"

# The stand-in game client as Game.exe; until the launcher finds its game directory itself it
# uses its own directory. The stand-in prints what it received on this terminal.
cp build/tools/game-standin/game-standin "$work/launcher/Game.exe"

run=("$work/launcher/VexaLauncher")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
"${run[@]}"
