"""A local IP page for tests: answers GET /ip with a body the test sets.

Run as a script it serves on 127.0.0.1 with an ephemeral port and writes the
port to --port-file, until it is terminated or the process that started it ends. Tests steer it over loopback:

  POST /control  body: JSON {"body": "...", "status": 200, "stall": false}
  GET  /hits     the number of GET /ip requests served so far

A stalling page accepts the request and never answers, until the control
endpoint turns stalling off or the server stops.
"""

import argparse
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class PageState:
    def __init__(self):
        self.lock = threading.Condition()
        self.body = b"203.0.113.7"
        self.status = 200
        self.stall = False
        self.hits = 0
        self.closing = False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes; without this the body waits
    # for the client's delayed acknowledgement (tens of milliseconds a read).
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def _send(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        state = self.server.state
        if self.path == "/hits":
            with state.lock:
                self._send(200, str(state.hits).encode())
            return
        if self.path != "/ip":
            self._send(404, b"not found")
            return
        with state.lock:
            state.hits += 1
            state.lock.wait_for(lambda: not state.stall or state.closing)
            if state.closing:
                return
            status, body = state.status, state.body
        self._send(status, body)

    def do_POST(self):
        state = self.server.state
        if self.path != "/control":
            self._send(404, b"not found")
            return
        length = int(self.headers.get("Content-Length", "0"))
        order = json.loads(self.rfile.read(length) or b"{}")
        with state.lock:
            if "body" in order:
                state.body = order["body"].encode("utf-8")
            if "status" in order:
                state.status = int(order["status"])
            if "stall" in order:
                state.stall = bool(order["stall"])
            state.lock.notify_all()
        self._send(200, b"ok")


class IpPage:
    """The page inside the test's own process."""

    def __init__(self):
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.state = PageState()
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def port(self):
        return self.server.server_address[1]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/ip"

    def set(self, body=None, status=None, stall=None):
        state = self.server.state
        with state.lock:
            if body is not None:
                state.body = body.encode("utf-8") if isinstance(body, str) else body
            if status is not None:
                state.status = status
            if stall is not None:
                state.stall = stall
            state.lock.notify_all()

    @property
    def hits(self):
        with self.server.state.lock:
            return self.server.state.hits

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        state = self.server.state
        with state.lock:
            state.closing = True
            state.lock.notify_all()
        self.server.shutdown()
        self.server.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support.lifetime import end_with_parent
    end_with_parent()
    with IpPage() as page:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(page.port))
        os.replace(args.port_file + ".tmp", args.port_file)
        page.thread.join()


if __name__ == "__main__":
    main()
