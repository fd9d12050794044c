"""The four functions through substitutes placed in the module's namespace."""

from __future__ import annotations

import gc
import json
import sys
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


def install_recording_request(velmora, name: str) -> list:
    """Binds a recording request class as `name` in the module; the list
    collects every request the module makes of it."""
    made = []

    class Request(RecordingRequest):
        def __init__(self):
            super().__init__()
            made.append(self)

    setattr(velmora, name, Request)
    return made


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


def server_error(code):
    from aliyunsdkcore.acs_exception.exceptions import ServerException

    return ServerException(code, "refused", 400, "r1")


def rec(rr, record_id, type_="A"):
    return {"RR": rr, "RecordId": record_id, "Type": type_, "Value": "1.1.1.1"}


def record_id_answer(record_id="1"):
    """What the service answers to an update or an addition that it made."""
    return json.dumps({"RequestId": "r1", "RecordId": record_id}).encode("utf-8")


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

    def test_a_client_the_sdk_refused_to_make_ends_quietly(self, velmora):
        # Keys that did not decrypt arrive as None: the SDK's constructor
        # raises before it sets up its session, and its destructor must not
        # print a traceback on standard error at every pass.
        unraisable = []
        hook = sys.unraisablehook
        sys.unraisablehook = unraisable.append
        try:
            text = velmora.AliAccessKey(None, None, "cn-hangzhou")
            gc.collect()
        finally:
            sys.unraisablehook = hook
        assert text.startswith(KEY_FAIL)
        assert [u.exc_value for u in unraisable] == []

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
    @pytest.mark.parametrize("records,rr,expected", [
        pytest.param([], "www", None, id="empty-list"),
        pytest.param([rec("www", "1", "AAAA"), rec("www", "2")], "www", "1",
                     id="first-match-whatever-type"),
        pytest.param([rec("www", 42)], "www", 42, id="numeric-id-kept"),
        pytest.param([rec("WWW", "1")], "www", "1", id="ascii-case-ignored"),
        pytest.param([rec("www", "1")], "Www", "1", id="ascii-case-ignored-in-setRR"),
        pytest.param([rec("www ", "2")], "www", None, id="no-trim"),
        pytest.param([rec("\u00c4b", "2")], "\u00e4b", None, id="non-ascii-case-kept"),
        pytest.param([rec("x", "1"), rec(5, "2")], 5, "2", id="non-text-by-equality"),
        pytest.param([{"RR": "a"}, rec("www", "2")], "www", "2", id="other-keys-ignored"),
    ])
    def test_selection(self, velmora, records, rr, expected):
        client = PagedClient(page(records))
        assert velmora.GetDNSRecordId(rr, client, "example.com") == expected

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

    def test_a_fourth_argument_is_refused(self, velmora):
        with pytest.raises(TypeError):
            velmora.GetDNSRecordId("www", PagedClient(page([])), "example.com", "A")

    def test_failure_on_a_later_page(self, velmora):
        client = PagedClient(page([rec("a", "1")] * 500, 501), ValueError("page two"))
        assert velmora.GetDNSRecordId("www", client, "d") == LOOKUP_FAIL + "page two"

    def test_names_are_looked_up_at_call_time(self, velmora):
        seen = install_recording_request(velmora, "DescribeDomainRecordsRequest")
        client = PagedClient(page([rec("www", "1")]))
        assert velmora.GetDNSRecordId("www", client, "d") == "1"
        assert seen[0].calls[:3] == [("set_protocol_type", "https"),
                                     ("set_accept_format", "json"), ("set_DomainName", "d")]
        del velmora.json
        assert velmora.GetDNSRecordId("www", PagedClient(page([])), "d") == \
            LOOKUP_FAIL + "name 'json' is not defined"


def page_of(records, total=None, size=None):
    document = {"DomainRecords": {"Record": records}}
    if total is not None:
        document["TotalCount"] = total
    if size is not None:
        document["PageSize"] = size
    return json.dumps(document).encode("utf-8")


FULL = [rec(f"h{i}", str(i)) for i in range(500)]
CAP_TEXT = LOOKUP_FAIL + "no match among the first 50000 records (100 pages)"


# Both lookups share the paging: (name, call) pairs of the two.
LOOKUPS = [
    pytest.param(lambda v, client: v.GetDNSRecordId("www", client, "d"), "x", id="GetDNSRecordId"),
    pytest.param(lambda v, client: v.FindDNSRecord("www", client, "d", "A"), ("x", "1.1.1.1"),
                 id="FindDNSRecord"),
]


class TestPaging:
    @pytest.mark.parametrize("lookup,found", LOOKUPS)
    @pytest.mark.parametrize("bodies,pages", [
        pytest.param([page_of(FULL, 1001), page_of(FULL, 1001), page_of([rec("www", "x")], 1001)],
                     [1, 2, 3], id="total-count-says-three-pages"),
        pytest.param([page_of([rec("www", "x")], 5000)], [1], id="match-on-first-page"),
        pytest.param([page_of(FULL[:100], 250, 100), page_of(FULL[:100], 250, 100),
                      page_of([rec("www", "x")], 250, 100)], [1, 2, 3],
                     id="pages-counted-by-the-answers-page-size"),
        pytest.param([page_of(FULL, 501, 0), page_of([rec("www", "x")], 501, 0)], [1, 2],
                     id="unusable-page-size-is-the-one-asked"),
        pytest.param([page_of([rec("www", "x")], "lots")], [1], id="text-total-record-found"),
        pytest.param([page_of([rec("www", "x")], 1.5)], [1], id="float-total-record-found"),
        pytest.param([page_of([rec("www", "x")], 10 ** 40)], [1], id="huge-total-record-found"),
    ])
    def test_found(self, velmora, lookup, found, bodies, pages):
        client = PagedClient(*bodies)
        assert lookup(velmora, client) == found
        assert [r.get_PageNumber() for r in client.requests] == pages

    @pytest.mark.parametrize("lookup,found", LOOKUPS)
    @pytest.mark.parametrize("bodies,requests", [
        pytest.param([page_of([rec("a", "1")], 1)], 1, id="one-page"),
        pytest.param([page_of([rec("a", "1")])], 1, id="no-total-count"),
        pytest.param([page_of(FULL, "1001")], 1, id="text-total-ends-paging"),
        pytest.param([page_of(FULL, None)], 1, id="null-total-ends-paging"),
        pytest.param([page_of(FULL, True)], 1, id="boolean-total-ends-paging"),
        pytest.param([page_of(FULL, -3)], 1, id="negative-total-ends-paging"),
        pytest.param([page_of(FULL, 600), page_of([], 600)], 2, id="empty-page-ends"),
        pytest.param([page_of(FULL, 501), page_of([rec("a", "1")], 10 ** 9)], 2,
                     id="growing-total-ignored"),
    ])
    def test_not_found(self, velmora, lookup, found, bodies, requests):
        client = PagedClient(*bodies)
        assert lookup(velmora, client) is None
        assert len(client.requests) == requests

    @pytest.mark.parametrize("lookup,found", LOOKUPS)
    @pytest.mark.parametrize("total", [10 ** 12, 10 ** 40])
    def test_at_most_a_hundred_pages(self, velmora, lookup, found, total):
        body = page_of(FULL, total)
        client = PagedClient(*[body] * 101)
        assert lookup(velmora, client) == CAP_TEXT
        assert [r.get_PageNumber() for r in client.requests] == list(range(1, 101))

    def test_a_hundred_full_pages_without_more_are_the_whole_list(self, velmora):
        body = page_of(FULL, 50000)
        client = PagedClient(*[body] * 100)
        assert velmora.GetDNSRecordId("www", client, "d") is None
        assert len(client.requests) == 100


# ----------------------------------------------------------- FindDNSRecord

class TestFindDNSRecord:
    @pytest.mark.parametrize("records,rr,type_,expected", [
        pytest.param([], "www", "A", None, id="empty-list"),
        pytest.param([rec("www", "1", "AAAA"), rec("www", "2")], "www", "A", ("2", "1.1.1.1"),
                     id="other-type-skipped"),
        pytest.param([rec("www", "1", "AAAA")], "www", "A", None, id="only-other-type"),
        pytest.param([rec("WWW", "1", "A")], "www", "a", ("1", "1.1.1.1"),
                     id="ascii-case-ignored"),
        pytest.param([rec("www", "1"), rec("www", "2")], "www", "A", ("1", "1.1.1.1"),
                     id="first-match-wins"),
        pytest.param([{"RR": "www", "Type": "A", "RecordId": 7}], "www", "A", (7, None),
                     id="no-value-held"),
        pytest.param([{"RR": "www", "RecordId": 7}], "www", "A", LOOKUP_FAIL + "'Type'",
                     id="missing-type"),
        pytest.param([{"RR": "www", "Type": "A", "RecordId": None}], "www", "A",
                     LOOKUP_FAIL + "the record has no RecordId", id="null-id"),
    ])
    def test_selection(self, velmora, records, rr, type_, expected):
        client = PagedClient(page(records))
        assert velmora.FindDNSRecord(rr, client, "example.com", type_) == expected


# ------------------------------------------------------ UpdateDomainRecord

class TestUpdateDomainRecord:
    def _install(self, velmora):
        return install_recording_request(velmora, "UpdateDomainRecordRequest")

    def test_success_text_and_setter_order(self, velmora):
        made = self._install(velmora)
        client = PagedClient(record_id_answer())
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
        ("d", server_error("Throttling.User"),
         UPDATE_FAIL + "HTTP Status: 400 Error:Throttling.User refused RequestID: r1"),
        # Only the service's own error code counts, not a text that looks like it.
        ("d", ValueError("HTTP Status: 400 Error:DomainRecordDuplicate"),
         UPDATE_FAIL + "HTTP Status: 400 Error:DomainRecordDuplicate"),
        (5, record_id_answer(), UPDATE_FAIL + 'can only concatenate str (not "int") to str'),
        # A call that returns counts only when its answer names the record.
        ("d", b"OK", UPDATE_FAIL + "the service's answer holds no record id: b'OK'"),
        ("d", b'{"RequestId": "r1"}',
         UPDATE_FAIL + """the service's answer holds no record id: b'{"RequestId": "r1"}'"""),
        ("d", b'{"RecordId": ""}',
         UPDATE_FAIL + """the service's answer holds no record id: b'{"RecordId": ""}'"""),
        ("d", b"\xff" * 100, UPDATE_FAIL + "the service's answer holds no record id: b'"
         + "\\xff" * 60 + "'"),
    ])
    def test_failures(self, velmora, domain, body, text):
        self._install(velmora)
        client = PagedClient(body)
        assert velmora.UpdateDomainRecord(client, domain, "v", "A", "www", "1") == text
        assert len(client.requests) == 1

    def test_duplicate_answer_counts_as_set(self, velmora):
        self._install(velmora)
        client = PagedClient(server_error("DomainRecordDuplicate"))
        assert velmora.UpdateDomainRecord(client, "d", "1.2.3.4", "A", "www", "1") == \
            "解析成功 -> 域名:d 主机:www 记录类型:A 记录值:1.2.3.4"

    def test_addition_is_the_general_operator(self, velmora):
        self._install(velmora)

        class Tail:
            def __radd__(self, other):
                return other + "<tail>"

        result = velmora.UpdateDomainRecord(PagedClient(record_id_answer()), "d", Tail(), "A",
                                            "www", "1")
        assert result == "解析成功 -> 域名:d 主机:www 记录类型:A 记录值:<tail>"


# --------------------------------------------------------- AddDomainRecord

class TestAddDomainRecord:
    def _install(self, velmora):
        return install_recording_request(velmora, "AddDomainRecordRequest")

    def test_success_text_and_setters(self, velmora):
        made = self._install(velmora)
        client = PagedClient(b'{"RecordId": "9"}')
        result = velmora.AddDomainRecord(client, "例子.cn", "1.2.3.4", "A", "www")
        assert result == "解析成功 -> 域名:例子.cn 主机:www 记录类型:A 记录值:1.2.3.4"
        # Domain, host record, type and value; TTL and line are the service's defaults.
        assert made[0].calls == [("set_protocol_type", "https"), ("set_accept_format", "json"),
                                 ("set_DomainName", "例子.cn"), ("set_RR", "www"),
                                 ("set_Type", "A"), ("set_Value", "1.2.3.4")]
        assert client.requests == made

    def test_real_request(self, velmora):
        client = PagedClient(b"{}")
        velmora.AddDomainRecord(client, "example.com", "::1", "AAAA", "home")
        request = client.requests[0]
        assert request.get_action_name() == "AddDomainRecord"
        assert request.get_protocol_type() == "https"
        assert request.get_query_params() == {"DomainName": "example.com", "RR": "home",
                                              "Type": "AAAA", "Value": "::1"}

    @pytest.mark.parametrize("body,text", [
        (server_error("DomainRecordConflict"),
         UPDATE_FAIL + "HTTP Status: 400 Error:DomainRecordConflict refused RequestID: r1"),
        (server_error("DomainRecordDuplicate"),
         "解析成功 -> 域名:d 主机:www 记录类型:A 记录值:v"),
        (RuntimeError("SDK.HttpError"), UPDATE_FAIL + "SDK.HttpError"),
    ])
    def test_service_answers(self, velmora, body, text):
        self._install(velmora)
        assert velmora.AddDomainRecord(PagedClient(body), "d", "v", "A", "www") == text


# ------------------------------------------------------------------ Tarvex

ENTRY_POINTS = ["Tarvex", "RepairDomainRecord"]
SUCCESS = "解析成功 -> 域名:example.com 主机:www 记录类型:AAAA 记录值:2001:db8::7"


class TestTarvex:
    ARGS = ("id", "secret", "cn-hangzhou", "example.com", "www", "AAAA", "2001:db8::7")

    def _steps(self, velmora, client="CLIENT", found=("RID", "2001:db8::1"), result="DONE"):
        calls = []

        def step(name, value):
            def function(*args):
                calls.append((name, args))
                if isinstance(value, BaseException):
                    raise value
                return value
            return function

        velmora.AliAccessKey = step("key", client)
        velmora.FindDNSRecord = step("lookup", found)
        velmora.UpdateDomainRecord = step("update", result)
        velmora.AddDomainRecord = step("add", result)
        # The three-parameter lookup keeps its own shape; the entry points do not use it.
        velmora.GetDNSRecordId = lambda setRR, client, DomainName: calls.append("old lookup")
        return calls

    @pytest.mark.parametrize("entry", ENTRY_POINTS)
    @pytest.mark.parametrize("found,type_,steps,expected", [
        pytest.param(("RID", "2001:db8::1"), "AAAA",
                     [("update", ("CLIENT", "example.com", "2001:db8::7", "AAAA", "www", "RID"))],
                     "DONE", id="holds-another-value-update"),
        pytest.param(None, "AAAA",
                     [("add", ("CLIENT", "example.com", "2001:db8::7", "AAAA", "www"))],
                     "DONE", id="missing-add"),
        pytest.param(("RID", "2001:db8::7"), "AAAA", [], "settled", id="holds-the-value"),
        pytest.param(("RID", "2001:DB8:0::7"), "AAAA", [], "settled",
                     id="holds-the-address-written-otherwise"),
        pytest.param(("RID", "2001:db8::1"), "aaaa",
                     [("update", ("CLIENT", "example.com", "2001:db8::7", "AAAA", "www", "RID"))],
                     "DONE", id="type-in-lower-case-sent-as-the-service-spells-it"),
    ])
    def test_chain(self, velmora, entry, found, type_, steps, expected):
        calls = self._steps(velmora, found=found)
        args = self.ARGS[:5] + (type_, self.ARGS[6])
        result = getattr(velmora, entry)(*args)
        assert calls == [("key", ("id", "secret", "cn-hangzhou")),
                         ("lookup", ("www", "CLIENT", "example.com", "AAAA"))] + steps
        if expected == "settled":
            assert result == (SUCCESS if entry == "Tarvex" else None)
        else:
            assert result == expected

    @pytest.mark.parametrize("client,found,steps", [
        (KEY_FAIL + "x", ("RID", "v"), ["key"]),
        ("CLIENT", LOOKUP_FAIL + "y", ["key", "lookup"]),
        ("", ("RID", "v"), ["key", "lookup", "update"]),
    ])
    def test_stops_at_the_first_failure(self, velmora, client, found, steps):
        calls = self._steps(velmora, client=client, found=found)
        result = velmora.Tarvex(*self.ARGS)
        assert [c[0] for c in calls] == steps
        expected = {"key": client, "lookup": found, "update": "DONE"}[steps[-1]]
        assert result is expected

    def test_failure_marker_seen_through_text_form(self, velmora):
        class Odd:
            def __str__(self):
                return "\u00d7 odd"

        odd = Odd()
        self._steps(velmora, found=odd)
        assert velmora.Tarvex(*self.ARGS) is odd

    @pytest.mark.parametrize("entry,offset", [("Tarvex", 0), ("RepairDomainRecord", 40)])
    @pytest.mark.parametrize("missing,found,line", [
        ("AliAccessKey", ("RID", "v"), 46), ("FindDNSRecord", ("RID", "v"), 50),
        ("AddDomainRecord", None, 53), ("UpdateDomainRecord", ("RID", "v"), 54)])
    def test_missing_sibling_raises_name_error(self, velmora, entry, offset, missing, found,
                                               line):
        self._steps(velmora, found=found)
        delattr(velmora, missing)
        with pytest.raises(NameError, match=f"^name '{missing}' is not defined$") as caught:
            getattr(velmora, entry)(*self.ARGS)
        entries = [(f.name, f.lineno) for f in traceback.extract_tb(caught.value.__traceback__)
                   if f.filename == "velmora.py"]
        assert entries == [(f"velmora.{entry}", line + offset)]

    def test_a_lookup_answer_of_another_shape_raises(self, velmora):
        self._steps(velmora, found="neither None nor a pair")
        with pytest.raises(TypeError):
            velmora.Tarvex(*self.ARGS)

    def test_base_exception_from_a_step_passes_through(self, velmora):
        calls = self._steps(velmora, found=KeyboardInterrupt())
        with pytest.raises(KeyboardInterrupt):
            velmora.Tarvex(*self.ARGS)
        assert [c[0] for c in calls] == ["key", "lookup"]

    def test_settled_text_of_a_non_text_value_is_the_update_failure(self, velmora):
        self._steps(velmora, found=("RID", 5))
        args = self.ARGS[:6] + (5,)
        assert velmora.Tarvex(*args) == UPDATE_FAIL + \
            'can only concatenate str (not "int") to str'

    def test_with_real_steps_and_substituted_sdk(self, velmora):
        class Client:
            def __init__(self, *args):
                self.args = args

            def do_action_with_exception(self, request):
                if request.get_action_name() == "DescribeDomainRecords":
                    return page([rec("www", "1", "A"), rec("www", "2", "AAAA")], 2)
                assert request.get_query_params()["RecordId"] == "2"
                return record_id_answer("2")

        velmora.AcsClient = Client
        assert velmora.Tarvex(*self.ARGS) == SUCCESS

    def test_client_failure_from_real_step(self, velmora):
        def client(*args):
            raise ValueError("bad")

        velmora.AcsClient = client
        assert velmora.Tarvex(*self.ARGS) == KEY_FAIL + "bad"


class TestClientReuse:
    """The entry points keep the client they made while what makes it stays the same."""

    ARGS = TestTarvex.ARGS

    def _sdk(self, velmora, answers=None):
        made = []

        class Client:
            def __init__(self, *args):
                made.append(args)

            def do_action_with_exception(self, request):
                if answers:
                    answer = answers.pop(0)
                    if isinstance(answer, BaseException):
                        raise answer
                    return answer
                if request.get_action_name() == "DescribeDomainRecords":
                    return page([rec("www", "1", "AAAA")], 1)
                return record_id_answer()

        velmora.AcsClient = Client
        return made, Client

    def test_same_arguments_reuse_the_client(self, velmora):
        made, _ = self._sdk(velmora)
        for entry in ("Tarvex", "RepairDomainRecord", "Tarvex"):
            getattr(velmora, entry)(*self.ARGS)
        assert made == [("id", "secret", "cn-hangzhou")]

    @pytest.mark.parametrize("change", [
        pytest.param(lambda v, args: (args, "id2", "secret", "cn-hangzhou"), id="key-id"),
        pytest.param(lambda v, args: (args, "id", "secret2", "cn-hangzhou"), id="secret"),
        pytest.param(lambda v, args: (args, "id", "secret", "cn-shanghai"), id="region"),
    ])
    def test_other_credentials_make_a_new_client(self, velmora, change):
        made, _ = self._sdk(velmora)
        velmora.Tarvex(*self.ARGS)
        _, key_id, secret, region = change(velmora, self.ARGS)
        velmora.Tarvex(key_id, secret, region, *self.ARGS[3:])
        assert made == [("id", "secret", "cn-hangzhou"), (key_id, secret, region)]

    def test_a_replaced_client_class_is_used_at_once(self, velmora):
        made, _ = self._sdk(velmora)
        velmora.Tarvex(*self.ARGS)
        other, _ = self._sdk(velmora)
        velmora.Tarvex(*self.ARGS)
        assert len(made) == 1 and len(other) == 1

    def test_a_failed_step_drops_the_client(self, velmora):
        made, _ = self._sdk(velmora, [RuntimeError("connection reset")])
        assert velmora.Tarvex(*self.ARGS) == LOOKUP_FAIL + "connection reset"
        velmora.Tarvex(*self.ARGS)
        assert len(made) == 2

    def test_a_client_kept_by_a_nested_call_gives_way(self, velmora):
        made, client_class = self._sdk(velmora)
        make = velmora.AliAccessKey

        def factory(*args):
            if args[0] == "id":
                velmora.Tarvex("nested", *self.ARGS[1:])
            return make(*args)

        velmora.AliAccessKey = factory
        velmora.Tarvex(*self.ARGS)
        velmora.Tarvex(*self.ARGS)
        gc.collect()
        assert [args[0] for args in made] == ["nested", "id"]
        assert sum(type(o) is client_class for o in gc.get_objects()) == 1

    def test_a_failure_text_is_not_kept(self, velmora):
        answers = [KEY_FAIL + "no", "CLIENT-OBJECT"]
        velmora.AliAccessKey = lambda *a: answers.pop(0)
        velmora.FindDNSRecord = lambda *a: None
        velmora.AddDomainRecord = lambda *a: "done"
        assert velmora.Tarvex(*self.ARGS) == KEY_FAIL + "no"
        assert velmora.Tarvex(*self.ARGS) == "done"
        assert velmora.Tarvex(*self.ARGS) == "done"  # kept now: no third answer needed


# ------------------------------------------------------------ statement lines

class Interrupting(RecordingRequest):
    """A request whose setter `at` raises KeyboardInterrupt, which no step catches."""

    at = None

    def __getattr__(self, name):
        if name == self.at:
            def interrupt(value):
                raise KeyboardInterrupt(name)
            return interrupt
        return super().__getattr__(name)


class InterruptingItem:
    """A record or document whose item `at` raises KeyboardInterrupt; "RR" is "www"."""

    def __init__(self, at):
        self.at = at

    def __getitem__(self, key):
        if key == self.at:
            raise KeyboardInterrupt(key)
        return {"RR": "www", "Type": "A"}.get(key, InterruptingItem(self.at))


def entries_in_velmora(caught):
    return [(f.name, f.lineno) for f in traceback.extract_tb(caught.value.__traceback__)
            if f.filename == "velmora.py"]


class TestStatementLines:
    """An exception outside Exception leaves a step with the line of the statement it
    came from: each step's statements, as they stand in velmora.py."""

    @pytest.mark.parametrize("step,request_class,args,lines", [
        ("UpdateDomainRecord", "UpdateDomainRecordRequest",
         ("example.com", "1.2.3.4", "A", "www", "RID"),
         {"set_protocol_type": 33, "set_accept_format": 34, "set_Value": 35, "set_Type": 36,
          "set_RR": 37, "set_RecordId": 38, "send": 39}),
        ("AddDomainRecord", "AddDomainRecordRequest", ("example.com", "1.2.3.4", "A", "www"),
         {"set_protocol_type": 73, "set_accept_format": 74, "set_DomainName": 75, "set_RR": 76,
          "set_Type": 77, "set_Value": 78, "send": 79}),
        ("GetDNSRecordId", "DescribeDomainRecordsRequest", ("www", "example.com"),
         {"set_protocol_type": 19, "set_accept_format": 20, "set_DomainName": 21, "send": 22}),
        ("FindDNSRecord", "DescribeDomainRecordsRequest", ("www", "example.com", "A"),
         {"set_protocol_type": 59, "set_accept_format": 60, "set_DomainName": 61, "send": 62}),
    ])
    def test_request_statements(self, velmora, step, request_class, args, lines):
        for statement, line in lines.items():
            request = type("Request", (Interrupting,), {"at": statement})
            setattr(velmora, request_class, request)
            client = PagedClient(KeyboardInterrupt("send"))
            if step in ("GetDNSRecordId", "FindDNSRecord"):
                call_args = (args[0], client) + args[1:]
            else:
                call_args = (client,) + args
            with pytest.raises(KeyboardInterrupt) as caught:
                getattr(velmora, step)(*call_args)
            assert entries_in_velmora(caught) == [(f"velmora.{step}", line)], statement

    @pytest.mark.parametrize("step,lines", [
        ("GetDNSRecordId", {"parse": 23, "DomainRecords": 24, "RR": 25, "RecordId": 26}),
        ("FindDNSRecord", {"parse": 63, "DomainRecords": 64, "RR": 65, "RecordId": 66}),
    ])
    def test_answer_statements(self, velmora, step, lines):
        for statement, line in lines.items():
            class Json:
                @staticmethod
                def loads(text):
                    if statement == "parse":
                        raise KeyboardInterrupt("parse")
                    return InterruptingItem(statement)

            velmora.json = Json
            client = PagedClient(b"{}")
            args = ("www", client, "example.com") + (("A",) if step == "FindDNSRecord" else ())
            with pytest.raises(KeyboardInterrupt) as caught:
                getattr(velmora, step)(*args)
            assert entries_in_velmora(caught) == [(f"velmora.{step}", line)], statement
