"""SettleRecords' failure texts: the cause in words first, then the detail on
one line and cut to 200 characters, never holding the key pair, a signature
or a signed URL, over every failure the DNS API mock (and the way to it) can
give."""

from __future__ import annotations

import os
import urllib.parse

import pytest
from conftest import DOMAIN, KEY_ID, KEY_SECRET, REGION

import dnsmock

KEY_FAIL = "\u00d7 验证 aliyun key 失败 -> "
LOOKUP_FAIL = "\u00d7 获取RecordId失败 -> "
UPDATE_FAIL = "\u00d7 解析失败 -> "
PREFIXES = (KEY_FAIL, LOOKUP_FAIL, UPDATE_FAIL)


def fault(action, code, message="refused", status=400, echo=None, times=1):
    return lambda mock: mock.fail_next(action, status, code, message, times=times, echo=echo)


def answer(action, kind):
    return lambda mock: mock.answer_next(action, kind)


def stopped(mock):
    mock.stop()


# A failure the mock (or the way to it) gives: how to bring it about, the
# records asked for, and the prefix and cause of the texts that report it.
CHANGE = [("www", "A", "203.0.113.7", None)]
KINDS = [
    pytest.param(None, {"key": "LTAI5tNotKnownHere"}, CHANGE, LOOKUP_FAIL, "AccessKey 被拒绝",
                 id="unknown-key"),
    pytest.param(None, {"secret": "not-the-secret"}, CHANGE, LOOKUP_FAIL, "AccessKey 被拒绝",
                 id="wrong-secret"),
    pytest.param(fault("DescribeDomainRecords", "SignatureDoesNotMatch",
                       "Specified signature is not matched with our calculation. "
                       "server string to sign is:", echo="string_to_sign"), {}, CHANGE,
                 LOOKUP_FAIL, "AccessKey 被拒绝", id="signature-refused-quoting-what-was-signed"),
    pytest.param(fault("DescribeDomainRecords", "InvalidAccessKeyId.Inactive",
                       "Specified access key is disabled.", echo="query"), {}, CHANGE,
                 LOOKUP_FAIL, "AccessKey 被拒绝", id="key-disabled-quoting-the-query"),
    pytest.param(None, {"domain": "other.example"}, CHANGE, LOOKUP_FAIL, "域名不在此账号中",
                 id="domain-of-another-account"),
    pytest.param(fault("UpdateDomainRecord", "Forbidden.RAM",
                       "User not authorized to operate on the specified resource.",
                       status=403, echo="query"), {}, CHANGE, UPDATE_FAIL,
                 "AccessKey 无权进行此操作", id="no-permission"),
    pytest.param(fault("UpdateDomainRecord", "Throttling.User", times=3), {}, CHANGE,
                 UPDATE_FAIL, "请求过于频繁, 服务限流", id="throttled"),
    pytest.param(None, {}, [("www", "A", "203.0.113.7", 1)], UPDATE_FAIL,
                 "TTL 低于账号允许的最小值", id="ttl-below-the-minimum"),
    pytest.param(None, {}, [("alias", "A", "203.0.113.7", None)], UPDATE_FAIL,
                 "主机记录已被 CNAME 等记录占用", id="held-by-a-cname"),
    pytest.param(None, {}, [("www", "A", "2001:db8::1", None)], UPDATE_FAIL, "服务返回错误",
                 id="value-of-another-type"),
    pytest.param(fault("DescribeDomainRecords", "InvalidTimeStamp.Expired",
                       "Specified time stamp or date value is expired.", echo="query"), {},
                 CHANGE, LOOKUP_FAIL, "本机时间不准确", id="clock-off"),
    pytest.param(fault("UpdateDomainRecord", "InternalError", "The request processing has "
                       "failed due to some unknown error.", status=500), {}, CHANGE,
                 UPDATE_FAIL, "服务暂时不可用", id="service-error-500"),
    pytest.param(fault("UpdateDomainRecord", "DomainRecordLocked",
                       "The domain record has been locked."), {}, CHANGE, UPDATE_FAIL,
                 "记录已被锁定", id="record-locked"),
    pytest.param(answer("DescribeDomainRecords", "endless"), {}, CHANGE, LOOKUP_FAIL,
                 "服务的应答过长", id="never-ending"),
    pytest.param(answer("DescribeDomainRecords", "huge"), {}, CHANGE, LOOKUP_FAIL,
                 "服务的应答过长", id="huge"),
    pytest.param(answer("UpdateDomainRecord", "cut"), {}, CHANGE, UPDATE_FAIL,
                 "服务的应答不完整", id="cut-short"),
    pytest.param(answer("UpdateDomainRecord", "plain"), {}, CHANGE, UPDATE_FAIL,
                 "无法理解服务的应答", id="plain-text"),
    pytest.param(stopped, {}, CHANGE, LOOKUP_FAIL, "无法连接到服务", id="nothing-listening"),
    pytest.param("untrusted-ca", {}, CHANGE, LOOKUP_FAIL, "与服务的加密连接失败",
                 id="untrusted-certificate"),
    pytest.param("unknown-name", {}, CHANGE, LOOKUP_FAIL, "无法解析服务的域名",
                 id="name-not-resolved"),
]


def signatures(mock):
    """Every signature the mock received, as sent and percent-encoded."""
    sent = [c.params["Signature"] for c in mock.calls if c.params.get("Signature")]
    return sent + [urllib.parse.quote(s, safe="") for s in sent]


def assert_clean(text, mock):
    for secret in [KEY_ID, KEY_SECRET, dnsmock.percent_encode(KEY_SECRET),
                   *signatures(mock)]:
        assert secret not in text, (secret, text)
    for mark in ("AccessKeyId=", "AccessKeyId%3D", "Signature=", "Signature%3D",
                 "SignatureNonce=", "https://"):
        assert mark not in text, (mark, text)


class TestEveryFailureKind:
    @pytest.mark.parametrize("bring_about,kwargs,records,prefix,cause", KINDS)
    def test_cause_first_and_nothing_secret(self, velmora, sdk_at_mock, tls_dir, bring_about,
                                            kwargs, records, prefix, cause):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        mock.add_record(DOMAIN, "alias", "CNAME", "target.example.net")
        if bring_about == "untrusted-ca":
            os.environ["ALIBABA_CLOUD_CA_BUNDLE"] = os.path.join(tls_dir, "other-ca.pem")
        elif bring_about == "unknown-name":
            from dnsmock.sdkconfig import configure_sdk

            configure_sdk("alidns.name.invalid", os.path.join(tls_dir, "ca.pem"), (REGION,))
        elif bring_about is not None:
            bring_about(mock)
        results = velmora.SettleRecords(kwargs.get("key", KEY_ID),
                                        kwargs.get("secret", KEY_SECRET), REGION,
                                        kwargs.get("domain", DOMAIN), records)
        for text in results:
            assert text.startswith(prefix + cause), text
            detail = text[len(prefix + cause):]
            assert detail == "" or (detail.startswith(": ") and len(detail) <= 2 + 200), text
            assert "\n" not in text and "\r" not in text
            assert_clean(text, mock)


class ServiceError(Exception):
    """Shaped as the SDK's ServerException: an error code and an HTTP status."""

    def __init__(self, code, text, status=400):
        super().__init__(text)
        self.code, self.status = code, status

    def get_error_code(self):
        return self.code

    def get_http_status(self):
        return self.status


class ClientError(Exception):
    """Shaped as the SDK's ClientException: an error code, no HTTP status, and
    the code before the message in its text."""

    def __init__(self, code, text):
        super().__init__(text)
        self.code = code

    def __str__(self):
        return f"{self.code} {self.args[0]}"

    def get_error_code(self):
        return self.code


SIGNED_URL = ("/?DomainName=example.com&PageNumber=1&PageSize=500&Version=2015-01-09"
              "&Action=DescribeDomainRecords&Format=JSON&Timestamp=2026-12-17T08%3A35%3A50Z"
              "&SignatureMethod=HMAC-SHA1&SignatureNonce=bb11&AccessKeyId=LTAI5tAKeyOfTwentyCh"
              "&Signature=04VBOWsRp%2BPQJ5wFbjd748K6LOM%3D")


class TestTheText:
    """The texts built from errors of the SDK's shapes (with a substitute client)."""

    @pytest.mark.parametrize("error,text", [
        pytest.param(ClientError("SDK.HttpError", "HTTPSConnectionPool(host='h', port=443): "
                                 "Max retries exceeded with url: " + SIGNED_URL + " (Caused by "
                                 "NewConnectionError('[Errno 111] Connection refused'))"),
                     "无法连接到服务: SDK.HttpError HTTPSConnectionPool(host='h', port=443): Max "
                     "retries exceeded with url: … (Caused by NewConnectionError('[Errno 111] "
                     "Connection refused'))", id="signed-url-dropped"),
        pytest.param(ServiceError("SignatureDoesNotMatch", "HTTP Status: 400 Error:Signature"
                                  "DoesNotMatch Specified signature is not matched with our "
                                  "calculation. server string to sign is:GET&%2F&AccessKeyId%3D"
                                  "LTAI5tAKeyOfTwentyCh%26Action%3DDescribeDomainRecords "
                                  "RequestID: R1"),
                     "AccessKey 被拒绝: HTTP Status: 400 Error:SignatureDoesNotMatch Specified "
                     "signature is not matched with our calculation. server string to sign is:… "
                     "RequestID: R1", id="string-to-sign-dropped"),
        pytest.param(ServiceError("Forbidden", "key LTAI5tAKeyOfTwentyCh, secret "
                                  "s3cr3t/with+chars=, encoded s3cr3t%2Fwith%2Bchars%3D, "
                                  "AccessKeyId=LTAI5tAKeyOfTwentyCh;"),
                     "AccessKey 无权进行此操作: key ***, secret ***, encoded ***, AccessKeyId=***",
                     id="the-key-pair-wherever-it-stands"),
        pytest.param(ServiceError("UnheardOf", "line one\r\nline\ttwo   and  three", 404),
                     "服务返回错误: line one line two and three", id="one-line"),
        pytest.param(ServiceError("UnheardOf", "x" * 300), "服务返回错误: " + "x" * 199 + "…",
                     id="cut-to-200"),
        pytest.param(ServiceError("UnheardOf", "é" * 200), "服务返回错误: " + "é" * 200,
                     id="200-characters-kept"),
        pytest.param(ClientError("SDK.InvalidParameter", "The parameter region_id not match"),
                     "参数无效: SDK.InvalidParameter The parameter region_id not match",
                     id="sdk-parameter"),
        pytest.param(ServiceError("QuotaExceeded.TTL", ""), "TTL 低于账号允许的最小值",
                     id="no-detail"),
    ])
    def test_texts(self, velmora, error, text):
        class Client:
            def __init__(self, *args):
                pass

            def do_action_with_exception(self, request):
                raise error

        velmora.AcsClient = Client
        assert velmora.SettleRecords("LTAI5tAKeyOfTwentyCh", "s3cr3t/with+chars=", REGION, DOMAIN,
                                     [("www", "A", "203.0.113.7", None)]) == [LOOKUP_FAIL + text]
