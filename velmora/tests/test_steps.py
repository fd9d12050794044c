"""The four functions through substitutes placed in the module's namespace."""

from __future__ import annotations

import json
import traceback

import pytest

KEY_FAIL = "\u00d7 验证 aliyun key 失败 -> "
LOOKUP_FAIL = "\u00d7 获取RecordId失败 -> "
UPDATE_FAIL = "\u00d7 解析失败 -> "


class RecordingRequest:
    """Stands in for a request class: records every setter call in order."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        if not name.startswith("set_"):
            raise AttributeError(name)
        return lambda value: self.calls.append((name, value))


class PagedClient:
    """A client whose answers are the given bodies, one per request."""

    def __init__(self, *bodies):
        self.bodies = list(bodies)
        self.requests = []

    def do_action_with_exception(self, request):
        self.requests.append(request)
        body = self.bodies.pop(0)
        if isinstance(body, BaseException):
            raise body
        return body


def page(records, total=None):
    document = {"DomainRecords": {"Record": records}}
    if total is not None:
        document["TotalCount"] = total
    return json.dumps(document).encode("utf-8")


def rec(rr, record_id, type_="A"):
    return {"RR": rr, "RecordId": record_id, "Type": type_, "Value": "1.1.1.1"}


# ------------------------------------------------------------ AliAccessKey

class TestAliAccessKey:
    def test_returns_the_constructed_object_itself(self, velmora):
        made = []

        class Client:
            def __init__(self, *args):
                made.append((self, args))

        client = velmora.AliAccessKey("", "", "")
        assert client.__class__.__name__ == "AcsClient"  # the real SDK class by default
        velmora.AcsClient = Client
        client = velmora.AliAccessKey("", "", "")
        assert made == [(client, ("", "", ""))]

    @pytest.mark.parametrize("remove,raised,text", [
        (False, ValueError("word"), KEY_FAIL + "word"),
        (False, KeyError("k"), KEY_FAIL + "'k'"),
        (True, None, KEY_FAIL + "name 'AcsClient' is not defined"),
    ])
    def test_failure_texts(self, velmora, remove, raised, text):
        def client(*args):
            raise raised

        if remove:
            del velmora.AcsClient
        else:
            velmora.AcsClient = client
        assert velmora.AliAccessKey("id", "SECRET-VALUE", "r") == text

    @pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, GeneratorExit])
    def test_base_exceptions_pass_through(self, velmora, exc):
        def client(*args):
            raise exc()

        velmora.AcsClient = client
        with pytest.raises(exc) as caught:
            velmora.AliAccessKey("i", "s", "r")
        entries = [(f.name, f.lineno) for f in traceback.extract_tb(caught.value.__traceback__)
                   if f.filename == "velmora.py"]
        assert entries == [("velmora.AliAccessKey", 11)]

    def test_builtins_are_the_fallback(self, velmora):
        import builtins

        del velmora.AcsClient
        builtins.AcsClient = lambda *a: ("builtin", a)
        try:
            assert velmora.AliAccessKey(1, 2, 3) == ("builtin", (1, 2, 3))
        finally:
            del builtins.AcsClient


# ---------------------------------------------------------- GetDNSRecordId

class TestGetDNSRecordId:
    @pytest.mark.parametrize("records,rr,type_,expected", [
        pytest.param([], "www", None, None, id="empty-list"),
        pytest.param([rec("www", "1", "AAAA"), rec("www", "2")], "www", None, "1",
                     id="first-match-whatever-type"),
        pytest.param([rec("www", "1", "AAAA"), rec("www", "2")], "www", "A", "2",
                     id="type-given-skips-other-type"),
        pytest.param([rec("www", "1", "AAAA")], "www", "A", None, id="type-given-no-match"),
        pytest.param([rec("www", 42)], "www", None, 42, id="numeric-id-kept"),
        pytest.param([rec("WWW", "1"), rec("www ", "2")], "www", None, None,
                     id="no-case-folding-no-trim"),
        pytest.param([{"RR": "a"}, rec("www", "2")], "www", None, "2", id="other-keys-ignored"),
    ])
    def test_selection(self, velmora, records, rr, type_, expected):
        client = PagedClient(page(records))
        assert velmora.GetDNSRecordId(rr, client, "example.com", type_) == expected

    @pytest.mark.parametrize("body,text", [
        pytest.param(page([{"Type": "A"}, rec("www", "1")]), "'RR'", id="missing-RR-first"),
        pytest.param(page([{"RR": "www"}]), "'RecordId'", id="missing-RecordId"),
        pytest.param(b'{"Other": 1}', "'DomainRecords'", id="missing-DomainRecords"),
        pytest.param(b'{"DomainRecords": {}}', "'Record'", id="missing-Record"),
        pytest.param("not bytes", "decoding str is not supported", id="text-response"),
        pytest.param(b"\xff\xfe", "'utf-8' codec can't decode byte 0xff in position 0: invalid "
                                  "start byte", id="bad-utf8"),
        pytest.param(b"{", "Expecting property name enclosed in double quotes: line 1 column 2 "
                           "(char 1)", id="bad-json"),
        pytest.param(RuntimeError("SDK.HttpError boom"), "SDK.HttpError boom", id="sdk-raises"),
    ])
    def test_failures(self, velmora, body, text):
        result = velmora.GetDNSRecordId("www", PagedClient(body), "example.com")
        assert result == LOOKUP_FAIL + text

    def test_request_is_https_json_for_the_domain(self, velmora):
        client = PagedClient(page([rec("www", "7")]))
        assert velmora.GetDNSRecordId(setRR="www", client=client, DomainName="example.org") == "7"
        (request,) = client.requests
        assert request.get_protocol_type() == "https"
        assert request.get_accept_format() == "json"
        assert request.get_DomainName() == "example.org"
        assert (request.get_PageNumber(), request.get_PageSize()) == (1, 500)

    def test_follows_pages_while_total_count_says_more(self, velmora):
        first = [rec(f"h{i}", str(i)) for i in range(500)]
        second = [rec(f"h{i}", str(i)) for i in range(500, 1000)]
        client = PagedClient(page(first, 1001), page(second, 1001), page([rec("www", "x")], 1001))
        assert velmora.GetDNSRecordId("www", client, "example.com") == "x"
        assert [r.get_PageNumber() for r in client.requests] == [1, 2, 3]

    @pytest.mark.parametrize("bodies,requests", [
        pytest.param([page([rec("a", "1")], 1)], 1, id="one-page"),
        pytest.param([page([rec("a", "1")])], 1, id="no-total-count"),
        pytest.param([page([rec("a", "1")] * 500, 600), page([], 600)], 2, id="empty-page-ends"),
        pytest.param([page([rec("a", "1")] * 500, 501), page([rec("a", "1")], 10 ** 9)], 2,
                     id="growing-total-ignored"),
    ])
    def test_paging_stops(self, velmora, bodies, requests):
        client = PagedClient(*bodies)
        assert velmora.GetDNSRecordId("www", client, "example.com") is None
        assert len(client.requests) == requests

    def test_match_on_first_page_sends_one_request(self, velmora):
        client = PagedClient(page([rec("www", "1")], 5000))
        assert velmora.GetDNSRecordId("www", client, "example.com") == "1"
        assert len(client.requests) == 1

    def test_failure_on_a_later_page(self, velmora):
        client = PagedClient(page([rec("a", "1")] * 500, 501), ValueError("page two"))
        assert velmora.GetDNSRecordId("www", client, "d") == LOOKUP_FAIL + "page two"

    def test_names_are_looked_up_at_call_time(self, velmora):
        seen = []

        class Request(RecordingRequest):
            def __init__(self):
                super().__init__()
                seen.append(self)

        velmora.DescribeDomainRecordsRequest = Request
        client = PagedClient(page([rec("www", "1")]))
        assert velmora.GetDNSRecordId("www", client, "d") == "1"
        assert seen[0].calls[:3] == [("set_protocol_type", "https"),
                                     ("set_accept_format", "json"), ("set_DomainName", "d")]
        del velmora.json
        assert velmora.GetDNSRecordId("www", PagedClient(page([])), "d") == \
            LOOKUP_FAIL + "name 'json' is not defined"


# ------------------------------------------------------ UpdateDomainRecord

class TestUpdateDomainRecord:
    def _install(self, velmora):
        made = []

        class Request(RecordingRequest):
            def __init__(self):
                super().__init__()
                made.append(self)

        velmora.UpdateDomainRecordRequest = Request
        return made

    def test_success_text_and_setter_order(self, velmora):
        made = self._install(velmora)
        client = PagedClient(b"ignored, never read")
        result = velmora.UpdateDomainRecord(client, "例子.cn", "1.2.3.4", "A", "www", None)
        assert result == "解析成功 -> 域名:例子.cn 主机:www 记录类型:A 记录值:1.2.3.4"
        assert made[0].calls == [("set_protocol_type", "https"), ("set_accept_format", "json"),
                                 ("set_Value", "1.2.3.4"), ("set_Type", "A"), ("set_RR", "www"),
                                 ("set_RecordId", None)]
        assert client.requests == made  # the domain never reaches the request

    def test_real_request_goes_over_https(self, velmora):
        client = PagedClient(b"{}")
        velmora.UpdateDomainRecord(client, "d", "v", "A", "www", "9")
        request = client.requests[0]
        assert request.get_protocol_type() == "https"
        assert request.get_query_params()["RecordId"] == "9"

    @pytest.mark.parametrize("domain,body,text", [
        ("d", ValueError("HTTP Status: 400 Error:DomainRecordDuplicate"),
         UPDATE_FAIL + "HTTP Status: 400 Error:DomainRecordDuplicate"),
        (5, b"{}", UPDATE_FAIL + 'can only concatenate str (not "int") to str'),
    ])
    def test_failures(self, velmora, domain, body, text):
        self._install(velmora)
        client = PagedClient(body)
        assert velmora.UpdateDomainRecord(client, domain, "v", "A", "www", "1") == text
        assert len(client.requests) == 1

    def test_addition_is_the_general_operator(self, velmora):
        self._install(velmora)

        class Tail:
            def __radd__(self, other):
                return other + "<tail>"

        result = velmora.UpdateDomainRecord(PagedClient(b""), "d", Tail(), "A", "www", "1")
        assert result == "解析成功 -> 域名:d 主机:www 记录类型:A 记录值:<tail>"


# ------------------------------------------------------------------ Tarvex

class TestTarvex:
    ARGS = ("id", "secret", "cn-hangzhou", "example.com", "www", "AAAA", "::1")

    def _steps(self, velmora, client="CLIENT", record_id="RID", result="DONE"):
        calls = []

        def step(name, value):
            def function(*args):
                calls.append((name, args))
                if isinstance(value, BaseException):
                    raise value
                return value
            return function

        velmora.AliAccessKey = step("key", client)
        velmora.GetDNSRecordId = step("lookup", record_id)
        velmora.UpdateDomainRecord = step("update", result)
        return calls

    def test_chains_the_three_steps(self, velmora):
        calls = self._steps(velmora)
        assert velmora.Tarvex(*self.ARGS) == "DONE"
        assert calls == [
            ("key", ("id", "secret", "cn-hangzhou")),
            ("lookup", ("www", "CLIENT", "example.com", "AAAA")),
            ("update", ("CLIENT", "example.com", "::1", "AAAA", "www", "RID")),
        ]

    @pytest.mark.parametrize("client,record_id,steps", [
        (KEY_FAIL + "x", "RID", ["key"]),
        ("CLIENT", LOOKUP_FAIL + "y", ["key", "lookup"]),
        ("CLIENT", None, ["key", "lookup", "update"]),
        ("", "", ["key", "lookup", "update"]),
    ])
    def test_stops_at_the_first_failure(self, velmora, client, record_id, steps):
        calls = self._steps(velmora, client=client, record_id=record_id)
        result = velmora.Tarvex(*self.ARGS)
        assert [c[0] for c in calls] == steps
        expected = {"key": client, "lookup": record_id, "update": "DONE"}[steps[-1]]
        assert result is expected

    def test_failure_marker_seen_through_text_form(self, velmora):
        class Odd:
            def __str__(self):
                return "\u00d7 odd"

        odd = Odd()
        self._steps(velmora, record_id=odd)
        assert velmora.Tarvex(*self.ARGS) is odd

    @pytest.mark.parametrize("missing,line", [("AliAccessKey", 46), ("GetDNSRecordId", 50),
                                              ("UpdateDomainRecord", 54)])
    def test_missing_sibling_raises_name_error(self, velmora, missing, line):
        self._steps(velmora)
        delattr(velmora, missing)
        with pytest.raises(NameError, match=f"^name '{missing}' is not defined$") as caught:
            velmora.Tarvex(*self.ARGS)
        entries = [(f.name, f.lineno) for f in traceback.extract_tb(caught.value.__traceback__)
                   if f.filename == "velmora.py"]
        assert entries == [("velmora.Tarvex", line)]

    def test_base_exception_from_a_step_passes_through(self, velmora):
        calls = self._steps(velmora, record_id=KeyboardInterrupt())
        with pytest.raises(KeyboardInterrupt):
            velmora.Tarvex(*self.ARGS)
        assert [c[0] for c in calls] == ["key", "lookup"]

    def test_with_real_steps_and_substituted_sdk(self, velmora):
        class Client:
            def __init__(self, *args):
                self.args = args

            def do_action_with_exception(self, request):
                if request.get_action_name() == "DescribeDomainRecords":
                    return page([rec("www", "1", "A"), rec("www", "2", "AAAA")], 2)
                assert request.get_query_params()["RecordId"] == "2"
                return b"{}"

        velmora.AcsClient = Client
        assert velmora.Tarvex(*self.ARGS) == \
            "解析成功 -> 域名:example.com 主机:www 记录类型:AAAA 记录值:::1"

    def test_client_failure_from_real_step(self, velmora):
        def client(*args):
            raise ValueError("bad")

        velmora.AcsClient = client
        assert velmora.Tarvex(*self.ARGS) == KEY_FAIL + "bad"
