#!/usr/bin/python3
"""A stand-in for the Workshop backend program, driven by the Builder's tests.

It takes the backend's real command line and, from options placed before it by the test's wrapper
script, a behaviour: when and how to write the ready file, how to answer the close request, whether to
exit by itself. It serves a few routes under its session token that show what a proxy did to a request.
"""
import base64
import gzip
import hashlib
import json
import os
import secrets
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

import misbehaving_backend


def parse(argv):
    options = {
        "ready": "valid", "ready_delay": 0.0, "close": "ok", "exit_after": None, "exit_status": 0,
        "record": None, "ignore_term": False, "grandchild": False, "page": None,
    }
    rest = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--fake-ready":
            options["ready"] = argv[i + 1]; i += 2
        elif arg == "--fake-ready-delay":
            options["ready_delay"] = float(argv[i + 1]); i += 2
        elif arg == "--fake-close":
            options["close"] = argv[i + 1]; i += 2
        elif arg == "--fake-exit-after":
            options["exit_after"] = float(argv[i + 1]); i += 2
        elif arg == "--fake-exit-status":
            options["exit_status"] = int(argv[i + 1]); i += 2
        elif arg == "--fake-record":
            options["record"] = argv[i + 1]; i += 2
        elif arg == "--fake-ignore-term":
            options["ignore_term"] = True; i += 1
        elif arg == "--fake-grandchild":
            options["grandchild"] = True; i += 1
        elif arg == "--fake-page":
            options["page"] = argv[i + 1]; i += 2
        else:
            rest.append(arg); i += 1
    return options, rest


OPTIONS, ARGS = parse(sys.argv[1:])
HANGS = {"waiting": 0, "abandoned": 0}
HANGS_LOCK = threading.Lock()
TOKEN = secrets.token_hex(18)
PREFIX = "/" + TOKEN + "/"


def ready_file():
    if "--ready-file" in ARGS:
        return ARGS[ARGS.index("--ready-file") + 1]
    return os.environ.get("FAKE_READY_FILE")


GRANDCHILD = None


def record():
    if not OPTIONS["record"]:
        return
    fds = sorted(int(name) for name in os.listdir("/proc/self/fd"))
    targets = {}
    for fd in fds:
        try:
            targets[str(fd)] = os.readlink("/proc/self/fd/%d" % fd)
        except OSError:
            pass
    with open("/proc/self/environ", "rb") as f:
        environ = [entry.decode("utf-8", "surrogateescape") for entry in f.read().split(b"\0") if entry]
    observed = {"pid": os.getpid(), "pgid": os.getpgid(0), "argv": sys.argv[1:], "args": ARGS, "cwd": os.getcwd(),
                "environ": environ, "fds": targets, "grandchild": GRANDCHILD}
    tmp = OPTIONS["record"] + ".tmp"
    with open(tmp, "w") as f:
        json.dump(observed, f)
    os.rename(tmp, OPTIONS["record"])


def websocket_accept(key):
    digest = hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()
    return base64.b64encode(digest).decode()


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += read_exact(self.rfile, size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or 0)
        return read_exact(self.rfile, length) if length else b""

    def send(self, status, body, content_type="text/plain; charset=utf-8", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        raw = self.path
        if not raw.startswith(PREFIX):
            self.send(404, b"not under the session token\n")
            return
        route = raw[len(PREFIX):].split("?", 1)[0]
        if misbehaving_backend.dispatch(self, route):
            return
        if route == "close" and self.command == "POST":
            return self.close_route()
        if route == "ws":
            return self.websocket()
        if route.startswith("stream"):
            return self.stream()
        if route == "large":
            return self.large()
        if route == "hang":
            return self.hang()
        if route == "hangs":
            with HANGS_LOCK:
                counts = json.dumps(HANGS).encode()
            return self.send(200, counts, "application/json")
        if route == "seen":
            # The Workshop page says where it was loaded from.
            sys.stderr.write("fake backend: page at %s\n" % unquote(raw.split("?", 1)[1] if "?" in raw else ""))
            sys.stderr.flush()
            return self.send(200, b"")
        if route == "redirect":
            return self.send(302, b"moved\n", extra=[("Location", PREFIX + "echo?moved=1")])
        if route == "gzip":
            data = gzip.compress(b"compressed payload " * 64, mtime=0)
            return self.send(200, data, "text/plain", [("Content-Encoding", "gzip")])
        if route == "" and OPTIONS["page"]:
            # The home page can be one of the misbehaving backend's pages, named, or a file of the test's own.
            page = misbehaving_backend.PAGES.get(OPTIONS["page"])
            if page is None:
                with open(OPTIONS["page"], "rb") as f:
                    page = f.read()
            return self.send(200, page, "text/html; charset=utf-8")
        if route == "":
            return self.send(200, b"<!doctype html><title>Workshop</title><h1 id=workshop>Workshop ready</h1>"
                             b"<script>fetch('seen?' + encodeURIComponent(location.href))</script>",
                             "text/html; charset=utf-8")
        body = self.body()
        echo = {
            "method": self.command,
            "target": raw,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "bodyLength": len(body),
            "bodySha256": hashlib.sha256(body).hexdigest(),
        }
        self.send(200, (json.dumps(echo) + "\n").encode(), "application/json")

    def hang(self):
        # Never answers; notices when the other end gives the request up.
        with HANGS_LOCK:
            HANGS["waiting"] += 1
        try:
            while True:
                readable, _, _ = select.select([self.connection], [], [], 1)
                if readable and not self.connection.recv(1, socket.MSG_PEEK):
                    break
        except OSError:
            pass
        with HANGS_LOCK:
            HANGS["waiting"] -= 1
            HANGS["abandoned"] += 1
        self.close_connection = True

    def close_route(self):
        mode = OPTIONS["close"]
        if mode == "hang":
            time.sleep(3600)
        if mode == "refuse":
            return self.send(409, b"a build is still running")
        self.send(200, b"closing\n")
        if mode == "ok":
            threading.Timer(0.05, lambda: os._exit(0)).start()

    def stream(self):
        query = dict(part.split("=", 1) for part in self.path.split("?", 1)[1].split("&")) if "?" in self.path else {}
        chunks = int(query.get("chunks", "5"))
        delay = float(query.get("delay", "0.2"))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(chunks):
            data = ("chunk %d\n" % i).encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
            time.sleep(delay)
        self.wfile.write(b"0\r\n\r\n")

    def large(self):
        """MIB MiB whose byte at offset i is i % 251, framed by its length, in chunks, or by the close."""
        query = dict(part.split("=", 1) for part in self.path.split("?", 1)[1].split("&")) if "?" in self.path else {}
        size = int(query.get("mib", "1")) << 20
        framing = query.get("framing", "length")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if framing == "length":
            self.send_header("Content-Length", str(size))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.close_connection = True
        self.end_headers()
        block = 251 * 4177  # about 1 MiB, a whole number of periods
        data = bytes(range(251)) * 4177
        sent = 0
        while sent < size:
            piece = data[: min(block, size - sent)]
            if framing == "chunked":
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
            sent += len(piece)
        if framing == "chunked":
            self.wfile.write(b"0\r\n\r\n")

    def websocket(self):
        key = self.headers.get("Sec-WebSocket-Key")
        if self.headers.get("Upgrade", "").lower() != "websocket" or not key:
            return self.send(400, b"not a websocket request\n")
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", websocket_accept(key))
        self.end_headers()
        self.wfile.flush()
        try:
            while True:
                first, second = read_exact(self.rfile, 2)
                opcode = first & 0x0F
                length = second & 0x7F
                if length == 126:
                    length = struct.unpack(">H", read_exact(self.rfile, 2))[0]
                elif length == 127:
                    length = struct.unpack(">Q", read_exact(self.rfile, 8))[0]
                mask = read_exact(self.rfile, 4) if second & 0x80 else b"\0\0\0\0"
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exact(self.rfile, length)))
                if opcode == 8:
                    self.wfile.write(bytes([0x88, len(payload)]) + payload)
                    self.wfile.flush()
                    break
                # Fragments go back as fragments: the final bit stays as it came.
                lead = (first & 0x80) | opcode
                if length < 126:
                    header = bytes([lead, length])
                elif length < 65536:
                    header = bytes([lead, 126]) + struct.pack(">H", length)
                else:
                    header = bytes([lead, 127]) + struct.pack(">Q", length)
                self.wfile.write(header + payload)
                self.wfile.flush()
        except (EOFError, ConnectionError, ValueError):
            pass
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any


def write_ready(server):
    path = ready_file()
    if not path:
        return
    port = server.server_address[1]
    url = "http://127.0.0.1:%d%s" % (port, PREFIX)
    mode = OPTIONS["ready"]
    documents = {
        "valid": {"schema": 1, "url": url},
        "upper-members": {"SCHEMA": 1, "Url": url, "other": True},
        "schema2": {"schema": 2, "url": url},
        "localhost": {"schema": 1, "url": "http://localhost:%d%s" % (port, PREFIX)},
        "query": {"schema": 1, "url": url + "?x=1"},
        "fragment": {"schema": 1, "url": url + "#top"},
        "short-token": {"schema": 1, "url": "http://127.0.0.1:%d/%s/" % (port, TOKEN[:35])},
        "long-token": {"schema": 1, "url": "http://127.0.0.1:%d/%s0/" % (port, TOKEN)},
        "upper-token": {"schema": 1, "url": "http://127.0.0.1:%d/A%s/" % (port, TOKEN[1:].upper())},
    }
    if mode == "none":
        return
    if mode == "zero":
        os.symlink("/dev/zero", path)
        return
    if mode == "junk":
        with open(path, "wb") as f:
            f.write(b"x" * (1 << 20))
        return
    if mode == "deep":
        with open(path, "w") as f:
            f.write("[" * 8000 + "]" * 8000)
        return
    if mode == "folder":
        os.mkdir(path)
        return
    if mode == "half":
        text = json.dumps({"schema": 1, "url": url})
        with open(path, "w") as f:
            f.write(text[: len(text) // 2])
        time.sleep(0.3)
        with open(path, "w") as f:
            f.write(text)
        return
    if mode == "empty-first":
        open(path, "w").close()
        time.sleep(0.3)
        mode = "valid"
    with open(path + ".tmp", "w") as f:
        json.dump(documents[mode], f)
    os.rename(path + ".tmp", path)


def main():
    global GRANDCHILD
    if OPTIONS["ignore_term"]:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if OPTIONS["grandchild"]:
        # A helper of the backend's own, as a build tool would start.
        GRANDCHILD = subprocess.Popen(["sleep", "600"]).pid
    record()
    if OPTIONS["exit_after"] == 0:
        sys.exit(OPTIONS["exit_status"])
    # Many requests may come at once through the proxy, each on a connection of its own.
    ThreadingHTTPServer.request_queue_size = 512
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    time.sleep(OPTIONS["ready_delay"])
    write_ready(server)
    if OPTIONS["exit_after"] is not None:
        time.sleep(OPTIONS["exit_after"])
        os._exit(OPTIONS["exit_status"])
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
