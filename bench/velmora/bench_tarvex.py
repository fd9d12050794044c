"""Tarvex against the local DNS API mock, in two parts:

  1. time: compared in the same run with a plain Python function making the
     same two SDK calls (describe the records, update one). Calls alternate
     between the two sides so that drift of the machine hits both alike; the
     report gives the median and mean per call and the module's overhead.
  2. memory: the growth of this process's resident memory over 10,000 Tarvex
     calls (after a warm-up), against a mock run as a process of its own so
     that only the module and the SDK count. Nine calls in ten find the record
     holding the address (as the passes that check it do), one in ten sets it.

Run after building (paths default to the build folder's dist and test CA):
    PYTHONPATH=<dist>/Profiles/packages/Velmora:<dist>/Profiles/packages:<repo>/tests \
    python3.11 bench/velmora/bench_tarvex.py --tls-dir <build>/test-tls [--rounds 200]
        [--memory-calls 10000]

Exits 1 when the module adds more than --limit percent (default 5) to the
median, or when memory grows by more than --memory-limit KB (default 2048).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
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


def resident_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def time_against_plain(velmora, tls_dir, rounds):
    with dnsmock.DnsMock(os.path.join(tls_dir, "server.pem"),
                         os.path.join(tls_dir, "server.key")) as mock:
        mock.add_account(KEY_ID, SECRET)
        mock.add_domain(DOMAIN, KEY_ID)
        for i in range(20):
            mock.add_record(DOMAIN, f"host{i}", "A", "192.0.2.1")
        mock.add_record(DOMAIN, "www", "A", "192.0.2.2")
        configure_sdk(mock.endpoint, os.path.join(tls_dir, "ca.pem"), (REGION,))

        sides = {"velmora.Tarvex": velmora.Tarvex, "plain SDK script": plain}
        times = {name: [] for name in sides}
        for round_ in range(rounds + 5):
            for name, function in sides.items():
                # Each call sets a value the record does not hold.
                network = "198.51" if "velmora" in name else "198.18"
                value = f"{network}.{round_ // 250}.{round_ % 250 + 1}"
                start = time.perf_counter()
                result = function(KEY_ID, SECRET, REGION, DOMAIN, "www", "A", value)
                elapsed = time.perf_counter() - start
                if not (result == "ok" or result.startswith("解析成功")):
                    raise RuntimeError(f"{name} failed: {result}")
                if round_ >= 5:  # warm-up
                    times[name].append(elapsed)
    return times


def memory_growth(velmora, tls_dir, calls, warm_up=200):
    """KB of resident memory that `calls` Tarvex calls add after `warm_up` calls."""
    with tempfile.TemporaryDirectory() as folder:
        seed = os.path.join(folder, "seed.json")
        with open(seed, "w", encoding="utf-8") as handle:
            json.dump({"accounts": {KEY_ID: SECRET}, "domains": {DOMAIN: KEY_ID},
                       "records": [{"DomainName": DOMAIN, "RR": f"host{i}", "Type": "A",
                                    "Value": "192.0.2.1"} for i in range(20)]
                       + [{"DomainName": DOMAIN, "RR": "www", "Type": "A",
                           "Value": "192.0.2.2"}]}, handle)
        tests_dir = os.path.dirname(os.path.dirname(os.path.abspath(dnsmock.__file__)))
        server = subprocess.Popen(
            [sys.executable, "-m", "dnsmock", "--cert", os.path.join(tls_dir, "server.pem"),
             "--key", os.path.join(tls_dir, "server.key"), "--seed", seed],
            env={**os.environ, "PYTHONPATH": tests_dir}, stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            configure_sdk(f"127.0.0.1:{port}", os.path.join(tls_dir, "ca.pem"), (REGION,))
            before = None
            for i in range(warm_up + calls):
                if i == warm_up:
                    before = resident_kb()
                value = f"203.0.113.{(i // 10) % 200 + 1}"
                result = velmora.Tarvex(KEY_ID, SECRET, REGION, DOMAIN, "www", "A", value)
                if not result.startswith("解析成功"):
                    raise RuntimeError(f"Tarvex failed: {result}")
            return resident_kb() - before
        finally:
            server.terminate()
            server.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--limit", type=float, default=5.0)
    parser.add_argument("--memory-calls", type=int, default=10000)
    parser.add_argument("--memory-limit", type=float, default=2048.0, help="KB")
    args = parser.parse_args()

    import velmora

    try:
        times = time_against_plain(velmora, args.tls_dir, args.rounds)
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 2
    for name, values in times.items():
        print(f"{name:18s} median {statistics.median(values) * 1e3:8.3f} ms   "
              f"mean {statistics.mean(values) * 1e3:8.3f} ms   ({len(values)} calls)")
    base = statistics.median(times["plain SDK script"])
    overhead = (statistics.median(times["velmora.Tarvex"]) - base) / base * 100
    print(f"module overhead on the median: {overhead:+.2f}% (limit {args.limit}%)", flush=True)

    growth = 0
    if args.memory_calls > 0:
        try:
            growth = memory_growth(velmora, args.tls_dir, args.memory_calls)
        except RuntimeError as error:
            print(error, file=sys.stderr)
            return 2
        print(f"resident memory over {args.memory_calls} Tarvex calls: {growth:+d} KB "
              f"({growth * 1024 / args.memory_calls:+.1f} bytes a call; "
              f"limit {args.memory_limit:.0f} KB)")
    return 0 if overhead <= args.limit and growth <= args.memory_limit else 1


if __name__ == "__main__":
    sys.exit(main())
