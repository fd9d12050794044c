"""A client of the mock's control paths, for tests that run it as a process."""

from __future__ import annotations

import json
import ssl
import urllib.request
from typing import Any


def _request(port: int, ca_file: str, method: str, name: str, payload: Any = None) -> Any:
    context = ssl.create_default_context(cafile=ca_file)
    data = None if payload is None else json.dumps(payload).encode("utf-8")
    request = urllib.request.Request(f"https://127.0.0.1:{port}/__control/{name}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=context, timeout=30) as response:
        return json.loads(response.read().decode("utf-8"))


def seed(port: int, ca_file: str, data: dict[str, Any]) -> None:
    _request(port, ca_file, "POST", "seed", data)


def reset(port: int, ca_file: str) -> None:
    _request(port, ca_file, "POST", "reset", {})


def state(port: int, ca_file: str) -> dict[str, Any]:
    """{"records": [...], "calls": [{"method", "action", "params", "status", "code"}],
    "listings": [[domain, page number, calls], ...]}"""
    return _request(port, ca_file, "GET", "state")


def counts(port: int, ca_file: str) -> dict[str, Any]:
    """A cheap read of what arrived: {"actions": {action: calls},
    "listings": [[domain, page number, calls], ...]}."""
    return _request(port, ca_file, "GET", "counts")


def fail_next(port: int, ca_file: str, **fault: Any) -> None:
    """As DnsMock.fail_next: action, status, code, message[, times, echo]."""
    _request(port, ca_file, "POST", "fail_next", fault)


def answer_next(port: int, ca_file: str, **answer: Any) -> None:
    """As DnsMock.answer_next: action, kind[, times, interval, part, size]."""
    _request(port, ca_file, "POST", "answer_next", answer)


def set_min_ttl(port: int, ca_file: str, seconds: int) -> None:
    _request(port, ca_file, "POST", "min_ttl", {"seconds": seconds})
