"""A local IP page for tests: answers GET /ip with a body the test sets.

Run as a script it serves on 127.0.0.1 with an ephemeral port and writes the
port to --port-file, until it is terminated or the process that started it ends. Tests steer it over loopback:

  POST /control  body: JSON {"body": "...", "status": 200, "stall": false, "cut": false}
  GET  /hits     the number of GET /ip requests served so far

A stalling page accepts the request and never answers, until the control
endpoint turns stalling off or the server stops. A cut page announces more
body than it sends and closes the connection.

In a test's own process, IpPage(dual_stack=True) also listens on ::1 with the
same port, reached as http://localhost:PORT/ip over either family; it can
answer each family its own body and counts the requests of each.
"""

import argparse
import json
import os
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class PageState:
    def __init__(self):
        self.lock = threading.Condition()
        self.body = b"203.0.113.7"
        self.status = 200
        self.stall = False
        self.cut = False
        self.body_over_ipv6 = None  # the body of requests over IPv6; None: the same
        self.hits = 0
        self.hits_over = {4: 0, 6: 0}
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
        family = 6 if self.server.address_family == socket.AF_INET6 else 4
        with state.lock:
            state.hits += 1
            state.hits_over[family] += 1
            state.lock.wait_for(lambda: not state.stall or state.closing)
            if state.closing:
                return
            status, body, cut = state.status, state.body, state.cut
            if family == 6 and state.body_over_ipv6 is not None:
                body = state.body_over_ipv6
        if cut:
            self.send_response(status)
            self.send_header("Content-Length", str(len(body) + 5))
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
            return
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
            if "cut" in order:
                state.cut = bool(order["cut"])
            state.lock.notify_all()
        self._send(200, b"ok")


class Ipv6Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6


def _encoded(body):
    return body.encode("utf-8") if isinstance(body, str) else body


class IpPage:
    """The page inside the test's own process."""

    def __init__(self, dual_stack: bool = False):
        state = PageState()
        self.servers = []
        for _ in range(20):
            v4 = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
            if not dual_stack:
                self.servers = [v4]
                break
            try:
                v6 = Ipv6Server(("::1", v4.server_address[1]), Handler)
            except OSError:  # the port is taken on ::1: another one
                v4.server_close()
                continue
            self.servers = [v4, v6]
            break
        if not self.servers:
            raise OSError("no port free on both 127.0.0.1 and ::1")
        self.server = self.servers[0]
        self.dual_stack = dual_stack
        for server in self.servers:
            server.daemon_threads = True
            server.state = state
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True)
                        for s in self.servers]

    @property
    def port(self):
        return self.server.server_address[1]

    @property
    def url(self):
        host = "localhost" if self.dual_stack else "127.0.0.1"
        return f"http://{host}:{self.port}/ip"

    def set(self, body=None, status=None, stall=None, cut=None, body_over_ipv6=None):
        state = self.server.state
        with state.lock:
            if body is not None:
                state.body = _encoded(body)
            if body_over_ipv6 is not None:
                state.body_over_ipv6 = _encoded(body_over_ipv6)
            if status is not None:
                state.status = status
            if stall is not None:
                state.stall = stall
            if cut is not None:
                state.cut = cut
            state.lock.notify_all()

    @property
    def hits(self):
        with self.server.state.lock:
            return self.server.state.hits

    def hits_over(self, family: int) -> int:
        """Requests for the page that came over IPv4 (4) or IPv6 (6)."""
        with self.server.state.lock:
            return self.server.state.hits_over[family]

    @property
    def thread(self):
        return self.threads[0]

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        return self

    def __exit__(self, *exc):
        state = self.server.state
        with state.lock:
            state.closing = True
            state.lock.notify_all()
        for server in self.servers:
            server.shutdown()
            server.server_close()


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
