"""Tarvex against the local DNS API mock, compared in the same run with a plain
Python function making the same two SDK calls (describe the records, update one).

Run after building (paths default to the build folder's dist and test CA):
    PYTHONPATH=<dist>/Profiles/packages/Velmora:<dist>/Profiles/packages:<repo>/tests \
    python3.11 bench/velmora/bench_tarvex.py --tls-dir <build>/test-tls [--rounds 200]

Calls alternate between the two sides so that drift of the machine hits both
alike; the report gives the median and mean per call and the module's overhead.
Exits 1 when the module adds more than --limit percent (default 5) to the median.
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.modules.setdefault("OpenSSL", None)  # the program's folder has no pyOpenSSL either

import dnsmock  # noqa: E402
from dnsmock.sdkconfig import configure_sdk  # noqa: E402

KEY_ID, SECRET, REGION, DOMAIN = "LTAI5tBench", "bench-secret", "cn-hangzhou", "example.com"


def plain(key_id, secret, region, domain, rr, type_, value):
    from aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest import \
        DescribeDomainRecordsRequest
    from aliyunsdkalidns.request.v20150109.UpdateDomainRecordRequest import \
        UpdateDomainRecordRequest
    from aliyunsdkcore.client import AcsClient

    client = AcsClient(key_id, secret, region)
    request = DescribeDomainRecordsRequest()
    request.set_protocol_type("https")
    request.set_accept_format("json")
    request.set_DomainName(domain)
    request.set_PageNumber(1)
    request.set_PageSize(500)
    records = json.loads(str(client.do_action_with_exception(request), encoding="utf-8"))
    record_id = next(r["RecordId"] for r in records["DomainRecords"]["Record"]
                     if r["RR"] == rr and r["Type"] == type_)
    request = UpdateDomainRecordRequest()
    request.set_protocol_type("https")
    request.set_accept_format("json")
    request.set_Value(value)
    request.set_Type(type_)
    request.set_RR(rr)
    request.set_RecordId(record_id)
    client.do_action_with_exception(request)
    return "ok"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--limit", type=float, default=5.0)
    args = parser.parse_args()

    import velmora

    with dnsmock.DnsMock(os.path.join(args.tls_dir, "server.pem"),
                         os.path.join(args.tls_dir, "server.key")) as mock:
        mock.add_account(KEY_ID, SECRET)
        mock.add_domain(DOMAIN, KEY_ID)
        for i in range(20):
            mock.add_record(DOMAIN, f"host{i}", "A", "192.0.2.1")
        mock.add_record(DOMAIN, "www", "A", "192.0.2.2")
        configure_sdk(mock.endpoint, os.path.join(args.tls_dir, "ca.pem"), (REGION,))

        sides = {"velmora.Tarvex": velmora.Tarvex, "plain SDK script": plain}
        times = {name: [] for name in sides}
        for round_ in range(args.rounds + 5):
            for name, function in sides.items():
                value = f"198.51.{round_ // 250}.{round_ % 250}" + ("" if "velmora" in name
                                                                  else "1")
                start = time.perf_counter()
                result = function(KEY_ID, SECRET, REGION, DOMAIN, "www", "A", value)
                elapsed = time.perf_counter() - start
                if not (result == "ok" or result.startswith("解析成功")):
                    print(f"{name} failed: {result}", file=sys.stderr)
                    return 2
                if round_ >= 5:  # warm-up
                    times[name].append(elapsed)

    for name, values in times.items():
        print(f"{name:18s} median {statistics.median(values) * 1e3:8.3f} ms   "
              f"mean {statistics.mean(values) * 1e3:8.3f} ms   ({len(values)} calls)")
    base = statistics.median(times["plain SDK script"])
    overhead = (statistics.median(times["velmora.Tarvex"]) - base) / base * 100
    print(f"module overhead on the median: {overhead:+.2f}% (limit {args.limit}%)")
    return 0 if overhead <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
