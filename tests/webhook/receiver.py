"""A local webhook receiver for tests: keeps every POST's JSON body.

It serves on 127.0.0.1 with an ephemeral port, in the test's own process.
`mode` says how it answers: "ok" (204), "error" (500), "slow" (204 after
SLOW_ANSWER seconds, so that a sender that sends one after the other needs
that long per event) or "stall" (reads the request, never answers, until the
mode changes or the receiver stops).
"""

from __future__ import annotations

import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SLOW_ANSWER = 0.3  # seconds


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def do_POST(self):
        receiver = self.server.receiver
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with receiver.lock:
            receiver.posts.append({"time": time.monotonic(), "path": self.path,
                                   "content_type": self.headers.get("Content-Type"),
                                   "body": body.decode("utf-8", "replace")})
            receiver.lock.notify_all()
            while receiver.mode == "stall" and not receiver.closing:
                receiver.lock.wait(0.2)
            mode = receiver.mode
        if mode == "slow":
            time.sleep(SLOW_ANSWER)
        status = 500 if mode == "error" else 204
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


class WebhookReceiver:
    def __init__(self, mode: str = "ok"):
        self.lock = threading.Condition()
        self.posts: list[dict] = []
        self.mode = mode
        self.closing = False
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.receiver = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self) -> "WebhookReceiver":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        with self.lock:
            self.closing = True
            self.lock.notify_all()
        self._server.shutdown()
        self._server.server_close()

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}/hook"

    def set_mode(self, mode: str) -> None:
        with self.lock:
            self.mode = mode
            self.lock.notify_all()

    def events(self) -> list[dict]:
        """The bodies received so far, parsed."""
        with self.lock:
            return [json.loads(post["body"]) for post in self.posts]

    def wait_for_posts(self, count: int, timeout: float = 60.0) -> list[dict]:
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.posts) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{len(self.posts)} posts, not {count}: {self.posts}")
                self.lock.wait(left)
        return self.events()
