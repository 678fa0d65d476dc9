#!/usr/bin/env python3
"""A stand-in for the vendor's download server, for trying the application on this machine.

    vendor_server.py init-ca STATE_DIR
        Makes the demo CA and the loopback server certificate in STATE_DIR unless they exist,
        and prints the CA file's path. The demo build trusts that CA file.
    vendor_server.py init-key STATE_DIR
        Makes the demo catalog signing key (catalog.pub, catalog.key, minisign without a
        password) in STATE_DIR unless it exists, and prints its public key line. The demo build
        trusts that key (QELMAR_CATALOG_PUBKEYS).
    vendor_server.py serve STATE_DIR SAMPLES_DIR PORT [UPDATES_DIR]
        Serves HTTPS on 127.0.0.1:PORT until interrupted: the SketchUp, 3ds Max and materials
        catalogs, the release manifest of the Photoshop plugin, "no update" for the update
        check, and the sample packages that sample_packages.py wrote into SAMPLES_DIR.
        With UPDATES_DIR, the update check answers UPDATES_DIR/latest.json once that file
        exists (read at every request), and /download/varnel/updates/NAME serves the file NAME
        of that folder.
        When STATE_DIR holds the catalog key, every catalog and the release manifest are signed
        at start-up and their signatures served at the document's path + ".minisig" (version:
        the start time in seconds, so that each start publishes a newer one; expiry in 30 days).

Packages are served with byte ranges, so that an interrupted download can resume.
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

HOST = "127.0.0.1"
# The role each signed document names in its trusted comment.
ROLES = {"/download/su/plugins.json": "plugins", "/download/3dmax/plugins.json": "3dsmax-plugins",
         "/download/varnel/materials.json": "materials",
         "/download/tolvik/installer.json": "latest:tolvik"}
SIGNATURE_DAYS = 30


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def init_ca(state):
    """Creates ca.pem, server.pem and server.key once; later runs reuse them."""
    os.makedirs(state, exist_ok=True)
    ca_key, ca_pem = os.path.join(state, "ca.key"), os.path.join(state, "ca.pem")
    key, pem = os.path.join(state, "server.key"), os.path.join(state, "server.pem")
    if all(os.path.isfile(p) for p in (ca_key, ca_pem, key, pem)):
        return ca_pem
    csr, ext = os.path.join(state, "server.csr"), os.path.join(state, "server.ext")
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
             "-subj", "/CN=Qelmar demo vendor CA", "-keyout", ca_key, "-out", ca_pem,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
             "-keyout", key, "-out", csr)
    with open(ext, "w", encoding="ascii") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
             "-days", "3650", "-extfile", ext, "-out", pem)
    for p in (csr, ext):
        os.remove(p)
    return ca_pem


def init_key(state):
    """Creates catalog.pub and catalog.key once; returns the public key line."""
    os.makedirs(state, exist_ok=True)
    pub, key = os.path.join(state, "catalog.pub"), os.path.join(state, "catalog.key")
    if not (os.path.isfile(pub) and os.path.isfile(key)):
        for p in (pub, key):
            if os.path.exists(p):
                os.remove(p)
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(pub, encoding="ascii") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("untrusted")][0]


def sign_documents(state, bodies):
    """The text of a signature file per path, made with the state's catalog key (none without
    one): `minisign -S -t "qelmar-catalog role=<role> version=<n> expires=<time>"`."""
    key = os.path.join(state, "catalog.key")
    if not os.path.isfile(key):
        return {}
    version = int(time.time())
    expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(version + SIGNATURE_DAYS * 86400))
    signatures = {}
    with tempfile.TemporaryDirectory() as work:
        for path, body in bodies.items():
            document = os.path.join(work, "document")
            with open(document, "wb") as f:
                f.write(body)
            comment = f"qelmar-catalog role={ROLES[path]} version={version} expires={expires}"
            subprocess.run(["minisign", "-S", "-s", key, "-m", document, "-t", comment],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            with open(document + ".minisig", "rb") as f:
                signatures[path + ".minisig"] = f.read()
    return signatures


def _item(base, packages, **fields):
    """A catalog item in the document's key order; `path` names one of the sample packages."""
    path = fields.pop("path", None)
    item = {"id": fields.pop("id"), "name": fields.pop("name"), "kind": fields.pop("kind"),
            "format": fields.pop("format"), "host": fields.pop("host", "photoshop"),
            "delivery": fields.pop("delivery", "direct"), "version": fields.pop("version")}
    item.update(fields)
    if path is not None:
        item["download_url"] = base + path
        item["sha256"] = packages[path]["sha256"]
        item["size_bytes"] = packages[path]["size"]
    return item


def documents(base, packages):
    """The JSON documents of the server, by path."""
    rbz = "/download/su/Qelmar全景导出器_V1.0.rbz"
    max_zip = "/download/3dmax/Qelmar全景插件_用户版.zip"
    ps_zip = "/download/tolvik/Qelmar-macOS-1.9.50.zip"
    wood = "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip"
    sketchup = {"schema_version": 1, "preview_urls": {}, "items": [
        _item(base, packages, id="su-panorama-exporter", name="Qelmar全景导出器", kind="plugin",
              format="rbz_plugin", host="sketchup", version="1.0.0", min_sketchup_year=2021,
              install_name="su_halvex", path=rbz,
              description="SketchUp 2021+ 全景导出插件，支持 RBZ 安装包。"),
    ]}
    three_ds_max = {"schema_version": 1, "preview_urls": {}, "items": [
        _item(base, packages, id="3dsmax-panorama-exporter", name="Qelmar全景插件", kind="plugin",
              format="zip_directory", host="3dsmax", version="1.0.0", min_3dsmax_year=2024,
              install_name="qelmar-3dsmax-panorama", path=max_zip,
              description="适用于 3ds Max 2024 及以上版本的全景插件，安装时保留安装包的文件夹结构。"),
    ]}
    materials = {"schema_version": 1, "preview_urls": {}, "items": [
        _item(base, packages, id="qelmar-wood-textures", name="Qelmar木纹素材包", kind="asset",
              format="zip_asset", version="1.0.0", install_name="qelmar-wood-textures", path=wood,
              description="三张木纹色卡（演示素材包），安装到本机素材目录。"),
        _item(base, packages, id="qelmar-hdri-pack", name="Qelmar HDRI 环境贴图", kind="asset",
              format="zip_asset", delivery="external", version="2024.1",
              install_name="qelmar-hdri-pack", external_url="https://pan.example.com/s/qelmar-hdri",
              description="体积较大，通过网盘下载（演示链接）。"),
    ]}
    manifest = {"schema": "varnel-installer/v1", "version": "1.9.50", "windows": None,
                "macos": {"downloadUrl": base + ps_zip, "sha256": packages[ps_zip]["sha256"],
                          "sizeBytes": packages[ps_zip]["size"]}}
    return {"/download/su/plugins.json": sketchup, "/download/3dmax/plugins.json": three_ds_max,
            "/download/varnel/materials.json": materials,
            "/download/tolvik/installer.json": manifest}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in two writes; with Nagle's algorithm on, the body of a kept-alive
    # connection waits for the client's delayed acknowledgement (about 40 ms per request).
    disable_nagle_algorithm = True
    site = ""
    docs = {}  # path -> body bytes
    signatures = {}  # path + ".minisig" -> signature file bytes
    updates = None

    def log_message(self, fmt, *args):
        sys.stderr.write("demo vendor server: " + (fmt % args) + "\n")

    def _path(self):
        # The request line arrives as Latin-1 text; catalog addresses may hold raw UTF-8 or
        # percent-encoded bytes, so decode both ways back to the UTF-8 path.
        raw = self.path.split("?", 1)[0].encode("latin-1")
        return urllib.parse.unquote_to_bytes(raw).decode("utf-8", "replace")

    def _send(self, status, body=b"", content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self._path()
        update_prefix = "/download/varnel/updates/"
        if self.updates and path.startswith(update_prefix):
            name = path[len(update_prefix):]
            file_path = os.path.join(self.updates, name)
            if "/" not in name and name not in ("", ".", "..") and os.path.isfile(file_path):
                with open(file_path, "rb") as f:
                    data = f.read()
                kind = "application/json" if name.endswith(".json") else "application/octet-stream"
                return self._send(200, data, kind)
        if path == "/download/varnel/updates/latest.json":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path in self.docs:
            return self._send(200, self.docs[path])
        if path in self.signatures:
            return self._send(200, self.signatures[path], "text/plain")
        parts = [p for p in path.split("/") if p]
        if not parts or any(p in (".", "..") for p in parts):
            return self._send(404, b"not found\n", "text/plain")
        file_path = os.path.join(self.site, *parts)
        if not os.path.isfile(file_path):
            return self._send(404, b"not found\n", "text/plain")
        with open(file_path, "rb") as f:
            data = f.read()
        size = len(data)
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes="):
            first, _, last = rng[6:].partition("-")
            try:
                start = int(first)
                end = int(last) if last else size - 1
            except ValueError:
                start, end = -1, -1
            if start < 0 or start >= size or end < start:
                return self._send(416, b"", "application/octet-stream",
                                  [("Content-Range", f"bytes */{size}")])
            end = min(end, size - 1)
            return self._send(206, data[start:end + 1], "application/octet-stream",
                              [("Content-Range", f"bytes {start}-{end}/{size}"),
                               ("Accept-Ranges", "bytes")])
        return self._send(200, data, "application/octet-stream", [("Accept-Ranges", "bytes")])


def serve(state, samples, port, updates=None):
    init_ca(state)
    Handler.updates = updates
    with open(os.path.join(samples, "packages.json"), encoding="utf-8") as f:
        packages = json.load(f)
    Handler.site = os.path.join(samples, "site")
    Handler.docs = {path: json.dumps(doc, ensure_ascii=False, indent=2).encode("utf-8")
                    for path, doc in documents(f"https://{HOST}:{port}", packages).items()}
    Handler.signatures = sign_documents(state, Handler.docs)
    server = http.server.ThreadingHTTPServer((HOST, port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(state, "server.pem"), os.path.join(state, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"demo vendor server: https://{HOST}:{port}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "init-ca":
        print(init_ca(argv[2]))
        return 0
    if len(argv) == 3 and argv[1] == "init-key":
        print(init_key(argv[2]))
        return 0
    if len(argv) in (5, 6) and argv[1] == "serve":
        return serve(argv[2], argv[3], int(argv[4]), argv[5] if len(argv) == 6 else None)
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
