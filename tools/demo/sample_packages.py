#!/usr/bin/env python3
"""Writes the demo vendor server's sample packages, byte for byte the same on every run.

    sample_packages.py OUT_DIR

OUT_DIR/site/ receives the packages under the paths the demo server offers them at, and
OUT_DIR/packages.json lists each path with its SHA-256 (upper-case hex) and size, which the build
copies into the built-in demo catalog and the demo server copies into its catalogs.
"""

import hashlib
import json
import os
import struct
import sys
import zipfile
import zlib

# Every entry gets the same time stamp and Unix mode, so that the archives never change.
STAMP = (2024, 6, 1, 12, 0, 0)
FILE_MODE = 0o100644
DIR_MODE = 0o040755

RBZ_PATH = "download/su/Qelmar全景导出器_V1.0.rbz"
MAX_PATH = "download/3dmax/Qelmar全景插件_用户版.zip"
PHOTOSHOP_PATH = "download/tolvik/Qelmar-macOS-1.9.50.zip"
MATERIAL_PATH = "download/varnel/materials/qelmar-wood-textures-1.0.0.zip"


def _dir(zf, name):
    info = zipfile.ZipInfo(name.rstrip("/") + "/", STAMP)
    info.create_system = 3
    info.external_attr = (DIR_MODE << 16) | 0x10
    zf.writestr(info, b"")


def _file(zf, name, data):
    info = zipfile.ZipInfo(name, STAMP)
    info.create_system = 3
    info.external_attr = FILE_MODE << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    zf.writestr(info, data.encode("utf-8") if isinstance(data, str) else data, compresslevel=9)


def _png(width, height, rgb):
    """A small solid-colour PNG, so that the material pack holds real images."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    row = b"\x00" + bytes(rgb) * width
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(row * height, 9)) + chunk(b"IEND", b""))


def _rbz(zf):
    # A SketchUp extension: the loader file and its support folder at the top level.
    _file(zf, "su_halvex.rb", """# Qelmar全景导出器 (demo)
require 'sketchup.rb'
require 'extensions.rb'

module Qelmar
  module Halvex
    EXTENSION = SketchupExtension.new('Qelmar全景导出器', 'su_halvex/main')
    EXTENSION.version = '1.0.0'
    EXTENSION.creator = 'Qelmar'
    Sketchup.register_extension(EXTENSION, true)
  end
end
""")
    _dir(zf, "su_halvex")
    _file(zf, "su_halvex/main.rb", """module Qelmar
  module Halvex
    def self.export_panorama
      UI.messagebox('Qelmar全景导出器演示版：全景导出已完成。')
    end

    unless file_loaded?(__FILE__)
      UI.menu('Extensions').add_item('Qelmar全景导出') { export_panorama }
      file_loaded(__FILE__)
    end
  end
end
""")
    _file(zf, "su_halvex/README.txt", "Qelmar全景导出器 1.0.0 演示包。\n")


def _three_ds_max(zf):
    # The folder holds the two start files that the 3ds Max menu launcher runs.
    root = "qelmar-3dsmax-panorama"
    _dir(zf, root)
    _file(zf, f"{root}/拖到max中启动_全景版.mse",
          'messageBox "Qelmar全景插件（全景版）演示" title:"Qelmar"\n')
    _file(zf, f"{root}/拖到max中启动_普通相机版.mse",
          'messageBox "Qelmar全景插件（普通相机版）演示" title:"Qelmar"\n')
    _file(zf, f"{root}/说明.txt", "Qelmar全景插件 1.0.0 演示包，请保持文件夹结构。\n")


def _photoshop(zf):
    root = "Qelmar"
    _dir(zf, root)
    _file(zf, f"{root}/manifest.json", json.dumps({
        "id": "com.qelmar.tolvik",
        "name": "Qelmar ps插件端",
        "version": "1.9.50",
        "main": "index.html",
        "host": {"app": "PS", "minVersion": "26.0.0"},
    }, ensure_ascii=False, indent=2) + "\n")
    _file(zf, f"{root}/index.html",
          '<!doctype html>\n<meta charset="utf-8">\n<title>Qelmar</title>\n'
          '<p>Qelmar ps插件端 1.9.50（演示）</p>\n<script src="index.js"></script>\n')
    _file(zf, f"{root}/index.js", 'console.log("Qelmar demo plugin 1.9.50");\n')


def _material(zf):
    root = "qelmar-wood-textures"
    _dir(zf, root)
    colours = {"oak": (176, 132, 84), "walnut": (94, 62, 40), "maple": (222, 190, 140)}
    for name, rgb in colours.items():
        _file(zf, f"{root}/{name}.png", _png(64, 64, rgb))
    _file(zf, f"{root}/说明.txt", "Qelmar木纹素材包 1.0.0 演示版：三张 64×64 的木纹色卡。\n")


PACKAGES = [(RBZ_PATH, _rbz), (MAX_PATH, _three_ds_max), (PHOTOSHOP_PATH, _photoshop),
            (MATERIAL_PATH, _material)]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = argv[1]
    listing = {}
    for rel, fill in PACKAGES:
        path = os.path.join(out, "site", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".tmp"
        with zipfile.ZipFile(tmp, "w") as zf:
            fill(zf)
        os.replace(tmp, path)
        with open(path, "rb") as f:
            data = f.read()
        listing["/" + rel] = {"sha256": hashlib.sha256(data).hexdigest().upper(), "size": len(data)}
    tmp = os.path.join(out, "packages.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(listing, f, ensure_ascii=False, indent=2, sort_keys=True)
        f.write("\n")
    os.replace(tmp, os.path.join(out, "packages.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
