"""Routes of a backend that bends HTTP the ways a proxy in front of it must survive, and the pages that
make a browser meet them. The fake backend serves them under its session token beside its own routes.

    refuse           answers 413 to an upload at once and closes without reading the body
    hangup           closes without answering
    extra?kind=K     an answer followed by more bytes than its framing says (K: length, 204, head, switch,
                     late); the bytes look like another answer
    duplex           echoes the body while still reading it
    silent-ws        accepts a WebSocket, then never reads, writes or closes
    ws-close         accepts a WebSocket and closes at once
    ws-flood         accepts a WebSocket, then sends without pause until the connection fails
    ws-drop?after=N  accepts a WebSocket, reads N bytes (1 MiB unless given) of what comes, then closes
    idle-close?when=W  answers, then drops its connection as a backend does with an idle one: at the next
                     request (W=next, the two crossing) or right after this answer (W=after); with W=next
                     and read=N, once N bytes of the next request's body are in
    stall-accept?seconds=S  stops accepting connections (a full listen queue) until `resume` or S seconds
    resume           ends a stall; sent on a connection accepted before it
    active           JSON: handlers of each route still running, how often late extra bytes were sent, how
                     many connections idle-close dropped at a request and how many it closed after its
                     answer, and how many request heads for `echo` were read (a dropped one included)
    gate, open-gate  a page waits at the gate until the test opens it
    report?TEXT      a page reports; the line "fake backend: report TEXT" goes to standard error
"""
import json
import select
import socket
import struct
import sys
import threading
import time
from urllib.parse import unquote

ACTIVE = {"duplex": 0, "silent-ws": 0, "ws-flood": 0, "late-sent": 0, "idle-dropped": 0, "idle-closed": 0,
          "echo-heads": 0}
LOCK = threading.Lock()
RESUME = threading.Event()
GATE = threading.Event()

SMUGGLED = b"HTTP/1.1 418 I'm a teapot\r\nContent-Length: 8\r\nX-Smuggled: 1\r\n\r\nsmuggled"


def count(name, delta):
    with LOCK:
        ACTIVE[name] += delta


def query(handler):
    if "?" not in handler.path:
        return {}
    return dict(part.split("=", 1) for part in handler.path.split("?", 1)[1].split("&") if "=" in part)


def refuse(h):
    h.close_connection = True
    h.send(413, b"upload refused by the workshop\n", extra=[("Connection", "close")])


def hangup(h):
    h.close_connection = True


def extra(h):
    kind = query(h).get("kind", "length")
    if kind == "length":
        h.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n" + SMUGGLED)
    elif kind == "204":
        h.wfile.write(b"HTTP/1.1 204 No Content\r\n\r\n" + SMUGGLED)
    elif kind == "head":
        h.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(SMUGGLED) + SMUGGLED)
    elif kind == "switch":
        h.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n" +
                      SMUGGLED)
    elif kind == "late":
        h.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n")
        time.sleep(0.2)
        h.wfile.write(SMUGGLED)
        count("late-sent", 1)


def duplex(h):
    length = int(h.headers.get("Content-Length", "0") or 0)
    count("duplex", 1)
    try:
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", str(length))
        h.end_headers()
        left = length
        while left:
            piece = h.rfile.read1(min(left, 65536))
            if not piece:
                break
            h.wfile.write(piece)
            left -= len(piece)
    except OSError:
        pass
    finally:
        count("duplex", -1)
    h.close_connection = True


def read_and_drop(h, left):
    """Reads `left` bytes of what comes (fewer when the connection ends first) and drops them."""
    try:
        while left > 0:
            piece = h.rfile.read1(min(left, 65536))
            if not piece:
                break
            left -= len(piece)
    except OSError:
        pass


def switch_to_websocket(h):
    from __main__ import websocket_accept  # the fake backend's
    h.send_response(101)
    h.send_header("Upgrade", "websocket")
    h.send_header("Connection", "Upgrade")
    h.send_header("Sec-WebSocket-Accept", websocket_accept(h.headers.get("Sec-WebSocket-Key", "")))
    h.end_headers()
    h.wfile.flush()


def silent_websocket(h):
    switch_to_websocket(h)
    count("silent-ws", 1)
    # Holds the connection without a word until the process ends.
    time.sleep(3600)


def closing_websocket(h):
    switch_to_websocket(h)
    h.close_connection = True


def flooding_websocket(h):
    switch_to_websocket(h)
    count("ws-flood", 1)
    payload = b"f" * 65536
    frame = bytes([0x82, 127]) + struct.pack(">Q", len(payload)) + payload
    try:
        while True:
            h.wfile.write(frame)
    except OSError:
        pass
    finally:
        count("ws-flood", -1)
    h.close_connection = True


def dropping_websocket(h):
    switch_to_websocket(h)
    read_and_drop(h, int(query(h).get("after", str(1 << 20))))
    h.close_connection = True


def idle_close(h):
    if query(h).get("when", "next") == "after":
        h.close_connection = True
        h.send(200, b"kept\n")
        # Closed here rather than after the handler returns, so that the count tells when it happened.
        try:
            h.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        count("idle-closed", 1)
    else:
        h.close_next = int(query(h).get("read", "0"))
        h.send(200, b"kept\n")


def stall_accept(h):
    server = h.server
    seconds = float(query(h).get("seconds", "30"))
    # serve_forever returns and nothing accepts; the listening socket stays open with a queue of one,
    # which the filler takes, so that further connects wait for their handshake.
    server.shutdown()
    RESUME.clear()
    server.socket.listen(0)
    filler = socket.socket()
    filler.setblocking(False)
    filler.connect_ex(server.server_address)
    select.select([], [filler], [], 2)

    def resume_later():
        RESUME.wait(seconds)
        server.socket.listen(512)
        filler.close()
        threading.Thread(target=server.serve_forever, daemon=True).start()

    threading.Thread(target=resume_later, daemon=True).start()
    h.send(200, b"stalled\n")


def resume(h):
    RESUME.set()
    h.send(200, b"resumed\n")


def active(h):
    with LOCK:
        counts = json.dumps(ACTIVE).encode()
    h.send(200, counts, "application/json")


def gate(h):
    h.send(200, b"open" if GATE.is_set() else b"closed")


def open_gate(h):
    GATE.set()
    h.send(200, b"open")


def report(h):
    sys.stderr.write("fake backend: report %s\n" % unquote(h.path.split("?", 1)[1] if "?" in h.path else ""))
    sys.stderr.flush()
    h.send(200, b"")


ROUTES = {
    "refuse": refuse, "hangup": hangup, "extra": extra, "duplex": duplex, "silent-ws": silent_websocket,
    "ws-close": closing_websocket, "ws-flood": flooding_websocket, "ws-drop": dropping_websocket,
    "idle-close": idle_close, "stall-accept": stall_accept, "resume": resume,
    "active": active, "gate": gate, "open-gate": open_gate, "report": report,
}


def dispatch(handler, route):
    """Serves a route of this module; false for any other route."""
    if route == "echo":
        count("echo-heads", 1)
    drop_after = getattr(handler, "close_next", None)
    if drop_after is not None:
        # The connection was dropped as idle just as this request came.
        read_and_drop(handler, drop_after)
        handler.close_connection = True
        count("idle-dropped", 1)
        return True
    serve = ROUTES.get(route)
    if serve is None:
        return False
    serve(handler)
    return True


# Pages served at the root instead of the Workshop page (option --fake-page NAME).
PAGES = {
    # Posts 8 MiB to a route that refuses it at once, and reports what came back.
    "upload-refused": b"""<!doctype html><title>Workshop</title><h1 id=workshop>Workshop ready</h1><script>
fetch('seen?' + encodeURIComponent(location.href))
  .then(() => fetch('refuse', {method: 'POST', body: new Uint8Array(8 << 20)}))
  .then(answer => answer.text().then(text => fetch('report?' + answer.status + ' ' + encodeURIComponent(text))))
  .catch(error => fetch('report?failed ' + encodeURIComponent(String(error))));
</script>""",
    # Waits at the gate, then opens a silent WebSocket and reloads, 40 times over.
    "socket-reloads": b"""<!doctype html><title>Workshop</title><h1 id=workshop>Workshop ready</h1><script>
const loads = Number(sessionStorage.getItem('loads') || 0);
sessionStorage.setItem('loads', loads + 1);
const gate = () => fetch('gate').then(r => r.text())
  .then(t => t === 'open' ? null : new Promise(go => setTimeout(go, 200)).then(gate));
if (loads >= 40) {
  fetch('report?sockets done');
} else {
  (loads === 0 ? fetch('seen?' + encodeURIComponent(location.href)).then(gate) : Promise.resolve()).then(() => {
    const socket = new WebSocket(location.href.replace(/^http/, 'ws').replace(/[^/]*$/, '') + 'silent-ws');
    socket.onopen = () => location.reload();
    socket.onerror = () => fetch('report?socket failed');
  });
}
</script>""",
}
