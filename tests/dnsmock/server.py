"""A local stand-in for the Alibaba Cloud DNS API (RPC style, version 2015-01-09).

It serves HTTPS on 127.0.0.1 with the test CA's server certificate, checks every
request's signature the way the service does (HMAC-SHA1 over the canonicalised
parameters, key = secret + "&"), and answers DescribeDomainRecords (paged),
UpdateDomainRecord and AddDomainRecord from records it keeps in memory, with the
service's error bodies ({"RequestId", "HostId", "Code", "Message"}) and HTTP
statuses. Like the service it refuses a value that does not fit the record type
(an A record holds an IPv4 address, an AAAA record an IPv6 address), a record
that duplicates another, and a record beside a CNAME of the same host; it keeps
host records in lower case.

Like the service it refuses a TTL below the account's minimum (600 seconds,
the free edition's, unless a test sets another) with "QuotaExceeded.TTL".

Tests seed it (accounts, domains, records), read the calls it received, the
listings per domain and page, and the records it holds, and may script errors
(fail_next) or hostile answers (answer_next: one that never ends, one that
trickles, one cut short, a plain-text "200 OK", a huge one) for the next calls.
Every call is still signed and checked first; a scripted answer takes the place
of the action, which then changes nothing. When it runs as a process, the same
is reached through the control paths under /__control/ (see ``__main__``).
"""

from __future__ import annotations

import base64
import copy
import datetime as _dt
import hashlib
import hmac
import http.server
import ipaddress
import json
import ssl
import threading
import time
import urllib.parse
import uuid
from dataclasses import dataclass, field
from typing import Any

API_VERSION = "2015-01-09"
MAX_PAGE_SIZE = 500
DEFAULT_PAGE_SIZE = 20
TIMESTAMP_TOLERANCE = _dt.timedelta(minutes=15)
DEFAULT_TTL = 600
DEFAULT_MIN_TTL = 600  # the free edition's smallest TTL
MAX_TTL = 86400
HOSTILE_KINDS = ("endless", "trickle", "cut", "plain", "huge")
RECORD_TYPES = {"A", "AAAA", "CNAME", "MX", "NS", "TXT", "SRV", "CAA", "REDIRECT_URL",
                "FORWARD_URL"}
CONTROL_PREFIX = "/__control/"


# ------------------------------------------------------------------ signing

def percent_encode(text: str) -> str:
    """RFC 3986 encoding of the RPC style: UTF-8, unreserved characters kept,
    everything else as %XX with upper-case hex (space is %20, "*" is %2A)."""
    return urllib.parse.quote(text, safe="-_.~", encoding="utf-8")


def string_to_sign(method: str, params: dict[str, str]) -> str:
    canonical = "&".join(
        percent_encode(k) + "=" + percent_encode(v)
        for k, v in sorted(params.items(), key=lambda kv: kv[0])
    )
    return method.upper() + "&" + percent_encode("/") + "&" + percent_encode(canonical)


def sign(secret: str, text: str) -> str:
    digest = hmac.new((secret + "&").encode("utf-8"), text.encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


# ----------------------------------------------------------------- model

class ApiError(Exception):
    def __init__(self, status: int, code: str, message: str):
        super().__init__(code)
        self.status = status
        self.code = code
        self.message = message


def _missing(name: str) -> ApiError:
    return ApiError(400, "MissingParameter",
                    f'The input parameter "{name}" that is mandatory for processing this request '
                    f'is not supplied.')


@dataclass
class Call:
    """One API request as the mock received it."""
    method: str
    action: str | None
    params: dict[str, str]
    status: int
    code: str | None  # error code, None on success

    def to_json(self) -> dict[str, Any]:
        return {"method": self.method, "action": self.action, "params": self.params,
                "status": self.status, "code": self.code}


@dataclass
class HostileAnswer:
    """An answer that is not the service's: see DnsMock.answer_next."""
    kind: str
    interval: float = 0.5  # trickle: seconds between bytes
    part: str = "body"  # trickle: "body" or "headers"
    size: int = 2 * 1024 * 1024  # huge: bytes of the body


@dataclass
class State:
    accounts: dict[str, str] = field(default_factory=dict)  # key id -> secret
    domains: dict[str, str] = field(default_factory=dict)  # domain -> owning key id
    records: list[dict[str, Any]] = field(default_factory=list)
    calls: list[Call] = field(default_factory=list)
    # (action, AccessKeyId) -> calls received, answered or refused
    counts: dict[tuple[str, str], int] = field(default_factory=dict)
    nonces: set[str] = field(default_factory=set)
    faults: list[dict[str, Any]] = field(default_factory=list)
    answers: list[dict[str, Any]] = field(default_factory=list)
    # (domain, page number) -> listings (DescribeDomainRecords calls) answered
    listings: dict[tuple[str, int], int] = field(default_factory=dict)
    min_ttl: int = DEFAULT_MIN_TTL
    next_id: int = 100000000000000000


class DnsMock:
    """The mock server. Use as a context manager or call start()/stop()."""

    def __init__(self, cert_file: str, key_file: str, port: int = 0,
                 check_timestamp: bool = True):
        self._lock = threading.Lock()
        self._state = State()
        self._check_timestamp = check_timestamp
        # When set, describe answers pages of at most this many records, whatever
        # page size was asked for, and says so in its PageSize.
        self.served_page_size: int | None = None
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        handler = _make_handler(self)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self._server.daemon_threads = True
        self._context = context
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread: threading.Thread | None = None
        self._stall = threading.Condition()
        self._stalled_action: str | None = None
        self._stalled = 0
        self._stopping = False

    # -- lifecycle
    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def endpoint(self) -> str:
        return f"127.0.0.1:{self.port}"

    def start(self) -> "DnsMock":
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True,
                                        name="dnsmock")
        self._thread.start()
        return self

    def stop(self) -> None:
        with self._stall:
            self._stopping = True
            self._stall.notify_all()
        self._server.shutdown()
        self._server.server_close()
        if self._thread is not None:
            self._thread.join(timeout=30)

    def __enter__(self) -> "DnsMock":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    # -- seeding
    def add_account(self, key_id: str, secret: str) -> None:
        with self._lock:
            self._state.accounts[key_id] = secret

    def add_domain(self, domain: str, owner: str) -> None:
        with self._lock:
            self._state.domains[domain] = owner

    def add_record(self, domain: str, rr: str, type_: str, value: str, record_id: str | None = None,
                   ttl: int = 600, line: str = "default") -> str:
        with self._lock:
            if record_id is None:
                self._state.next_id += 1
                record_id = str(self._state.next_id)
            self._state.records.append({
                "DomainName": domain, "RecordId": str(record_id), "RR": rr, "Type": type_,
                "Value": value, "TTL": ttl, "Line": line, "Status": "ENABLE", "Locked": False,
                "Weight": 1,
            })
            return str(record_id)

    def seed(self, data: dict[str, Any]) -> None:
        """Adds what `data` holds: {"accounts": {id: secret}, "domains": {name: owner id},
        "records": [{"DomainName", "RR", "Type", "Value", optional "RecordId", "TTL"}],
        "faults": [see fail_next], "answers": [see answer_next], "min_ttl": seconds}."""
        for key_id, secret in data.get("accounts", {}).items():
            self.add_account(key_id, secret)
        for domain, owner in data.get("domains", {}).items():
            self.add_domain(domain, owner)
        for record in data.get("records", []):
            self.add_record(record["DomainName"], record["RR"], record["Type"], record["Value"],
                            record.get("RecordId"), record.get("TTL", 600))
        for fault in data.get("faults", []):
            self.fail_next(**fault)
        for answer in data.get("answers", []):
            self.answer_next(**answer)
        if "min_ttl" in data:
            self.set_min_ttl(data["min_ttl"])

    def reset(self) -> None:
        with self._lock:
            self._state = State()

    def change_record(self, record_id: str, **fields: Any) -> None:
        """Changes a record behind the client's back (as an edit in the console does)."""
        with self._lock:
            record = next(r for r in self._state.records if r["RecordId"] == str(record_id))
            record.update(fields)

    def remove_record(self, record_id: str) -> None:
        with self._lock:
            self._state.records = [r for r in self._state.records
                                   if r["RecordId"] != str(record_id)]

    def fail_next(self, action: str, status: int, code: str, message: str,
                  times: int = 1, echo: str | None = None) -> None:
        """The next `times` signed calls of `action` answer this error. With
        `echo` the message ends with what the service's messages may quote of the
        call: "query", its signed query (key id, signature and all), or
        "string_to_sign", the text it signs (as SignatureDoesNotMatch quotes it)."""
        if echo not in (None, "query", "string_to_sign"):
            raise ValueError(f"unknown echo {echo!r}")
        with self._lock:
            self._state.faults.append({"action": action, "status": status, "code": code,
                                       "message": message, "times": times, "echo": echo})

    def answer_next(self, action: str, kind: str, times: int = 1, **options: Any) -> None:
        """The next `times` signed calls of `action` ("*": of any action) get a
        hostile answer instead of the service's, and change nothing:
          "endless"  200 and a body that never ends (no Content-Length);
          "trickle"  200 and one byte every `interval` seconds (default 0.5) of
                     the body, or of the headers with part="headers", for as long
                     as the client reads;
          "cut"      200 with a Content-Length of 4096, 100 bytes, then closed;
          "plain"    200 with the text "OK" (text/plain);
          "huge"     200 with a JSON document of `size` bytes (default 2 MiB)."""
        if kind not in HOSTILE_KINDS:
            raise ValueError(f"unknown hostile answer {kind!r}")
        answer = HostileAnswer(kind, **options)
        with self._lock:
            self._state.answers.append({"action": action, "answer": answer, "times": times})

    def set_min_ttl(self, seconds: int) -> None:
        """The smallest TTL the account may set (the service's edition)."""
        with self._lock:
            self._state.min_ttl = int(seconds)

    def stall(self, action: str | None) -> None:
        """Calls of `action` ("*": every call) are accepted and never answered,
        as an API that stalls, until stall(None) or the mock stops."""
        with self._stall:
            self._stalled_action = action
            self._stall.notify_all()

    @property
    def stalled(self) -> int:
        """How many calls have been held by a stall so far."""
        with self._stall:
            return self._stalled

    def _pause(self, seconds: float) -> bool:
        """Waits `seconds`; False (at once) when the mock is stopping."""
        with self._stall:
            return not self._stall.wait_for(lambda: self._stopping, timeout=seconds)

    def _hold_if_stalled(self, action: str | None) -> None:
        with self._stall:
            def held() -> bool:
                return (not self._stopping and self._stalled_action is not None
                        and self._stalled_action in ("*", action))
            if held():
                self._stalled += 1
                self._stall.wait_for(lambda: not held())

    # -- reading
    @property
    def calls(self) -> list[Call]:
        with self._lock:
            return list(self._state.calls)

    def count(self, action: str, key_id: str | None = None) -> int:
        """How many calls of `action` arrived so far (made with `key_id`, when
        given), answered or refused: a cheap read for callers polling it
        (benchmarks do, once per log line)."""
        with self._lock:
            return sum(n for (a, k), n in self._state.counts.items()
                       if a == action and key_id in (None, k))

    def listings(self, domain: str | None = None) -> dict[tuple[str, int], int]:
        """How many times each page of each domain's records was asked for
        ((domain, page number) -> calls), refused calls not counted."""
        with self._lock:
            return {key: n for key, n in self._state.listings.items()
                    if domain is None or key[0] == domain}

    def records(self, domain: str | None = None) -> list[dict[str, Any]]:
        with self._lock:
            return [copy.deepcopy(r) for r in self._state.records
                    if domain is None or r["DomainName"] == domain]

    def snapshot(self) -> dict[str, Any]:
        with self._lock:
            return {"records": copy.deepcopy(self._state.records),
                    "calls": [c.to_json() for c in self._state.calls],
                    "listings": [[d, p, n] for (d, p), n in self._state.listings.items()]}

    # -- the API
    def handle_api(self, method: str, params: dict[str, str],
                   host: str) -> tuple[int, dict | HostileAnswer]:
        request_id = str(uuid.uuid4()).upper()
        action = params.get("Action")
        with self._lock:
            try:
                body = self._dispatch(method, params)
                if isinstance(body, HostileAnswer):
                    status, code = 200, "hostile:" + body.kind
                else:
                    status, code = 200, None
                    body = {"RequestId": request_id, **body}
            except ApiError as error:
                status, code = error.status, error.code
                body = {"RequestId": request_id, "HostId": host, "Code": error.code,
                        "Message": error.message}
            self._state.calls.append(Call(method, action, dict(params), status, code))
            counted = (str(action), str(params.get("AccessKeyId")))
            self._state.counts[counted] = self._state.counts.get(counted, 0) + 1
        return status, body

    def _dispatch(self, method: str, params: dict[str, str]) -> dict[str, Any] | HostileAnswer:
        for name in ("AccessKeyId", "Signature", "SignatureMethod", "SignatureNonce",
                     "SignatureVersion", "Timestamp", "Version", "Action"):
            if not params.get(name):
                raise _missing(name)
        if params["SignatureMethod"] != "HMAC-SHA1" or params["SignatureVersion"] != "1.0":
            raise ApiError(400, "InvalidSignatureMethod",
                           "Specified signature method is not supported.")
        secret = self._state.accounts.get(params["AccessKeyId"])
        if secret is None:
            raise ApiError(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.")
        unsigned = {k: v for k, v in params.items() if k != "Signature"}
        expected_text = string_to_sign(method, unsigned)
        if not hmac.compare_digest(sign(secret, expected_text), params["Signature"]):
            raise ApiError(400, "SignatureDoesNotMatch",
                           "Specified signature is not matched with our calculation. "
                           "server string to sign is:" + expected_text)
        self._check_time(params["Timestamp"])
        if params["SignatureNonce"] in self._state.nonces:
            raise ApiError(400, "SignatureNonceUsed", "Specified signature nonce was used already.")
        self._state.nonces.add(params["SignatureNonce"])
        if params["Version"] != API_VERSION:
            raise ApiError(400, "InvalidVersion", "Specified parameter Version is not valid.")

        action = params["Action"]
        for fault in self._state.faults:
            if fault["action"] == action and fault["times"] > 0:
                fault["times"] -= 1
                message = fault["message"]
                if fault.get("echo") == "query":
                    message += " " + urllib.parse.urlencode(params)
                elif fault.get("echo") == "string_to_sign":
                    message += string_to_sign(
                        method, {k: v for k, v in params.items() if k != "Signature"})
                raise ApiError(fault["status"], fault["code"], message)
        for scripted in self._state.answers:
            if scripted["action"] in ("*", action) and scripted["times"] > 0:
                scripted["times"] -= 1
                return scripted["answer"]
        if action == "DescribeDomainRecords":
            return self._describe(params)
        if action == "UpdateDomainRecord":
            return self._update(params)
        if action == "AddDomainRecord":
            return self._add(params)
        raise ApiError(404, "InvalidAction.NotFound",
                       "Specified api is not found, please check your url and method.")

    def _check_time(self, stamp: str) -> None:
        try:
            when = _dt.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=_dt.timezone.utc)
        except ValueError:
            raise ApiError(400, "InvalidTimeStamp.Format",
                           "Specified time stamp or date value is not well formatted.") from None
        if self._check_timestamp and abs(_dt.datetime.now(_dt.timezone.utc) - when) > \
                TIMESTAMP_TOLERANCE:
            raise ApiError(400, "InvalidTimeStamp.Expired",
                           "Specified time stamp or date value is expired.")

    def _owned_domain(self, params: dict[str, str], name: str) -> str:
        owner = self._state.domains.get(name)
        if owner != params["AccessKeyId"]:
            raise ApiError(400, "InvalidDomainName.NoExist",
                           "The specified domain name does not exist. Refresh the page and try "
                           "again.")
        return name

    @staticmethod
    def _positive_int(params: dict[str, str], name: str, default: int, maximum: int) -> int:
        raw = params.get(name)
        if raw is None:
            return default
        try:
            value = int(raw)
        except ValueError:
            value = 0
        if value < 1 or value > maximum:
            raise ApiError(400, f"Invalid{name}",
                           f"The specified parameter {name} is not valid.")
        return value

    def _describe(self, params: dict[str, str]) -> dict[str, Any]:
        if not params.get("DomainName"):
            raise _missing("DomainName")
        domain = self._owned_domain(params, params["DomainName"])
        page_number = self._positive_int(params, "PageNumber", 1, 10 ** 9)
        page_size = self._positive_int(params, "PageSize", DEFAULT_PAGE_SIZE, MAX_PAGE_SIZE)
        if self.served_page_size is not None:
            page_size = self.served_page_size
        counted = (domain, page_number)
        self._state.listings[counted] = self._state.listings.get(counted, 0) + 1
        matching = [r for r in self._state.records if r["DomainName"] == domain]
        start = (page_number - 1) * page_size
        page = [copy.deepcopy(r) for r in matching[start:start + page_size]]
        return {"TotalCount": len(matching), "PageNumber": page_number, "PageSize": page_size,
                "DomainRecords": {"Record": page}}

    def _ttl(self, params: dict[str, str]) -> int | None:
        """The TTL asked for, None when none; refused below the account's minimum."""
        raw = params.get("TTL")
        if raw is None:
            return None
        try:
            ttl = int(raw)
        except ValueError:
            raise ApiError(400, "InvalidTTL", "The specified parameter TTL is not valid.") \
                from None
        if ttl < self._state.min_ttl:
            raise ApiError(400, "QuotaExceeded.TTL",
                           "The TTL value is less than the minimum value allowed.")
        if ttl > MAX_TTL:
            raise ApiError(400, "InvalidTTL", "The specified parameter TTL is not valid.")
        return ttl

    def _check_record(self, domain: str, rr: str, type_: str, value: str, line: str,
                      replacing: dict[str, Any] | None = None, ttl: int | None = None) -> None:
        """The service's checks of a record about to be added or changed."""
        if type_ not in RECORD_TYPES:
            raise ApiError(400, "InvalidType", "The parameter Type is invalid.")
        family = {"A": ipaddress.IPv4Address, "AAAA": ipaddress.IPv6Address}.get(type_)
        if family is not None:
            try:
                family(value)
            except ValueError:
                raise ApiError(400, "InvalidParameter",
                               f"The specified parameter Value {value} is not valid.") from None
        same_host = [r for r in self._state.records
                     if r["DomainName"] == domain and r["RR"] == rr]
        # A record set to what it already holds is a duplicate of itself (a new
        # TTL is a change).
        for other in same_host:
            if other["Type"] == type_ and other["Value"] == value and other["Line"] == line \
                    and (other is not replacing or ttl in (None, other["TTL"])):
                raise ApiError(400, "DomainRecordDuplicate", "The DNS record already exists.")
        others = [r for r in same_host if r is not replacing]
        if others and (type_ == "CNAME" or any(o["Type"] == "CNAME" for o in others)):
            raise ApiError(400, "DomainRecordConflict",
                           "The DNS record conflicts with other records.")

    def _update(self, params: dict[str, str]) -> dict[str, Any]:
        for name in ("RecordId", "RR", "Type", "Value"):
            if not params.get(name):
                raise _missing(name)
        record = next((r for r in self._state.records if r["RecordId"] == params["RecordId"]),
                      None)
        if record is None or self._state.domains.get(record["DomainName"]) != params["AccessKeyId"]:
            raise ApiError(400, "DomainRecordNotBelongToUser",
                           "The DNS record does not belong to you.")
        rr = params["RR"].lower()
        line = params.get("Line", record["Line"])
        ttl = self._ttl(params)
        self._check_record(record["DomainName"], rr, params["Type"], params["Value"], line,
                           replacing=record, ttl=ttl)
        record.update(RR=rr, Type=params["Type"], Value=params["Value"], Line=line)
        if ttl is not None:
            record["TTL"] = ttl
        return {"RecordId": record["RecordId"]}

    def _add(self, params: dict[str, str]) -> dict[str, Any]:
        for name in ("DomainName", "RR", "Type", "Value"):
            if not params.get(name):
                raise _missing(name)
        domain = self._owned_domain(params, params["DomainName"])
        rr = params["RR"].lower()
        line = params.get("Line", "default")
        ttl = self._ttl(params)
        self._check_record(domain, rr, params["Type"], params["Value"], line)
        self._state.next_id += 1
        record_id = str(self._state.next_id)
        self._state.records.append({
            "DomainName": domain, "RecordId": record_id, "RR": rr, "Type": params["Type"],
            "Value": params["Value"], "TTL": DEFAULT_TTL if ttl is None else ttl,
            "Line": line,
            "Status": "ENABLE", "Locked": False, "Weight": 1,
        })
        return {"RecordId": record_id}

    # -- control (process mode)
    def handle_control(self, method: str, path: str, body: bytes) -> tuple[int, dict]:
        name = path[len(CONTROL_PREFIX):]
        try:
            if method == "GET" and name == "state":
                return 200, self.snapshot()
            if method == "GET" and name == "counts":
                with self._lock:
                    actions: dict[str, int] = {}
                    for (action, _), n in self._state.counts.items():
                        actions[action] = actions.get(action, 0) + n
                    return 200, {"actions": actions, "listings": [
                        [d, p, n] for (d, p), n in self._state.listings.items()]}
            if method == "POST" and name == "seed":
                self.seed(json.loads(body.decode("utf-8") or "{}"))
                return 200, {"ok": True}
            if method == "POST" and name == "reset":
                self.reset()
                return 200, {"ok": True}
            if method == "POST" and name in ("fail_next", "answer_next"):
                getattr(self, name)(**json.loads(body.decode("utf-8")))
                return 200, {"ok": True}
            if method == "POST" and name == "min_ttl":
                self.set_min_ttl(json.loads(body.decode("utf-8"))["seconds"])
                return 200, {"ok": True}
        except (ValueError, KeyError, TypeError) as error:
            return 400, {"error": str(error)}
        return 404, {"error": "unknown control path"}


def _parse_pairs(text: str) -> list[tuple[str, str]]:
    return urllib.parse.parse_qsl(text, keep_blank_values=True, strict_parsing=False,
                                  encoding="utf-8", errors="strict")


def _make_handler(mock: DnsMock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in two writes: without this, a kept
        # connection's next answer waits for the client's delayed ACK.
        disable_nagle_algorithm = True
        server_version = "dnsmock"

        def log_message(self, format: str, *args: object) -> None:  # noqa: A002
            pass

        def _body(self) -> bytes:
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length > 0 else b""

        def _answer(self, status: int, payload: dict) -> None:
            data = json.dumps(payload, ensure_ascii=False).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json;charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def _serve(self) -> None:
            body = self._body()
            url = urllib.parse.urlsplit(self.path)
            if url.path.startswith(CONTROL_PREFIX):
                self._answer(*mock.handle_control(self.command, url.path, body))
                return
            try:
                pairs = _parse_pairs(url.query)
                content_type = self.headers.get("Content-Type", "")
                if body and "application/x-www-form-urlencoded" in content_type:
                    pairs += _parse_pairs(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                self._answer(400, {"RequestId": str(uuid.uuid4()).upper(),
                                   "Code": "InvalidParameter", "Message": "Malformed request."})
                return
            params: dict[str, str] = {}
            for key, value in pairs:
                params[key] = value
            host = self.headers.get("Host", "127.0.0.1")
            mock._hold_if_stalled(params.get("Action"))
            status, answer = mock.handle_api(self.command, params, host)
            if isinstance(answer, HostileAnswer):
                try:
                    self._hostile(answer)
                except OSError:  # the client gave up: what the answer is for
                    pass
                self.close_connection = True
            else:
                self._answer(status, answer)

        def _hostile(self, answer: HostileAnswer) -> None:
            if answer.kind == "plain":
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", "2")
                # The connection ends after this answer, and says so: a client
                # must not send its next request into a closing connection.
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b"OK")
            elif answer.kind == "huge":
                head = b'{"RequestId": "0", "TotalCount": 0, "DomainRecords": {"Record": []}, "P": "'
                tail = b'"}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json;charset=utf-8")
                self.send_header("Content-Length", str(answer.size))
                self.end_headers()
                self.wfile.write(head + b"x" * (answer.size - len(head) - len(tail)) + tail)
            elif answer.kind == "cut":
                self.send_response(200)
                self.send_header("Content-Type", "application/json;charset=utf-8")
                self.send_header("Content-Length", "4096")
                self.end_headers()
                self.wfile.write(b'{"RequestId": "0", "RecordId": "1", "P": "' + b"x" * 58)
                self.wfile.flush()
            elif answer.kind == "endless":
                self.send_response(200)
                self.send_header("Content-Type", "application/json;charset=utf-8")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b'{"RequestId": "0", "P": "')
                chunk = b"x" * 65536
                while not mock._stopping:
                    self.wfile.write(chunk)
            elif answer.kind == "trickle":
                head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf-8\r\n"
                        b"Content-Length: 100000\r\n\r\n")
                body = b'{"RequestId": "0", "RecordId": "1", "P": "' + b"x" * 99957 + b'"}'
                if answer.part == "body":
                    self.wfile.write(head)
                    self.wfile.flush()
                    head, body = b"", body
                for byte in head + body:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    if not mock._pause(answer.interval):
                        return

        do_GET = _serve
        do_POST = _serve

    return Handler
