"""The module with the real SDK against the local DNS API mock over HTTPS."""

from __future__ import annotations

import json
import os
import ssl
import subprocess
import sys
import time
import urllib.parse
import urllib.request

import pytest
from conftest import DOMAIN, KEY_ID, KEY_SECRET, OTHER_KEY_ID, REGION

import dnsmock
from dnsmock import control
from support.lifetime import end_with_this_process

UPDATE_FAIL = "\u00d7 解析失败 -> "
LOOKUP_FAIL = "\u00d7 获取RecordId失败 -> "


def tarvex(velmora, rr="www", type_="A", value="203.0.113.7", key=KEY_ID, secret=KEY_SECRET,
           domain=DOMAIN):
    return velmora.Tarvex(key, secret, REGION, domain, rr, type_, value)


def api_calls(mock):
    return [(c.action, c.status, c.code) for c in mock.calls]


def success(rr="www", type_="A", value="203.0.113.7"):
    return f"解析成功 -> 域名:{DOMAIN} 主机:{rr} 记录类型:{type_} 记录值:{value}"


def record_view(mock):
    return sorted((r["RR"], r["Type"], r["Value"]) for r in mock.records(DOMAIN))


# Starting states of the domain: (records present, arguments of Tarvex, API calls that
# must reach the service, the change the domain sees, what Tarvex reports).
OTHERS = [("mail", "A", "192.0.2.25"), ("@", "MX", "mail.example.com")]
STATES = [
    pytest.param([("www", "A", "203.0.113.7")], {}, [("DescribeDomainRecords", None)],
                 {}, success(), id="holds-the-address"),
    pytest.param([("www", "A", "198.51.100.1")], {},
                 [("DescribeDomainRecords", None), ("UpdateDomainRecord", None)],
                 {("www", "A", "198.51.100.1"): ("www", "A", "203.0.113.7")}, success(),
                 id="holds-another"),
    pytest.param(OTHERS, {}, [("DescribeDomainRecords", None), ("AddDomainRecord", None)],
                 {None: ("www", "A", "203.0.113.7")}, success(),
                 id="missing-with-other-records-present"),
    pytest.param([("www", "AAAA", "2001:db8::1")], {},
                 [("DescribeDomainRecords", None), ("AddDomainRecord", None)],
                 {None: ("www", "A", "203.0.113.7")}, success(), id="only-an-aaaa-record"),
    pytest.param([("www", "A", "198.51.100.1")], {"type_": "a"},
                 [("DescribeDomainRecords", None), ("UpdateDomainRecord", None)],
                 {("www", "A", "198.51.100.1"): ("www", "A", "203.0.113.7")}, success(),
                 id="type-typed-in-lower-case"),
    pytest.param([("www", "A", "198.51.100.1")], {"rr": "WWW"},
                 [("DescribeDomainRecords", None), ("UpdateDomainRecord", None)],
                 {("www", "A", "198.51.100.1"): ("www", "A", "203.0.113.7")},
                 success(rr="WWW"), id="host-typed-in-upper-case"),
    pytest.param([("www", "CNAME", "target.example.net")], {},
                 [("DescribeDomainRecords", None), ("AddDomainRecord", "DomainRecordConflict")],
                 {}, UPDATE_FAIL + "HTTP Status: 400 Error:DomainRecordConflict ",
                 id="a-cname-in-the-way"),
    pytest.param([("www", "A", "198.51.100.1"), ("www", "A", "203.0.113.7")], {},
                 [("DescribeDomainRecords", None),
                  ("UpdateDomainRecord", "DomainRecordDuplicate")],
                 {}, success(), id="duplicate-answer-to-the-update"),
    pytest.param([("www", "AAAA", "2001:db8::7")], {"type_": "AAAA", "value": "2001:DB8:0::7"},
                 [("DescribeDomainRecords", None)], {},
                 success(type_="AAAA", value="2001:DB8:0::7"),
                 id="holds-the-address-written-otherwise"),
    pytest.param([("www", "A", "198.51.100.1")], {"value": "2001:db8::7"},
                 [("DescribeDomainRecords", None), ("UpdateDomainRecord", "InvalidParameter")],
                 {}, UPDATE_FAIL + "HTTP Status: 400 Error:InvalidParameter ",
                 id="an-ipv6-value-for-an-a-record"),
    pytest.param([], {"type_": "AAAA", "value": "203.0.113.7"},
                 [("DescribeDomainRecords", None), ("AddDomainRecord", "InvalidParameter")],
                 {}, UPDATE_FAIL + "HTTP Status: 400 Error:InvalidParameter ",
                 id="an-ipv4-value-for-a-new-aaaa-record"),
]


class TestTarvexAgainstTheService:
    @pytest.mark.parametrize("records,kwargs,calls,change,report", STATES)
    def test_starting_states(self, velmora, sdk_at_mock, records, kwargs, calls, change, report):
        mock = sdk_at_mock
        for rr, type_, value in records:
            mock.add_record(DOMAIN, rr, type_, value)
        before = record_view(mock)
        result = tarvex(velmora, **kwargs)
        if report.startswith("\u00d7"):
            assert result.startswith(report), result
        else:
            assert result == report
        assert [(c.action, c.code) for c in mock.calls] == calls
        assert all(c.params.get("RecordId") != "None" for c in mock.calls)
        expected = [r for r in before if r not in change]
        expected += [new for new in change.values()]
        assert record_view(mock) == sorted(expected)

    def test_update_and_add_carry_what_the_service_needs(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        a = mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        tarvex(velmora)
        tarvex(velmora, rr="new", type_="AAAA", value="2001:db8::9")
        update = next(c.params for c in mock.calls if c.action == "UpdateDomainRecord")
        assert (update["RecordId"], update["RR"], update["Type"], update["Value"]) == \
            (a, "www", "A", "203.0.113.7")
        assert "DomainName" not in update
        add = next(c.params for c in mock.calls if c.action == "AddDomainRecord")
        assert (add["DomainName"], add["RR"], add["Type"], add["Value"]) == \
            (DOMAIN, "new", "AAAA", "2001:db8::9")
        assert "TTL" not in add and "Line" not in add and "RecordId" not in add
        (added,) = [r for r in mock.records(DOMAIN) if r["RR"] == "new"]
        assert (added["TTL"], added["Line"]) == (600, "default")

    def test_repair_answers_none_for_a_record_that_holds_the_address(self, velmora,
                                                                     sdk_at_mock):
        mock = sdk_at_mock
        record = mock.add_record(DOMAIN, "www", "A", "203.0.113.7")
        args = (KEY_ID, KEY_SECRET, REGION, DOMAIN, "www", "A", "203.0.113.7")
        assert velmora.RepairDomainRecord(*args) is None
        mock.change_record(record, Value="192.0.2.66")
        assert velmora.RepairDomainRecord(*args) == success()
        assert [c.action for c in mock.calls] == ["DescribeDomainRecords",
                                                  "DescribeDomainRecords", "UpdateDomainRecord"]
        assert mock.records(DOMAIN)[0]["Value"] == "203.0.113.7"

    def test_finds_a_record_beyond_the_first_pages(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        for i in range(1100):
            mock.add_record(DOMAIN, f"host{i}", "A", "192.0.2.1")
        target = mock.add_record(DOMAIN, "www", "A", "192.0.2.2")
        assert tarvex(velmora).startswith("解析成功")
        describes = [c.params for c in mock.calls if c.action == "DescribeDomainRecords"]
        assert [(p["PageNumber"], p["PageSize"]) for p in describes] == \
            [("1", "500"), ("2", "500"), ("3", "500")]
        assert next(r for r in mock.records() if r["RecordId"] == target)["Value"] == \
            "203.0.113.7"

    def test_pages_of_another_size_than_asked(self, velmora, sdk_at_mock):
        mock = sdk_at_mock
        mock.served_page_size = 100
        for i in range(250):
            mock.add_record(DOMAIN, f"host{i}", "A", "192.0.2.1")
        mock.add_record(DOMAIN, "www", "A", "192.0.2.2")
        assert tarvex(velmora) == success()
        describes = [c.params["PageNumber"] for c in mock.calls
                     if c.action == "DescribeDomainRecords"]
        assert describes == ["1", "2", "3"]

    @pytest.mark.parametrize("kwargs,prefix,code,status,calls", [
        pytest.param({"secret": "wrong"}, LOOKUP_FAIL, "InvalidAccessKeySecret", 400,
                     [("DescribeDomainRecords", 400, "SignatureDoesNotMatch")], id="wrong-secret"),
        pytest.param({"key": "LTAI5tUnknown"}, LOOKUP_FAIL, "InvalidAccessKeyId.NotFound", 404,
                     [("DescribeDomainRecords", 404, "InvalidAccessKeyId.NotFound")],
                     id="unknown-key"),
        pytest.param({"domain": "other.example", "rr": "www"}, LOOKUP_FAIL,
                     "InvalidDomainName.NoExist", 400,
                     [("DescribeDomainRecords", 400, "InvalidDomainName.NoExist")],
                     id="someone-elses-domain"),
    ])
    def test_service_errors(self, velmora, sdk_at_mock, kwargs, prefix, code, status, calls):
        mock = sdk_at_mock
        mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        result = tarvex(velmora, **kwargs)
        assert result.startswith(prefix + f"HTTP Status: {status} Error:{code} "), result
        assert api_calls(mock) == calls
        assert mock.records(DOMAIN)[0]["Value"] == "198.51.100.1"

    def test_secret_never_appears_in_the_result(self, velmora, sdk_at_mock):
        result = tarvex(velmora, secret="Very$ecretValue")
        assert result.startswith(LOOKUP_FAIL) and "Very$ecretValue" not in result


class TestCertificateChecks:
    def test_peer_signed_by_an_untrusted_ca_is_refused(self, velmora, sdk_at_mock, tls_dir):
        os.environ["ALIBABA_CLOUD_CA_BUNDLE"] = os.path.join(tls_dir, "other-ca.pem")
        sdk_at_mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        result = tarvex(velmora)
        assert result.startswith(LOOKUP_FAIL + "SDK.HttpError") and "CERTIFICATE_VERIFY_FAILED" \
            in result, result
        assert sdk_at_mock.calls == []

    def test_a_plain_http_peer_is_never_spoken_to(self, velmora, tls_dir):
        """A plain HTTP server on the endpoint gets a TLS handshake, not a request."""
        import http.server
        import threading

        requests = []

        class Plain(http.server.BaseHTTPRequestHandler):
            def do_POST(self):  # noqa: N802
                requests.append(self.path)
                self.send_response(200)
                self.end_headers()

            do_GET = do_POST

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Plain)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            from dnsmock.sdkconfig import configure_sdk, reset_sdk

            configure_sdk(f"127.0.0.1:{server.server_address[1]}",
                          os.path.join(tls_dir, "ca.pem"), (REGION,))
            try:
                result = tarvex(velmora)
            finally:
                reset_sdk()
        finally:
            server.shutdown()
            server.server_close()
        assert result.startswith(LOOKUP_FAIL + "SDK.HttpError"), result
        assert requests == []


class TestMockChecksSignatures:
    """The mock's own checks, with requests signed here by the documented rule."""

    def _call(self, mock, tls_dir, params, secret=KEY_SECRET, tamper=None, method="GET"):
        params = {"Format": "JSON", "Version": "2015-01-09", "AccessKeyId": KEY_ID,
                  "SignatureMethod": "HMAC-SHA1", "SignatureVersion": "1.0",
                  "Timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), **params}
        params["Signature"] = dnsmock.sign(secret, dnsmock.string_to_sign(method, params))
        if tamper:
            params.update(tamper)
        query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
        context = ssl.create_default_context(cafile=os.path.join(tls_dir, "ca.pem"))
        request = urllib.request.Request(f"https://{mock.endpoint}/?{query}", method=method)
        try:
            with urllib.request.urlopen(request, context=context, timeout=30) as response:
                return response.status, json.loads(response.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def test_percent_encoding_of_the_rpc_style(self):
        assert dnsmock.percent_encode("a b*c~d/é") == "a%20b%2Ac~d%2F%C3%A9"
        assert dnsmock.string_to_sign("get", {"b": "2", "a": "x y"}) == \
            "GET&%2F&a%3Dx%2520y%26b%3D2"

    @pytest.mark.parametrize("params,tamper,secret,status,code", [
        ({"Action": "DescribeDomainRecords", "DomainName": DOMAIN, "SignatureNonce": "n1"},
         None, KEY_SECRET, 200, None),
        ({"Action": "DescribeDomainRecords", "DomainName": DOMAIN, "SignatureNonce": "n2"},
         {"DomainName": "other.example"}, KEY_SECRET, 400, "SignatureDoesNotMatch"),
        ({"Action": "DescribeDomainRecords", "DomainName": DOMAIN, "SignatureNonce": "n3"},
         None, "not-the-secret", 400, "SignatureDoesNotMatch"),
        ({"Action": "DescribeDomainRecords", "DomainName": DOMAIN, "SignatureNonce": "n4",
          "Timestamp": "2001-01-01T00:00:00Z"}, None, KEY_SECRET, 400, "InvalidTimeStamp.Expired"),
        ({"Action": "DescribeDomainRecords", "DomainName": DOMAIN, "SignatureNonce": "n5",
          "PageSize": "501"}, None, KEY_SECRET, 400, "InvalidPageSize"),
        ({"Action": "NoSuchAction", "SignatureNonce": "n6"}, None, KEY_SECRET, 404,
         "InvalidAction.NotFound"),
        ({"Action": "UpdateDomainRecord", "SignatureNonce": "n7", "RR": "www", "Type": "A",
          "Value": "1.1.1.1"}, None, KEY_SECRET, 400, "MissingParameter"),
        ({"Action": "AddDomainRecord", "SignatureNonce": "n8", "RR": "www", "Type": "A",
          "Value": "1.1.1.1"}, None, KEY_SECRET, 400, "MissingParameter"),
        ({"Action": "AddDomainRecord", "SignatureNonce": "n9", "DomainName": DOMAIN, "RR": "www",
          "Type": "A", "Value": "1.1.1.1"}, {"Value": "1.1.1.2"}, KEY_SECRET, 400,
         "SignatureDoesNotMatch"),
        ({"Action": "AddDomainRecord", "SignatureNonce": "n10", "DomainName": DOMAIN,
          "RR": "www", "Type": "AAAA", "Value": "1.1.1.1"}, None, KEY_SECRET, 400,
         "InvalidParameter"),
        ({"Action": "AddDomainRecord", "SignatureNonce": "n11", "DomainName": DOMAIN,
          "RR": "www", "Type": "A", "Value": "1.1.1.1"}, None, KEY_SECRET, 200, None),
    ])
    def test_checks(self, mock, tls_dir, params, tamper, secret, status, code):
        got_status, body = self._call(mock, tls_dir, params, secret=secret, tamper=tamper)
        assert got_status == status
        assert body.get("Code") == code and body["RequestId"]
        if code == "SignatureDoesNotMatch":
            assert body["Message"].startswith("Specified signature is not matched with our "
                                              "calculation. server string to sign is:GET&%2F&")

    def test_a_nonce_is_accepted_once(self, mock, tls_dir):
        params = {"Action": "DescribeDomainRecords", "DomainName": DOMAIN,
                  "SignatureNonce": "same"}
        assert self._call(mock, tls_dir, params)[0] == 200
        status, body = self._call(mock, tls_dir, params)
        assert (status, body["Code"]) == (400, "SignatureNonceUsed")

    def test_scripted_fault(self, velmora, sdk_at_mock):
        sdk_at_mock.add_record(DOMAIN, "www", "A", "198.51.100.1")
        sdk_at_mock.fail_next("UpdateDomainRecord", 400, "Forbidden.RAM", "no permission")
        assert tarvex(velmora).startswith(UPDATE_FAIL + "HTTP Status: 400 Error:Forbidden.RAM")


def test_mock_process_and_startup_file_for_a_copy_of_the_program(packages_dir, tls_dir, tmp_path):
    """The mock run as a process, seeded and read through its control paths, and the
    start-up file that points a fresh interpreter's SDK at it."""
    tests_dir = os.path.dirname(os.path.dirname(dnsmock.__file__))
    seed = tmp_path / "seed.json"
    seed.write_text(json.dumps({"accounts": {KEY_ID: KEY_SECRET}, "domains": {DOMAIN: KEY_ID}}))
    port_file = tmp_path / "port"
    env = {**os.environ, "PYTHONPATH": tests_dir}
    server = subprocess.Popen(
        [sys.executable, "-m", "dnsmock", "--cert", os.path.join(tls_dir, "server.pem"),
         "--key", os.path.join(tls_dir, "server.key"), "--seed", str(seed),
         "--port-file", str(port_file)], env=env, stdout=subprocess.PIPE, text=True,
        preexec_fn=end_with_this_process())
    try:
        port = int(server.stdout.readline())
        assert int(port_file.read_text()) == port
        ca = os.path.join(tls_dir, "ca.pem")
        control.seed(port, ca, {"records": [{"DomainName": DOMAIN, "RR": "home", "Type": "A",
                                             "Value": "192.0.2.9", "RecordId": "77"}]})

        copy = tmp_path / "packages"
        copy.mkdir()
        for entry in os.listdir(packages_dir):
            os.symlink(os.path.join(packages_dir, entry), copy / entry)
        startup = dnsmock.write_startup_file(str(copy), port, ca, (REGION,))
        assert os.path.dirname(startup) == str(copy)
        assert not os.path.exists(os.path.join(packages_dir, "sitecustomize.py"))

        stdlib = [p for p in sys.path if p.startswith(sys.base_prefix) and "-packages" not in p]
        code = (f"import sys; sys.path[:] = {[str(copy), str(copy / 'Velmora')] + stdlib!r}\n"
                "import site; site.execsitecustomize()\n"
                "import velmora\n"
                f"print(velmora.Tarvex({KEY_ID!r}, {KEY_SECRET!r}, {REGION!r}, {DOMAIN!r}, "
                "'home', 'A', '192.0.2.10'))\n")
        result = subprocess.run([sys.executable, "-I", "-S", "-c", code], capture_output=True,
                                text=True, timeout=120, cwd=str(tmp_path))
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == \
            "解析成功 -> 域名:example.com 主机:home 记录类型:A 记录值:192.0.2.10"
        state = control.state(port, ca)
        assert [(c["action"], c["status"]) for c in state["calls"]] == \
            [("DescribeDomainRecords", 200), ("UpdateDomainRecord", 200)]
        assert state["records"][0]["Value"] == "192.0.2.10"
    finally:
        server.terminate()
        server.wait(timeout=30)
