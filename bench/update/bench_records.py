"""The whole program keeping 1,000 records over 10 domains, against the DNS API
mock, in one run:

  1. unchanged passes make no call to the service (the mock's own counts
     between two unchanged lines);
  2. a checking pass (every 10th unchanged pass in a row) makes at most one
     listing per domain and page (DescribeDomainRecords, 500 records a page)
     and no update;
  3. after each address change one pass sets all 1,000 records: one update
     each plus one listing per domain. Its wall time, from the pass's request
     to the IP page to its 1,000th report line, is set against a plain Python
     script making the same calls with the SDK (per domain one listing, then
     one update per record, one kept client) against the same mock, round for
     round in turn with the program's passes, on records of its own account;
  4. resident memory after each setting pass: flat once the run log is full
     (10,000 entries: ten passes of 1,000): the peak over the later half of
     the passes after that is no higher than over the earlier half.

Run after building (see README.md):
    CORVANE_DIST_DIR=dist CORVANE_SOURCE_DIR=. CORVANE_TEST_TLS_DIR=build/test-tls \
    python3.11 bench/update/bench_records.py [--passes 100]

Exits 1 when a target is missed: an unchanged pass that calls the service, a
checking pass with more than one listing per domain and page or any update, a
setting pass with other calls than 1,000 updates and 10 listings, the median
setting pass over 1.2 x the script's median round, or a peak of resident
memory in the later half more than --memory-limit MB above the earlier one.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.environ["CORVANE_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))

import dnsmock  # noqa: E402
from bench_program import resident_mb  # noqa: E402
from ippage.ip_page import IpPage  # noqa: E402
from program import DIST, SUCCESS, TLS, UNCHANGED, Program, ProgramFolder, encrypt_key_text  # noqa: E402

KEY_ID, SECRET, REGION = "LTAI5tBenchRecords000000", "bench-records-secret-0000000000", "cn-hangzhou"
SCRIPT_KEY_ID = "LTAI5tBenchRecordsScript"
DOMAINS, HOSTS = 10, 100
LOOKUP, UPDATE, ADD = "DescribeDomainRecords", "UpdateDomainRecord", "AddDomainRecord"
LOG_FULL_AFTER = 10  # setting passes of 1,000 entries fill the log's 10,000


def domain(i: int, prefix: str = "d") -> str:
    return f"{prefix}{i}.example"


def settings_file(page_url: str, interval: str) -> bytes:
    """[Config] is record 1 (d0, h0); the other 999 are further records."""
    lines = ["[Config]", f"主域名={domain(0)}", "记录值=A", "二级域名=h0", f"IP网页={page_url}",
             f"地域={REGION}", f"自动更新时间={interval}",
             f"AccessKeyId={encrypt_key_text(KEY_ID)}",
             f"AccessKeySecret={encrypt_key_text(SECRET)}"]
    number = 2
    for d in range(DOMAINS):
        for h in range(HOSTS):
            if d == 0 and h == 0:
                continue
            lines += [f"[记录{number}]", f"主域名={domain(d)}", f"二级域名=h{h}", "记录值=A"]
            number += 1
    return ("\r\n".join(lines) + "\r\n").encode("gbk")


SCRIPT = """
import json, sys, time
sys.modules.setdefault("OpenSSL", None)
sys.path[:0] = [{packages!r}, {tests!r}]
from dnsmock.sdkconfig import configure_sdk
configure_sdk("127.0.0.1:{port}", {ca!r}, ({region!r},))
from aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest import DescribeDomainRecordsRequest
from aliyunsdkalidns.request.v20150109.UpdateDomainRecordRequest import UpdateDomainRecordRequest
from aliyunsdkcore.client import AcsClient
client = AcsClient({key_id!r}, {secret!r}, {region!r})

def listing(domain):
    request = DescribeDomainRecordsRequest()
    request.set_protocol_type("https")
    request.set_accept_format("json")
    request.set_DomainName(domain)
    request.set_PageNumber(1)
    request.set_PageSize(500)
    return json.loads(client.do_action_with_exception(request))["DomainRecords"]["Record"]

def update(record, value):
    request = UpdateDomainRecordRequest()
    request.set_protocol_type("https")
    request.set_accept_format("json")
    request.set_RecordId(record["RecordId"])
    request.set_RR(record["RR"])
    request.set_Type(record["Type"])
    request.set_Value(value)
    client.do_action_with_exception(request)

for line in sys.stdin:
    value = line.strip()
    start = time.perf_counter()
    for d in range({domains}):
        for record in listing("s%d.example" % d):
            if record["Type"] == "A" and record["Value"] != value:
                update(record, value)
    print(time.perf_counter() - start, flush=True)
"""


def start_script(mock_port: int) -> subprocess.Popen:
    script = SCRIPT.format(packages=os.path.join(DIST, "Profiles", "packages"),
                           tests=os.path.join(SOURCE, "tests"), port=mock_port,
                           ca=os.path.join(TLS, "ca.pem"), region=REGION, key_id=SCRIPT_KEY_ID,
                           secret=SECRET, domains=DOMAINS)
    return subprocess.Popen([sys.executable, "-S", "-c", script], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


def script_round(script: subprocess.Popen, value: str) -> float:
    script.stdin.write(value + "\n")
    script.stdin.flush()
    return float(script.stdout.readline())


class Counts:
    """The mock's counts of the program's calls, as differences."""

    def __init__(self, mock: dnsmock.DnsMock):
        self.mock = mock
        self.base = self.now()

    def now(self) -> dict:
        return {a: self.mock.count(a, KEY_ID) for a in (LOOKUP, UPDATE, ADD)}

    def since(self) -> dict:
        now = self.now()
        delta = {a: now[a] - self.base[a] for a in now}
        self.base = now
        return delta


def wait_for_pass(program: Program, value: str, at: int) -> int:
    """Index of the last of the 1,000 report lines for `value` from `at` on."""
    lines = {SUCCESS.format(domain=domain(d), rr=f"h{h}", type="A", value=value)
             for d in range(DOMAINS) for h in range(HOSTS)}
    seen = 0
    while seen < len(lines):
        at = program.wait_for(lambda line: line in lines or line.startswith("×"), start=at + 1,
                              timeout=300)
        if program.lines[at].startswith("×"):
            raise RuntimeError("a record failed: " + program.lines[at])
        seen += 1
    return at


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--passes", type=int, default=100, help="setting passes")
    parser.add_argument("--interval", default="0.02", help="minutes between passes (0.02: 1.2 s)")
    parser.add_argument("--limit", type=float, default=1.2, help="setting pass / script round")
    parser.add_argument("--memory-limit", type=float, default=2.0, help="MB")
    args = parser.parse_args()
    failed = False

    with dnsmock.DnsMock(os.path.join(TLS, "server.pem"), os.path.join(TLS, "server.key")) as mock, \
            IpPage() as page, tempfile.TemporaryDirectory() as tmp:
        for key_id, prefix in ((KEY_ID, "d"), (SCRIPT_KEY_ID, "s")):
            mock.add_account(key_id, SECRET)
            for d in range(DOMAINS):
                mock.add_domain(domain(d, prefix), key_id)
                for h in range(HOSTS):
                    mock.add_record(domain(d, prefix), f"h{h}", "A", "198.51.100.1")
        folder = ProgramFolder(os.path.join(tmp, "records"))
        folder.point_sdk_at(mock.port)
        page.set(body="198.51.100.1")
        with open(folder.settings_path, "wb") as f:
            f.write(settings_file(page.url, args.interval))
        counts = Counts(mock)
        program = Program(folder, ("--headless",))

        # The first pass finds every record right and stores the states.
        at = wait_for_pass(program, "198.51.100.1", 0)
        first = counts.since()
        print(f"first pass (states stored, records held): {first}")

        # 1 and 2: unchanged passes, then the checking pass after nine of them.
        quiet_calls, checks = 0, []
        while not checks:
            at = program.wait_for_line(UNCHANGED, start=at + 1)
            calls = counts.since()
            if calls[LOOKUP] or calls[UPDATE] or calls[ADD]:
                checks.append(calls)
            else:
                quiet_calls += 1
        listings = mock.listings()
        most = max(n for (d, _), n in listings.items() if d.startswith("d"))
        print(f"unchanged passes before the check: {quiet_calls}, no call to the service")
        print(f"checking pass: {checks[0]}; the most listings of one domain's page over the run: "
              f"{most} (first pass and check)")
        failed |= checks[0] != {LOOKUP: DOMAINS, UPDATE: 0, ADD: 0} or most > 2

        # 3 and 4: setting passes, each beside a script round.
        script = start_script(mock.port)
        script_round(script, "198.18.0.1")  # imports and the connection: once, left out
        pass_times, round_times, memory, wrong = [], [], [], []
        for i in range(args.passes):
            value = f"198.51.{101 + (i // 250) % 100}.{i % 250 + 1}"
            counts.since()  # whatever the passes between made (a check) is not this pass's
            hits = page.hits
            page.set(body=value)
            while page.hits == hits:  # the pass that reads the new answer starts now
                time.sleep(0.0005)
            began = time.monotonic()
            at = wait_for_pass(program, value, at)
            pass_times.append(time.monotonic() - began)
            calls = counts.since()
            if calls != {LOOKUP: DOMAINS, UPDATE: DOMAINS * HOSTS, ADD: 0}:
                wrong.append(calls)
            memory.append(resident_mb(program.process.pid))
            round_times.append(script_round(script, f"198.18.{1 + (i // 250) % 200}.{i % 250 + 1}"))
            if (i + 1) % 10 == 0:
                print(f"  {i + 1} setting passes: median {statistics.median(pass_times):.2f} s, "
                      f"script {statistics.median(round_times):.2f} s, {memory[-1]:.1f} MB",
                      flush=True)
        script.stdin.close()
        script.wait(timeout=60)
        program.close()

    ratio = statistics.median(pass_times) / statistics.median(round_times)
    print(f"setting pass (1,000 updates, 10 listings): median {statistics.median(pass_times):.2f} s "
          f"(from {min(pass_times):.2f} to {max(pass_times):.2f}); plain SDK script: median "
          f"{statistics.median(round_times):.2f} s; ratio {ratio:.2f} (target <= {args.limit})")
    print(f"setting passes with other calls than 1,000 updates and 10 listings: {len(wrong)} "
          f"{wrong[:3]}")
    failed |= ratio > args.limit or bool(wrong)
    if len(memory) > LOG_FULL_AFTER * 2:
        # Resident memory swings by a few MB from pass to pass (what the
        # allocator keeps of a pass's 1,000 reports); a leak shows as a
        # higher peak later on, so the peaks of the two halves after the log
        # is full are compared.
        settled = memory[LOG_FULL_AFTER:]
        half = len(settled) // 2
        growth = max(settled[half:]) - max(settled[:half])
        print(f"resident memory: {memory[0]:.1f} MB after the first setting pass, "
              f"{memory[LOG_FULL_AFTER - 1]:.1f} MB with the log full; peak "
              f"{max(settled[:half]):.1f} MB over passes {LOG_FULL_AFTER + 1} to "
              f"{LOG_FULL_AFTER + half}, {max(settled[half:]):.1f} MB over the {len(settled) - half} "
              f"after: {growth:+.1f} MB (limit {args.memory_limit}); last {memory[-1]:.1f} MB")
        failed |= growth > args.memory_limit
    print(json.dumps({"passes": pass_times, "rounds": round_times, "memory": memory}),
          file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
