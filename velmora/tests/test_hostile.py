"""Hostile answers from the DNS API mock: every call of the module ends within
its bounds (1 MiB per answer, 30 s per call) with its failure line, and the
process does not grow on the way."""

from __future__ import annotations

import os
import threading
import time

import pytest
from conftest import DOMAIN, KEY_ID, KEY_SECRET, REGION

import dnsmock
from dnsmock import control
from support.lifetime import end_with_this_process

LOOKUP_FAIL = "\u00d7 获取RecordId失败 -> "
UPDATE_FAIL = "\u00d7 解析失败 -> "
TOO_LONG = "服务的应答过长: the service's answer is longer than 1048576 bytes"
TIMED_OUT = "服务应答超时: the service gave no whole answer within 30 s"
CUT_SHORT = "服务的应答不完整: SDK.HttpError ('Connection broken: IncompleteRead("
NOT_UNDERSTOOD = "无法理解服务的应答: "
NO_RECORD_ID = "the service's answer holds no record id: b'OK'"
CALL_LIMIT = 30
# What a call may take beyond its bound (the last read's wait, the TLS close).
SLACK = 5
MIB = 1024 * 1024


def _status_kb(name: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise RuntimeError(name)


class PeakMemory:
    """The growth of this process's peak resident memory over a block."""

    def __enter__(self):
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # the peak starts again from what is resident now
        self.before = _status_kb("VmRSS")
        return self

    def __exit__(self, *exc):
        self.growth = (_status_kb("VmHWM") - self.before) * 1024


def call_within(function, limit, mock):
    """function() on a thread; a call still running after `limit` seconds fails
    the test (the mock is stopped first, which ends what it sends)."""
    outcome = {}

    def run():
        try:
            outcome["result"] = function()
        except BaseException as error:  # noqa: BLE001 - handed to the test
            outcome["error"] = error

    started = time.monotonic()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(limit)
    elapsed = time.monotonic() - started
    if thread.is_alive():
        mock.stop()
        thread.join(60)
        pytest.fail(f"the call ran past {limit} s")
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"], elapsed


def settle(velmora, records):
    return velmora.SettleRecords(KEY_ID, KEY_SECRET, REGION, DOMAIN, records, False)


def assert_no_key(texts):
    for text in texts:
        assert text is None or (KEY_ID not in text and KEY_SECRET not in text), text


RECORDS = [("www", "A", "203.0.113.7", None), ("new", "A", "203.0.113.7", None)]


class TestBoundedAnswers:
    """Answers that end quickly but are not the service's."""

    @pytest.mark.parametrize("action,kind,expected", [
        pytest.param("DescribeDomainRecords", "endless", [LOOKUP_FAIL + TOO_LONG] * 2,
                     id="listing-never-ends"),
        pytest.param("DescribeDomainRecords", "huge", [LOOKUP_FAIL + TOO_LONG] * 2,
                     id="listing-huge"),
        pytest.param("DescribeDomainRecords", "cut", [LOOKUP_FAIL + CUT_SHORT] * 2,
                     id="listing-cut-short"),
        pytest.param("DescribeDomainRecords", "plain",
                     [LOOKUP_FAIL + NOT_UNDERSTOOD + "Expecting value: line 1 column 1 (char 0)"]
                     * 2, id="listing-plain-text"),
        pytest.param("UpdateDomainRecord", "plain",
                     [UPDATE_FAIL + NOT_UNDERSTOOD + NO_RECORD_ID, "set"], id="update-plain-text"),
        pytest.param("AddDomainRecord", "plain",
                     ["set", UPDATE_FAIL + NOT_UNDERSTOOD + NO_RECORD_ID], id="add-plain-text"),
        pytest.param("UpdateDomainRecord", "endless", [UPDATE_FAIL + TOO_LONG, "set"],
                     id="update-never-ends"),
        pytest.param("UpdateDomainRecord", "cut", [UPDATE_FAIL + CUT_SHORT, "set"],
                     id="update-cut-short"),
    ])
    def test_failure_line_within_bounds(self, velmora, sdk_at_mock, action, kind, expected):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.answer_next(action, kind)
        with PeakMemory() as memory:
            results, elapsed = call_within(lambda: settle(velmora, RECORDS), CALL_LIMIT + SLACK,
                                           mock)
        for result, want, (rr, type_, value, _) in zip(results, expected, RECORDS):
            if want == "set":
                assert result == f"解析成功 -> 域名:{DOMAIN} 主机:{rr} 记录类型:{type_} " \
                                 f"记录值:{value}"
            else:
                assert result.startswith(want), result
        assert memory.growth < 32 * MIB
        assert_no_key(results)
        # What the hostile answer was for changed nothing; the rest went on.
        values = {r["RR"]: r["Value"] for r in mock.records(DOMAIN)}
        if action == "UpdateDomainRecord":
            assert values["www"] == "198.51.100.1"
        if action == "AddDomainRecord":
            assert "new" not in values

    def test_the_next_call_after_a_hostile_answer_is_served(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.answer_next("*", "endless")
        assert settle(velmora, RECORDS[:1])[0].startswith(LOOKUP_FAIL + TOO_LONG)
        assert settle(velmora, RECORDS[:1]) == \
            [f"解析成功 -> 域名:{DOMAIN} 主机:www 记录类型:A 记录值:203.0.113.7"]

    @pytest.mark.parametrize("action,kind,expected", [
        pytest.param("UpdateDomainRecord", "plain", UPDATE_FAIL + NO_RECORD_ID,
                     id="update-plain-text"),
        pytest.param("DescribeDomainRecords", "endless",
                     LOOKUP_FAIL + "the service's answer is longer than 1048576 bytes",
                     id="listing-never-ends"),
    ])
    def test_tarvex_is_bounded_too(self, velmora, sdk_at_mock, action, kind, expected):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.answer_next(action, kind)
        with PeakMemory() as memory:
            result, _ = call_within(
                lambda: velmora.Tarvex(KEY_ID, KEY_SECRET, REGION, DOMAIN, "www", "A",
                                       "203.0.113.7"), CALL_LIMIT + SLACK, mock)
        assert result == expected
        assert memory.growth < 32 * MIB
        assert mock.records(DOMAIN)[0]["Value"] == "198.51.100.1"


class TestTrickles:
    """Answers that trickle a byte at a time: only the call's time bound ends them."""

    def test_trickling_listing(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.answer_next("DescribeDomainRecords", "trickle", interval=0.2)
        results, elapsed = call_within(lambda: settle(velmora, RECORDS), CALL_LIMIT + SLACK, mock)
        assert results == [LOOKUP_FAIL + TIMED_OUT] * 2
        assert elapsed >= CALL_LIMIT - 1

    def test_trickling_headers_end_the_call(self, velmora, sdk_at_mock):
        """After an answer that did not come in time the call sends nothing more."""
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.add_record(DOMAIN, "held", "A", "203.0.113.7")
        mock.answer_next("UpdateDomainRecord", "trickle", part="headers", interval=0.2)
        records = [RECORDS[0], ("held", "A", "203.0.113.7", None), RECORDS[1]]
        results, _ = call_within(lambda: settle(velmora, records), CALL_LIMIT + SLACK, mock)
        assert results == [UPDATE_FAIL + TIMED_OUT,
                           f"解析成功 -> 域名:{DOMAIN} 主机:held 记录类型:A 记录值:203.0.113.7",
                           UPDATE_FAIL + "服务应答超时: 本记录未发送 (上一请求已失败)"]
        assert [c.action for c in mock.calls] == ["DescribeDomainRecords", "UpdateDomainRecord"]

    def test_trickling_update_of_tarvex(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.answer_next("UpdateDomainRecord", "trickle", interval=0.2)
        result, _ = call_within(
            lambda: velmora.Tarvex(KEY_ID, KEY_SECRET, REGION, DOMAIN, "www", "A", "203.0.113.7"),
            CALL_LIMIT + SLACK, mock)
        assert result == UPDATE_FAIL + "the service gave no whole answer within 30 s"


def test_hostile_answers_through_the_control_paths(tls_dir, tmp_path):
    """The mock run as a process takes scripted answers and a minimum TTL
    through its control paths, as the program's end-to-end tests use it."""
    import subprocess
    import sys

    tests_dir = os.path.dirname(os.path.dirname(dnsmock.__file__))
    server = subprocess.Popen(
        [sys.executable, "-m", "dnsmock", "--cert", os.path.join(tls_dir, "server.pem"),
         "--key", os.path.join(tls_dir, "server.key")], env={**os.environ, "PYTHONPATH": tests_dir},
        stdout=subprocess.PIPE, text=True, preexec_fn=end_with_this_process())
    try:
        port = int(server.stdout.readline())
        ca = os.path.join(tls_dir, "ca.pem")
        control.seed(port, ca, {"accounts": {KEY_ID: KEY_SECRET}, "domains": {DOMAIN: KEY_ID},
                                "answers": [{"action": "AddDomainRecord", "kind": "plain"}]})
        control.set_min_ttl(port, ca, 120)
        control.fail_next(port, ca, action="DescribeDomainRecords", status=400,
                          code="Throttling", message="Request was denied.")
        from dnsmock.sdkconfig import configure_sdk, reset_sdk

        import velmora
        configure_sdk(f"127.0.0.1:{port}", ca, (REGION,))
        try:
            results = velmora.SettleRecords(KEY_ID, KEY_SECRET, REGION, DOMAIN,
                                            [("a", "A", "192.0.2.1", 120),
                                             ("b", "A", "192.0.2.2", 60)])
        finally:
            reset_sdk()
        assert results[0] == UPDATE_FAIL + NOT_UNDERSTOOD + NO_RECORD_ID
        assert results[1].startswith(UPDATE_FAIL + "TTL 低于账号允许的最小值: "), results[1]
        state = control.state(port, ca)
        assert [(c["action"], c["code"]) for c in state["calls"]] == [
            ("DescribeDomainRecords", "Throttling"), ("DescribeDomainRecords", None),
            ("AddDomainRecord", "hostile:plain"), ("AddDomainRecord", "QuotaExceeded.TTL")]
        assert state["listings"] == [[DOMAIN, 1, 1]]
        assert state["records"] == []
    finally:
        server.terminate()
        server.wait(timeout=30)
