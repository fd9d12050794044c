"""SettleRecords on 1,000 records over 10 domains (100 A records each) against
the local DNS API mock, run as a process of its own, compared in the same run
with a plain SDK script making the same calls beside it:

  1. setting passes: every record gets a new address, so a pass makes per
     domain one listing (its 100 records are one page) and 100 updates: 1,010
     calls. The mock's counts must show exactly that for every SettleRecords
     pass (one listing per domain and page, one update per record), or the
     script stops with status 2.
  2. checking passes (Check=True, nothing changed): one listing per domain.
  3. memory: the growth of this process's resident memory over
     --memory-passes setting passes of SettleRecords after a warm-up.

The plain script does what a careful hand-written script does with the SDK:
one client for the run, the listing's pages read into a table by host record
and type, an update for each record that holds another address, and each
update's answer parsed and checked for the record id. The two sides use
accounts and domains of their own in the one mock and take turns pass by pass,
so that drift of the machine hits both alike; the report gives the median
pass time of each side and the module's overhead on it.

Run after building (paths default to the build folder's dist and test CA):
    PYTHONPATH=<dist>/Profiles/packages/Velmora:<dist>/Profiles/packages:<repo>/tests \\
    python3.11 bench/velmora/bench_settle.py --tls-dir <build>/test-tls [--passes 10]
        [--check-passes 20] [--memory-passes 20]

Exits 1 when the module's median setting or checking pass takes more than
--limit percent (default 5) longer than the script's, or when memory grows by
more than --memory-limit KB (default 2048).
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

from dnsmock import control  # noqa: E402
from dnsmock.sdkconfig import configure_sdk  # noqa: E402

REGION = "cn-hangzhou"
DOMAINS, RECORDS_PER_DOMAIN = 10, 100
SIDES = {
    # side: (key id, secret, domain name pattern)
    "velmora.SettleRecords": ("LTAI5tBenchModule", "bench-secret-module", "m{}.example"),
    "plain SDK script": ("LTAI5tBenchScript", "bench-secret-script", "s{}.example"),
}


class PlainScript:
    """The same calls made with the SDK directly."""

    def __init__(self, key_id, secret, region):
        from aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest import \
            DescribeDomainRecordsRequest
        from aliyunsdkalidns.request.v20150109.UpdateDomainRecordRequest import \
            UpdateDomainRecordRequest
        from aliyunsdkcore.client import AcsClient

        self.describe, self.update = DescribeDomainRecordsRequest, UpdateDomainRecordRequest
        self.client = AcsClient(key_id, secret, region)

    def settle(self, domain, records, check):
        listed, page, pages = {}, 1, 1
        while page <= pages:
            request = self.describe()
            request.set_protocol_type("https")
            request.set_accept_format("json")
            request.set_DomainName(domain)
            request.set_PageNumber(page)
            request.set_PageSize(500)
            answer = json.loads(str(self.client.do_action_with_exception(request),
                                    encoding="utf-8"))
            for record in answer["DomainRecords"]["Record"]:
                listed.setdefault((record["RR"].lower(), record["Type"].upper()), record)
            pages = -(-answer["TotalCount"] // answer["PageSize"])
            page += 1
        results = []
        for rr, type_, value, _ in records:
            record = listed[(rr.lower(), type_.upper())]
            if record["Value"] == value:
                results.append(None if check else "held")
                continue
            request = self.update()
            request.set_protocol_type("https")
            request.set_accept_format("json")
            request.set_RecordId(record["RecordId"])
            request.set_RR(rr)
            request.set_Type(type_)
            request.set_Value(value)
            answer = json.loads(str(self.client.do_action_with_exception(request),
                                    encoding="utf-8"))
            results.append("set" if answer.get("RecordId") else "failed")
        return results


def resident_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def done(result, check):
    """Whether a record's result is what the pass expects of it."""
    if check:
        return result is None
    return result == "set" or (isinstance(result, str) and result.startswith("解析成功"))


def records_for(value):
    return [(f"host{i}", "A", value, None) for i in range(RECORDS_PER_DOMAIN)]


class Bench:
    def __init__(self, velmora, port, ca_file):
        self.port, self.ca_file = port, ca_file
        key_id, secret, _ = SIDES["velmora.SettleRecords"]
        self.passes = {
            "velmora.SettleRecords":
                lambda domain, records, check: velmora.SettleRecords(
                    key_id, secret, REGION, domain, records, check),
            "plain SDK script": PlainScript(*SIDES["plain SDK script"][:2], REGION).settle,
        }
        self.rounds = 0

    def run_pass(self, side, value, check):
        """One pass of `side` over its 10 domains; its wall time."""
        settle = self.passes[side]
        pattern = SIDES[side][2]
        records = records_for(value)
        started = time.perf_counter()
        for d in range(DOMAINS):
            results = settle(pattern.format(d), records, check)
            if not all(done(result, check) for result in results):
                raise RuntimeError(f"{side} failed: {results[:3]}")
        return time.perf_counter() - started

    def counted_pass(self, value, check):
        """A SettleRecords pass whose calls the mock must count as one listing
        per domain and page and one update per changed record."""
        before = control.counts(self.port, self.ca_file)
        elapsed = self.run_pass("velmora.SettleRecords", value, check)
        after = control.counts(self.port, self.ca_file)
        listings = {(d, p): n for d, p, n in after["listings"]}
        for d, p, n in before["listings"]:
            listings[(d, p)] -= n
        pattern = SIDES["velmora.SettleRecords"][2]
        expected = {(pattern.format(d), 1): 1 for d in range(DOMAINS)}
        made = {key: n for key, n in listings.items() if n}
        updates = after["actions"].get("UpdateDomainRecord", 0) - \
            before["actions"].get("UpdateDomainRecord", 0)
        want_updates = 0 if check else DOMAINS * RECORDS_PER_DOMAIN
        if made != expected or updates != want_updates:
            raise RuntimeError(f"a pass made listings {made} and {updates} updates, not one "
                               f"listing per domain and page and {want_updates} updates")
        return elapsed

    def compare(self, passes, check, value_of):
        times = {side: [] for side in self.passes}
        for round_ in range(passes + 1):
            for side in self.passes:
                value = value_of(side, round_)
                if side == "velmora.SettleRecords":
                    elapsed = self.counted_pass(value, check)
                else:
                    elapsed = self.run_pass(side, value, check)
                if round_ > 0:  # the first round warms up
                    times[side].append(elapsed)
        return times


def changing_value(side, round_):
    network = "198.51" if side.startswith("velmora") else "198.18"
    return f"{network}.{round_ // 250}.{round_ % 250 + 1}"


def start_mock(tls_dir, folder):
    seed = os.path.join(folder, "seed.json")
    data = {"accounts": {}, "domains": {}, "records": []}
    for key_id, secret, pattern in SIDES.values():
        data["accounts"][key_id] = secret
        for d in range(DOMAINS):
            data["domains"][pattern.format(d)] = key_id
            data["records"] += [{"DomainName": pattern.format(d), "RR": rr, "Type": type_,
                                 "Value": "192.0.2.1"}
                                for rr, type_, _, _ in records_for("192.0.2.1")]
    with open(seed, "w", encoding="utf-8") as handle:
        json.dump(data, handle)
    tests_dir = os.path.dirname(os.path.dirname(os.path.abspath(control.__file__)))
    server = subprocess.Popen(
        [sys.executable, "-m", "dnsmock", "--cert", os.path.join(tls_dir, "server.pem"),
         "--key", os.path.join(tls_dir, "server.key"), "--seed", seed],
        env={**os.environ, "PYTHONPATH": tests_dir}, stdout=subprocess.PIPE, text=True)
    return server, int(server.stdout.readline())


def report(name, times, limit):
    for side, values in times.items():
        print(f"{name}: {side:22s} median {statistics.median(values) * 1e3:9.1f} ms   "
              f"mean {statistics.mean(values) * 1e3:9.1f} ms   ({len(values)} passes)")
    base = statistics.median(times["plain SDK script"])
    overhead = (statistics.median(times["velmora.SettleRecords"]) - base) / base * 100
    print(f"{name}: module overhead on the median: {overhead:+.2f}% (limit {limit}%)",
          flush=True)
    return overhead


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--passes", type=int, default=10)
    parser.add_argument("--check-passes", type=int, default=20)
    parser.add_argument("--limit", type=float, default=5.0)
    parser.add_argument("--memory-passes", type=int, default=20)
    parser.add_argument("--memory-limit", type=float, default=2048.0, help="KB")
    args = parser.parse_args()

    import velmora

    ca_file = os.path.join(args.tls_dir, "ca.pem")
    with tempfile.TemporaryDirectory() as folder:
        server, port = start_mock(args.tls_dir, folder)
        try:
            configure_sdk(f"127.0.0.1:{port}", ca_file, (REGION,))
            bench = Bench(velmora, port, ca_file)
            setting = bench.compare(args.passes, False, changing_value)
            # Both sides' records now hold their last address: nothing changes.
            last = {side: changing_value(side, args.passes) for side in SIDES}
            checking = bench.compare(args.check_passes, True, lambda side, _: last[side])
            growth = 0
            if args.memory_passes > 0:
                for i in range(3):  # warm-up
                    bench.counted_pass(f"203.0.113.{i + 1}", False)
                before = resident_kb()
                for i in range(args.memory_passes):
                    bench.counted_pass(f"203.0.113.{(i + 4) % 250 + 1}", False)
                growth = resident_kb() - before
        except RuntimeError as error:
            print(error, file=sys.stderr)
            return 2
        finally:
            server.terminate()
            server.wait(timeout=30)

    setting_overhead = report("setting pass (1,010 calls)", setting, args.limit)
    checking_overhead = report("checking pass (10 listings)", checking, args.limit)
    if args.memory_passes > 0:
        print(f"resident memory over {args.memory_passes} setting passes of SettleRecords "
              f"({args.memory_passes * DOMAINS * RECORDS_PER_DOMAIN} updates): {growth:+d} KB "
              f"(limit {args.memory_limit:.0f} KB)")
    met = (setting_overhead <= args.limit and checking_overhead <= args.limit
           and growth <= args.memory_limit)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
