"""SettleRecords with the real SDK against the local DNS API mock: one listing
of the domain, then each record held, added or updated."""

from __future__ import annotations

import time
import traceback

import pytest
from conftest import DOMAIN, KEY_ID, KEY_SECRET, OTHER_KEY_ID, REGION

KEY_FAIL = "\u00d7 验证 aliyun key 失败 -> "
LOOKUP_FAIL = "\u00d7 获取RecordId失败 -> "
UPDATE_FAIL = "\u00d7 解析失败 -> "

THROTTLED = "请求过于频繁, 服务限流"
CNAME_CONFLICT = "主机记录已被 CNAME 等记录占用"
TTL_TOO_SMALL = "TTL 低于账号允许的最小值"
KEY_REFUSED = "AccessKey 被拒绝"
NOT_IN_ACCOUNT = "域名不在此账号中"
TOO_MANY_RECORDS = "域名的记录过多"


def settle(velmora, records, check=False, key=KEY_ID, secret=KEY_SECRET, domain=DOMAIN):
    return velmora.SettleRecords(key, secret, REGION, domain, records, check)


def success(rr, type_, value, domain=DOMAIN):
    return f"解析成功 -> 域名:{domain} 主机:{rr} 记录类型:{type_} 记录值:{value}"


def actions(mock):
    return [(c.action, c.code) for c in mock.calls]


def view(mock, domain=DOMAIN):
    return sorted((r["RR"], r["Type"], r["Value"], r["TTL"]) for r in mock.records(domain))


def seed(mock, records, domain=DOMAIN):
    for rr, type_, value, ttl in records:
        mock.add_record(domain, rr, type_, value, ttl=ttl)


# The domain's records before the call, the records asked for, whether the
# call checks, what each record answers ("held": None when checking, the
# success text otherwise; "set": the success text; (prefix, cause): a failure
# text), the calls after the listing, and the domain's records afterwards.
DESCRIBE = ("DescribeDomainRecords", None)
UPDATE = ("UpdateDomainRecord", None)
ADD = ("AddDomainRecord", None)
STATES = [
    pytest.param([], [("@", "A", "203.0.113.7", None), ("www", "A", "203.0.113.7", None),
                      ("www", "AAAA", "2001:db8::7", None)], False, ["set", "set", "set"],
                 [ADD, ADD, ADD],
                 [("@", "A", "203.0.113.7", 600), ("www", "A", "203.0.113.7", 600),
                  ("www", "AAAA", "2001:db8::7", 600)], id="all-missing"),
    pytest.param([("www", "A", "203.0.113.7", 600)], [("www", "A", "203.0.113.7", None)], False,
                 ["held"], [], [("www", "A", "203.0.113.7", 600)], id="held"),
    pytest.param([("www", "A", "203.0.113.7", 600)], [("www", "A", "203.0.113.7", None)], True,
                 ["held"], [], [("www", "A", "203.0.113.7", 600)], id="held-checked"),
    pytest.param([("www", "A", "198.51.100.1", 600)], [("www", "A", "203.0.113.7", None)], True,
                 ["set"], [UPDATE], [("www", "A", "203.0.113.7", 600)],
                 id="changed-elsewhere-checked"),
    pytest.param([("www", "CNAME", "t.example.net", 600), ("mail", "A", "198.51.100.1", 600)],
                 [("www", "A", "203.0.113.7", None), ("mail", "A", "203.0.113.7", None)], False,
                 [(UPDATE_FAIL, CNAME_CONFLICT), "set"],
                 [("AddDomainRecord", "DomainRecordConflict"), UPDATE],
                 [("mail", "A", "203.0.113.7", 600), ("www", "CNAME", "t.example.net", 600)],
                 id="held-by-a-cname-and-the-next-one-set"),
    pytest.param([("www", "A", "203.0.113.7", 600)], [("www", "A", "203.0.113.7", 1200)], True,
                 ["set"], [UPDATE], [("www", "A", "203.0.113.7", 1200)], id="ttl-change"),
    pytest.param([("www", "A", "203.0.113.7", 1200)], [("www", "A", "203.0.113.7", 1200)], True,
                 ["held"], [], [("www", "A", "203.0.113.7", 1200)], id="ttl-held"),
    pytest.param([("www", "A", "203.0.113.7", 1200)], [("www", "A", "203.0.113.7", None)], True,
                 ["held"], [], [("www", "A", "203.0.113.7", 1200)],
                 id="no-ttl-asked-leaves-the-ttl"),
    pytest.param([("www", "A", "198.51.100.1", 900)], [("www", "A", "203.0.113.7", None)], False,
                 ["set"], [UPDATE], [("www", "A", "203.0.113.7", 900)],
                 id="update-without-ttl-keeps-it"),
    pytest.param([], [("new", "AAAA", "2001:db8::9", 3600)], False, ["set"], [ADD],
                 [("new", "AAAA", "2001:db8::9", 3600)], id="added-with-its-ttl"),
    pytest.param([("www", "A", "203.0.113.7", 600)], [("www", "A", "203.0.113.7", 60)], False,
                 [(UPDATE_FAIL, TTL_TOO_SMALL)], [("UpdateDomainRecord", "QuotaExceeded.TTL")],
                 [("www", "A", "203.0.113.7", 600)], id="ttl-below-the-minimum"),
    pytest.param([("www", "A", "203.0.113.7", 600), ("mail", "A", "198.51.100.1", 600)],
                 [("WWW", "a", "203.0.113.7", None), ("Mail", "A", "203.0.113.7", None)], False,
                 ["held", "set"], [UPDATE],
                 [("mail", "A", "203.0.113.7", 600), ("www", "A", "203.0.113.7", 600)],
                 id="mixed-case-names"),
    pytest.param([("www", "AAAA", "2001:db8::7", 600)], [("www", "AAAA", "2001:DB8:0::7", None)],
                 True, ["held"], [], [("www", "AAAA", "2001:db8::7", 600)],
                 id="address-written-otherwise"),
    pytest.param([("www", "AAAA", "2001:db8::7", 600)], [("www", "A", "203.0.113.7", None)],
                 False, ["set"], [ADD],
                 [("www", "A", "203.0.113.7", 600), ("www", "AAAA", "2001:db8::7", 600)],
                 id="other-type-of-the-same-host"),
]


class TestRecordStates:
    @pytest.mark.parametrize("before,records,check,answers,requests,after", STATES)
    def test_states(self, velmora, sdk_at_mock, before, records, check, answers, requests,
                    after):
        mock = sdk_at_mock
        seed(mock, before)
        results = settle(velmora, records, check=check)
        assert len(results) == len(records)
        for (rr, type_, value, _), answer, result in zip(records, answers, results):
            if answer == "held" and check:
                assert result is None
            elif answer in ("held", "set"):
                assert result == success(rr, type_.upper(), value)
            else:
                prefix, cause = answer
                assert result.startswith(prefix + cause + ": "), result
        assert actions(mock) == [DESCRIBE] + requests
        assert view(mock) == after

    def test_requests_carry_the_record(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        record_id = mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        settle(velmora, [("WWW", "a", "203.0.113.7", 1200), ("home", "aaaa", "2001:db8::1", None)])
        update, add = [c.params for c in mock.calls[1:]]
        assert (update["RecordId"], update["RR"], update["Type"], update["Value"],
                update["TTL"]) == (record_id, "WWW", "A", "203.0.113.7", "1200")
        assert "DomainName" not in update
        assert (add["DomainName"], add["RR"], add["Type"], add["Value"]) == \
            (DOMAIN, "home", "AAAA", "2001:db8::1")
        assert "TTL" not in add and "Line" not in add

    def test_min_ttl_of_the_account(self, velmora, sdk_at_mock):
        sdk_at_mock.set_min_ttl(60)
        assert settle(velmora, [("www", "A", "203.0.113.7", 60)]) == \
            [success("www", "A", "203.0.113.7")]
        assert view(sdk_at_mock) == [("www", "A", "203.0.113.7", 60)]

    def test_empty_records_make_no_call(self, velmora, sdk_at_mock):
        assert settle(velmora, []) == []
        assert sdk_at_mock.calls == []


class TestListing:
    def test_one_listing_per_page_read_only_as_far_as_needed(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        for i in range(1200):
            mock.add_record(DOMAIN, f"host{i}", "A", "192.0.2.1")
        # host1100 stands on the third page of 500.
        results = settle(velmora, [("host3", "A", "192.0.2.1", None),
                                   ("host1100", "A", "192.0.2.9", None)], check=True)
        assert results == [None, success("host1100", "A", "192.0.2.9")]
        assert mock.listings() == {(DOMAIN, 1): 1, (DOMAIN, 2): 1, (DOMAIN, 3): 1}
        # All found on the first page: the others are not read.
        settle(velmora, [("host3", "A", "192.0.2.1", None)], check=True)
        assert mock.listings() == {(DOMAIN, 1): 2, (DOMAIN, 2): 1, (DOMAIN, 3): 1}
        # A record the domain lacks: every page is read once, then it is added.
        settle(velmora, [("absent", "A", "192.0.2.5", None)])
        assert mock.listings() == {(DOMAIN, 1): 3, (DOMAIN, 2): 2, (DOMAIN, 3): 2}

    def test_listing_stops_at_its_page_limit(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.served_page_size = 1  # one record a page: 150 pages
        for i in range(150):
            mock.add_record(DOMAIN, f"host{i}", "A", "192.0.2.1")
        results = settle(velmora, [("host1", "A", "192.0.2.2", None),
                                   ("host120", "A", "192.0.2.2", None)])
        assert results[0] == success("host1", "A", "192.0.2.2")
        assert results[1] == LOOKUP_FAIL + TOO_MANY_RECORDS + \
            ": no match among the first 100 records (100 pages)"
        assert len(mock.listings()) == 100
        assert [c.action for c in mock.calls].count("AddDomainRecord") == 0

    @pytest.mark.parametrize("kwargs,code,cause", [
        pytest.param({"secret": "wrong-secret"}, "SignatureDoesNotMatch", KEY_REFUSED,
                     id="wrong-secret"),
        pytest.param({"key": "LTAI5tUnknownKey"}, "InvalidAccessKeyId.NotFound", KEY_REFUSED,
                     id="unknown-key"),
        pytest.param({"domain": "other.example"}, "InvalidDomainName.NoExist", NOT_IN_ACCOUNT,
                     id="domain-of-another-account"),
    ])
    def test_a_failed_listing_gives_every_record_its_text(self, velmora, sdk_at_mock, kwargs,
                                                          code, cause):
        mock = sdk_at_mock
        results = settle(velmora, [("www", "A", "203.0.113.7", None),
                                   ("mail", "A", "203.0.113.7", None)], **kwargs)
        assert results[0] == results[1]
        assert results[0].startswith(LOOKUP_FAIL + cause + ": "), results[0]
        assert actions(mock) == [("DescribeDomainRecords", code)]

    def test_a_failed_credential_check_gives_every_record_its_text(self, velmora, sdk_at_mock):
        def client(*args):
            raise ValueError("no client today")

        velmora.AcsClient = client
        assert settle(velmora, [("www", "A", "203.0.113.7", None)] * 2) == \
            [KEY_FAIL + "无法创建 API 客户端: no client today"] * 2
        assert sdk_at_mock.calls == []


class TestThrottling:
    def test_throttled_then_set(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.fail_next("DescribeDomainRecords", 400, "Throttling", "Request was denied.")
        mock.fail_next("UpdateDomainRecord", 400, "Throttling.User", "Request was denied.",
                       times=2)
        assert settle(velmora, [("www", "A", "203.0.113.7", None)]) == \
            [success("www", "A", "203.0.113.7")]
        assert actions(mock) == [("DescribeDomainRecords", "Throttling"), DESCRIBE,
                                 ("UpdateDomainRecord", "Throttling.User"),
                                 ("UpdateDomainRecord", "Throttling.User"), UPDATE]

    def test_throttled_past_its_tries_is_reported(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.fail_next("UpdateDomainRecord", 400, "Throttling.Api", "Request was denied.",
                       times=3)
        (result,) = settle(velmora, [("www", "A", "203.0.113.7", None)])
        assert result.startswith(UPDATE_FAIL + THROTTLED + ": HTTP Status: 400 "
                                 "Error:Throttling.Api Request was denied."), result
        assert [c.action for c in mock.calls].count("UpdateDomainRecord") == 3
        assert mock.records(DOMAIN)[0]["Value"] == "198.51.100.1"

    def test_pauses_of_one_call_stay_within_the_budget(self, velmora, sdk_at_mock):
        """Three tries a record (pauses of 1 s and 2 s), 10 s of pauses a call."""
        mock = sdk_at_mock
        records = [(f"host{i}", "A", "203.0.113.7", None) for i in range(6)]
        mock.fail_next("AddDomainRecord", 400, "Throttling.User", "Request was denied.",
                       times=100)
        started = time.monotonic()
        results = settle(velmora, records)
        elapsed = time.monotonic() - started
        assert all(r.startswith(UPDATE_FAIL + THROTTLED + ": ") for r in results), results
        adds = [c.params["RR"] for c in mock.calls if c.action == "AddDomainRecord"]
        assert [adds.count(f"host{i}") for i in range(6)] == [3, 3, 3, 2, 1, 1]
        assert 10 <= elapsed < 20


class TestArguments:
    @pytest.mark.parametrize("records", [
        pytest.param(5, id="not-a-sequence"),
        pytest.param(None, id="none"),
        pytest.param("www", id="a-text"),
        pytest.param([["www", "A", "203.0.113.7", None]], id="a-list-not-a-tuple"),
        pytest.param([("www", "A", "203.0.113.7")], id="three-items"),
        pytest.param([("www", "A", "203.0.113.7", None, 1)], id="five-items"),
        pytest.param([("www", "A", "203.0.113.7", "600")], id="ttl-as-text"),
        pytest.param([("www", "A", "203.0.113.7", True)], id="ttl-a-bool"),
        pytest.param([("www", "A", "203.0.113.7", 600.0)], id="ttl-a-float"),
        pytest.param([(5, "A", "203.0.113.7", None)], id="host-a-number"),
        pytest.param([("www", "A", b"203.0.113.7", None)], id="value-bytes"),
        pytest.param([("www", "A", "203.0.113.7", None), ("www", 1, "x", None)],
                     id="a-later-item-wrong"),
    ])
    def test_wrong_shapes_raise_type_error_and_send_nothing(self, velmora, sdk_at_mock, records):
        with pytest.raises(TypeError) as caught:
            settle(velmora, records)
        assert sdk_at_mock.calls == []
        entries = [(f.name, f.lineno) for f in traceback.extract_tb(caught.value.__traceback__)
                   if f.filename == "velmora.py"]
        assert entries == [("velmora.SettleRecords", 97)]

    def test_an_empty_text_fails_its_record_only(self, velmora, sdk_at_mock):
        """The program passes an empty text as None."""
        results = settle(velmora, [(None, "A", "203.0.113.7", None),
                                   ("www", None, "203.0.113.7", None),
                                   ("www", "A", "203.0.113.7", None)])
        assert results[:2] == [UPDATE_FAIL + "参数无效: a record needs a host record, a type "
                               "and a value"] * 2
        assert results[2] == success("www", "A", "203.0.113.7")
        assert [c.action for c in sdk_at_mock.calls] == ["DescribeDomainRecords",
                                                         "AddDomainRecord"]

    def test_keywords_and_check_by_truth(self, velmora, sdk_at_mock):
        sdk_at_mock.add_record(DOMAIN, "www", "A", "203.0.113.7")
        records = [("www", "A", "203.0.113.7", None)]
        assert velmora.SettleRecords(Records=records, Domain=DOMAIN, region_id=REGION,
                                     A_Secret=KEY_SECRET, A_ID=KEY_ID, Check=1) == [None]
        assert velmora.SettleRecords(KEY_ID, KEY_SECRET, REGION, DOMAIN, tuple(records)) == \
            [success("www", "A", "203.0.113.7")]


class TestWithSubstitutes:
    """What comes from the module's namespace at the moment of the call."""

    def test_a_request_class_missing_fails_its_records_only(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        del velmora.AddDomainRecordRequest
        results = settle(velmora, [("new", "A", "203.0.113.7", None),
                                   ("www", "A", "203.0.113.7", None)])
        assert results == [UPDATE_FAIL + "调用失败: name 'AddDomainRecordRequest' is not defined",
                           success("www", "A", "203.0.113.7")]

    def test_exceptions_outside_exception_pass_through(self, velmora):
        class Client:
            def __init__(self, *args):
                pass

            def do_action_with_exception(self, request):
                raise KeyboardInterrupt()

        velmora.AcsClient = Client
        with pytest.raises(KeyboardInterrupt) as caught:
            velmora.SettleRecords("id", "secret", REGION, DOMAIN,
                                  [("www", "A", "203.0.113.7", None)])
        entries = [(f.name, f.lineno) for f in traceback.extract_tb(caught.value.__traceback__)
                   if f.filename == "velmora.py"]
        assert entries == [("velmora.SettleRecords", 101)]

    def test_the_client_is_kept_with_tarvex(self, velmora, sdk_at_mock):
        made = []
        real = velmora.AcsClient

        def client(*args):
            made.append(args)
            return real(*args)

        velmora.AcsClient = client
        sdk_at_mock.add_record(DOMAIN, "www", "A", "203.0.113.7")
        settle(velmora, [("www", "A", "203.0.113.7", None)])
        velmora.Tarvex(KEY_ID, KEY_SECRET, REGION, DOMAIN, "www", "A", "203.0.113.7")
        settle(velmora, [("www", "A", "203.0.113.7", None)])
        settle(velmora, [("www", "A", "203.0.113.7", None)], key=OTHER_KEY_ID,
               secret="other-secret", domain="other.example")
        assert made == [(KEY_ID, KEY_SECRET, REGION), (OTHER_KEY_ID, "other-secret", REGION)]
