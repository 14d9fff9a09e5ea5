# Sourced by demo.sh with the demo site folder: builds the micro-client resource tree under
# SITE/minires with minires-pack, turns the resource service on in SITE/srvlist.json, and has
# the stand-in game client ask for a library part, a map and a sound once it runs.
minires_site=$1
cmake --build build -j"$(nproc)" --target minires-pack
minires_source=$(mktemp -d /tmp/vexa-minires-XXXXXX)
python3 - "$minires_source" "$minires_site/srvlist.json" <<'PY'
import json, os, random, sys
source, srvlist = sys.argv[1], sys.argv[2]
os.makedirs(source + "/data"); os.makedirs(source + "/res/map"); os.makedirs(source + "/res/snd")
images = [0, 3000, 7000, 12000, 15000]
with open(source + "/data/Tide.zil", "wb") as library:
    library.write(random.Random(14).randbytes(20000))
with open(source + "/data/Tide.zil.images", "w") as offsets:
    offsets.write("".join(f"{o}\n" for o in images))
with open(source + "/res/map/cove.map", "w") as cove:
    cove.write("cove 12x9: sand, reef, two tide pools\n")
with open(source + "/res/snd/gull.wav", "wb") as gull:
    gull.write(b"RIFF" + random.Random(15).randbytes(4000))
with open(srvlist, encoding="utf-8") as f:
    document = json.load(f)
document["EnabledMini"] = True
document["MiniURL"] = "{{base}}/minires/"
with open(srvlist, "w", encoding="utf-8") as f:
    json.dump(document, f, ensure_ascii=False, indent=1)
PY
build/tools/minires-pack/minires-pack --part-size 8000 --base-path 'res\' "$minires_source" \
  "$minires_site/minires"
rm -rf "$minires_source"
export GAME_STANDIN_SEND='0,1,3,data\Tide.zil;1,0,0,res\map\cove.map;2,0,0,res\snd\gull.mp3'
export GAME_STANDIN_REFRESH=1
