#!/usr/bin/env python3
"""Builds the demo operator's site into WORK/site, with the files that are generated rather
than kept in the repository: the game module (version file, main package holding the stand-in
game client as Game.exe, patch package), the files the server list's update items fetch, and,
when asked, a newer launcher for the self-update. WORK/album/ receives the file that
demo-operator serves as a photo album (--album).

Run again with another --module-version to publish a newer patch; the rest is rebuilt the same.
"""
import argparse
import hashlib
import json
import pathlib
import random
import shutil
import zipfile

HERE = pathlib.Path(__file__).resolve().parent

# The 360 cloud disk's share ids of the demo's lighthouse list.
SHARE_NODE, SHARE_SHORT_URL = "5531207", "Lx8Harbor"


def md5(data: bytes) -> str:
    return hashlib.md5(data).hexdigest().upper()


def write(path: pathlib.Path, data) -> bytes:
    path.parent.mkdir(parents=True, exist_ok=True)
    data = data.encode("utf-8") if isinstance(data, str) else data
    path.write_bytes(data)
    return data


def build_module(site: pathlib.Path, game_client: pathlib.Path, version: str, filler: int):
    """The game module under winURL ("mod/"). Its folders and libcocos2d.dll make the game
    directory a game-client directory once it is unpacked."""
    mod = site / "mod"
    write(mod / "mod_tarn_version.txt", json.dumps({"version": version}) + "\n")
    with zipfile.ZipFile(mod / "mod_tarn.zip", "w", zipfile.ZIP_DEFLATED) as package:
        package.write(game_client, "Game.exe")
        package.writestr("libcocos2d.dll", "Vexa demo engine library placeholder\n")
        package.writestr("mod_launcher/launcher.cfg", "channel=7\n")
        package.writestr("mod_tarn/terrain.bin", random.Random(1004).randbytes(filler))
    with zipfile.ZipFile(mod / "mod_tarn_patch.zip", "w", zipfile.ZIP_DEFLATED) as patch:
        patch.writestr(f"mod_tarn/patch-{version}.txt",
                       f"Patch {version}: tide tables recalculated for the northern shoals.\n")


def build_update_items(site: pathlib.Path, album_dir: pathlib.Path):
    """One file for each way an update item is fetched, and the items that name them."""
    tides = write(site / "updates/tide-table.txt",
                  "晨港潮汐表\n06:12 高潮 4.1m\n12:40 低潮 0.6m\n18:55 高潮 3.9m\n")
    lights = write(site / "updates/lighthouse-list.txt",
                   "雾岭灯塔 闪白 10s\n琥珀湾灯塔 定红\n石语灯塔 闪绿 4s\n")
    share = site / "share/downloadfile" / SHARE_NODE / f"{SHARE_SHORT_URL}.json"
    # Escaped slashes, as the service writes them.
    write(share, '{"errno":0,"data":{"downloadurl":"{{base}}\\/updates\\/lighthouse-list.txt"}}\n')
    write(site / "pan360/lighthouses.html",
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>\n"
          f"var SYS_CONF = {{ nid : '{SHARE_NODE}', surl : '{SHARE_SHORT_URL}', page : 1 }};\n"
          "</script></body></html>\n")
    buoys = write(site / "updates/buoy-list.txt", "晨港航道浮标 1-12 号\n雾岭北口浮标 A-F\n")
    # The Baidu disk's share page carries the download link in an escaped script text.
    write(site / "pan/buoys.html",
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>\n"
          'yunData.FILEINFO = "[{\\"fs_id\\":8812,\\"dlink\\":\\"{{base}}\\\\/updates'
          '\\\\/buoy-list.txt\\"}]";\n</script></body></html>\n')
    charts = write(album_dir / "harbor-charts.bin", random.Random(77).randbytes(150 * 1024))
    theme = write(site / "updates/harbor-theme.ogg", random.Random(5).randbytes(4096))

    def item(kind, down_type, url, name, data, path="data"):
        return {"Enable": True, "Url": url, "Code": md5(data), "FileName": name, "Path": path,
                "Zip": False, "DownKind": kind, "DownType": down_type}
    http, baidu, store360, album = 0, 1, 2, 4
    critical, background, on_demand = 0, 1, 2
    return [
        item(http, critical, "{{base}}/updates/tide-table.txt", "tide-table.txt", tides),
        item(baidu, critical, "{{base}}/pan/buoys.html", "buoy-list.txt", buoys),
        item(store360, critical, "{{base}}/pan360/lighthouses.html", "lighthouse-list.txt",
             lights),
        item(album, background, "{{base}}/album/harbor-charts.html", "harbor-charts.bin", charts),
        item(http, on_demand, "{{base}}/updates/harbor-theme.ogg", "harbor-theme.ogg", theme,
             "sound"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--game-client", required=True, type=pathlib.Path,
                        help="the stand-in game client (game-standin), packed as Game.exe")
    parser.add_argument("--login-port", required=True, type=int)
    parser.add_argument("--module-version", default="1.0.4")
    parser.add_argument("--filler-bytes", type=int, default=6 * 1024 * 1024,
                        help="size of the generated game data in the main package")
    parser.add_argument("--launcher", type=pathlib.Path,
                        help="a packed newer launcher, published for the self-update")
    parser.add_argument("--launcher-file", default="VexaLauncher",
                        help="the file name the newer launcher gets beside the running one")
    args = parser.parse_args()

    site, album_dir = args.work / "site", args.work / "album"
    shutil.copytree(HERE / "site", site, dirs_exist_ok=True)
    build_module(site, args.game_client, args.module_version, args.filler_bytes)
    srvlist = json.loads((HERE / "site/srvlist.json").read_text(encoding="utf-8")
                         .replace("{{login_port}}", str(args.login_port)))
    srvlist["updateItems"] = build_update_items(site, album_dir)
    if args.launcher:
        launcher = write(site / "launcher" / args.launcher_file, args.launcher.read_bytes())
        srvlist["loginVer"] = {
            "LoginVerURL": "{{base}}/launcher/" + args.launcher_file,
            "LoginVerFile": args.launcher_file, "LoginVerMD5": md5(launcher),
            "LoginVerKind": 0, "LoginVerZip": False}
    write(site / "srvlist.json", json.dumps(srvlist, ensure_ascii=False, indent=2) + "\n")


if __name__ == "__main__":
    main()
