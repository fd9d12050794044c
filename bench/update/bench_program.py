"""The whole program against loopback servers, in one run:

  1. start-up: from starting the program to its first log line;
  2. resident memory once the start-up pass has logged its line;
  3. CPU time the program spends on a quiet pass: one that finds the address
     unchanged and makes no call to the DNS service;
  4. the checking pass apart: every 10th unchanged pass in a row also looks the
     record up through the SDK. Its CPU time and wall time are set against a
     plain Python script making the same lookup (DescribeDomainRecords, one
     kept client as the program keeps one, one lookup every 0.6 s) against the
     same mock, run during the same minutes as the program's passes;
  5. the time of a pass that sets the record, against a plain Python script
     making the same two SDK calls against the same mock.

How passes are told apart and charged: as each log line arrives, the reader
samples the process's CPU time and the mock's own count of
DescribeDomainRecords calls it has received. The CPU time is read from the
process's CPU-time clock, which has the same source as utime + stime in
/proc/<pid>/stat but counts nanoseconds where /proc counts 10 ms ticks (a
single pass costs a few ms, so ticks would tell passes apart only on average);
/proc/<pid>/stat is the fallback when the clock cannot be read, and the
totals agree. The CPU between two consecutive unchanged lines belongs to the
later pass (with the earlier line's painting, which every pass has); the pass
is a checking pass when the mock's count rose in between. At the 0.6 s
interval passes never overlap, so each one is attributed on its own. The quiet
figure is the sum over all quiet passes divided by their number; the checking
figure the mean over the checking passes, leaving out the first (its lookup is
the first through the SDK: imports and a new connection), as for the script.
Wall times run from the pass's request to the IP page (its start) to its log
line, as for the setting pass.

The checking pass is set against the lookup alone in two ways: the whole pass
(which also reads the page and logs, as a quiet pass does) and its part beyond
a quiet pass (checking pass minus the quiet pass's median wall time or mean
CPU), which is the same work as the script's. The target applies to the latter;
both are printed.

Run after building (see README.md):
    CORVANE_DIST_DIR=dist CORVANE_SOURCE_DIR=. CORVANE_TEST_TLS_DIR=build/test-tls \
    python3.11 bench/update/bench_program.py

With one address source set: the local page as the IPv4 list's one source and
no IP page (--ip-page= --ipv4-sources={page}), or a second source after the IP
page (--ipv4-sources=http://127.0.0.1:9/ip, never asked while the page answers).

Exits 1 when a target is missed: quiet pass <= 2 ms CPU; checking pass beyond a
quiet pass <= 1.1 x the plain lookup script, wall time and CPU; setting pass
<= 1.1 x the plain script; resident memory <= 80 MB.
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

import dnsmock  # noqa: E402
from ippage.ip_page import IpPage  # noqa: E402
from program import (DIST, SUCCESS, TLS, UNCHANGED, Program, ProgramFolder,  # noqa: E402
                     encrypt_key_text, log_line)

KEY_ID, SECRET, DOMAIN, REGION = "LTAI5tBenchKeyId00000000", "bench-secret-000000000000000000", \
    "example.com", "cn-hangzhou"
# The plain lookup script's own account and domain, so that the mock's count of
# the program's lookups leaves the script's out.
SCRIPT_KEY_ID, SCRIPT_DOMAIN = "LTAI5tBenchScript0000000", "example.net"
TICKS = os.sysconf("SC_CLK_TCK")
LOOKUP = "DescribeDomainRecords"


def cpu_seconds(pid: int) -> float:
    """The process's CPU time, all its threads (those gone too), to the
    nanosecond: its CPU-time clock (clock_getcpuclockid). /proc/<pid>/stat
    (utime + stime) is the fallback; it counts in clock ticks (10 ms)."""
    try:
        return time.clock_gettime(((~pid) << 3) | 2)  # CPUCLOCK_SCHED of a process
    except OSError:
        return stat_cpu_seconds(pid)


def stat_cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def resident_mb(pid: int) -> float:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class SampledProgram(Program):
    """The program, with for each log line the process's CPU seconds, the clock
    and the mock's count of lookups, read as the line arrived."""

    def __init__(self, folder: ProgramFolder, mock: dnsmock.DnsMock):
        self.mock = mock
        self.samples: list[tuple[float, float, int]] = []  # one per entry of self.lines
        super().__init__(folder)

    def _read(self, stream, into: list[str], raw_into: list[str] | None = None) -> None:
        if into is not self.lines:
            return super()._read(stream, into, raw_into)
        pid = self.process.pid
        for raw in stream:
            try:
                cpu = cpu_seconds(pid)
            except OSError:  # gone while closing
                cpu = float("nan")
            self.samples.append((cpu, time.monotonic(), self.mock.count(LOOKUP, KEY_ID)))
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if raw_into is not None:
                raw_into.append(line)
            # Entries carry their time on standard output.
            into.append(log_line(line))
            self._new.put(None)
        self._new.put(None)

    def pass_cost(self, line: int) -> tuple[float, bool]:
        """CPU seconds since the line before, and whether a lookup came in between."""
        (cpu0, _, lookups0), (cpu1, _, lookups1) = self.samples[line - 1], self.samples[line]
        return cpu1 - cpu0, lookups1 > lookups0


# Where the program reads the address: the IP page, and the IPv4 sources
# after it ("{page}" stands for the local page's URL); set from the command line.
SOURCES = {"ip_page": "{page}", "ipv4_sources": ""}


def settings(page_url: str, interval: str, stored: str | None = None) -> dict[str, str]:
    values = {"主域名": DOMAIN, "记录值": "A", "二级域名": "home",
              "IP网页": SOURCES["ip_page"].format(page=page_url),
              "地域": REGION, "自动更新时间": interval,
              "AccessKeyId": encrypt_key_text(KEY_ID), "AccessKeySecret": encrypt_key_text(SECRET)}
    if SOURCES["ipv4_sources"]:
        values["ipv4-sources"] = SOURCES["ipv4_sources"].format(page=page_url)
    if stored is not None:
        values["IP"] = stored
    return values


def success(value: str) -> str:
    return SUCCESS.format(domain=DOMAIN, rr="home", type="A", value=value)


def plain_script_times(mock_port: int, rounds: int) -> list[float]:
    """Seconds per call of the two SDK calls, made by a plain Python script."""
    script = f"""
import json, os, sys, time
sys.modules.setdefault("OpenSSL", None)
sys.path[:0] = [{os.path.join(DIST, "Profiles", "packages")!r}, {os.path.join(SOURCE, "tests")!r},
                {os.path.join(SOURCE, "bench", "velmora")!r}]
from dnsmock.sdkconfig import configure_sdk
from bench_tarvex import plain
configure_sdk("127.0.0.1:{mock_port}", {os.path.join(TLS, "ca.pem")!r}, ({REGION!r},))
times = []
for i in range({rounds}):
    start = time.perf_counter()
    plain({KEY_ID!r}, {SECRET!r}, {REGION!r}, {DOMAIN!r}, "home", "A", f"198.51.100.{{i % 250}}")
    times.append(time.perf_counter() - start)
print(json.dumps(times))
"""
    out = subprocess.run([sys.executable, "-S", "-c", script], capture_output=True, check=True)
    return json.loads(out.stdout)


def start_plain_lookups(mock_port: int, rounds: int, pause: float = 0.6) -> subprocess.Popen:
    """A plain Python script that looks the record up `rounds` times, keeping one
    client as the program does and waiting `pause` seconds before each lookup;
    plain_lookup_times() gives its (wall, CPU) seconds per lookup. It runs while
    the program makes its passes, so that the machine's load hits both alike. Back to back, the kept connection's next answer waits about 40 ms for
    TCP's delayed acknowledgement (the mock writes its headers and body apart);
    after an idle pause, as between the program's checking passes, it does not."""
    script = f"""
import json, os, sys, time
sys.modules.setdefault("OpenSSL", None)
sys.path[:0] = [{os.path.join(DIST, "Profiles", "packages")!r}, {os.path.join(SOURCE, "tests")!r}]
from dnsmock.sdkconfig import configure_sdk
configure_sdk("127.0.0.1:{mock_port}", {os.path.join(TLS, "ca.pem")!r}, ({REGION!r},))
from aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest import DescribeDomainRecordsRequest
from aliyunsdkcore.client import AcsClient
client = AcsClient({SCRIPT_KEY_ID!r}, {SECRET!r}, {REGION!r})

def lookup(rr, type_):
    request = DescribeDomainRecordsRequest()
    request.set_protocol_type("https")
    request.set_accept_format("json")
    request.set_DomainName({SCRIPT_DOMAIN!r})
    request.set_PageNumber(1)
    request.set_PageSize(500)
    records = json.loads(str(client.do_action_with_exception(request), encoding="utf-8"))
    return next((r["RecordId"], r["Value"]) for r in records["DomainRecords"]["Record"]
                if r["RR"].lower() == rr and r["Type"].upper() == type_)

times = []
for i in range({rounds}):
    time.sleep({pause})
    wall, cpu = time.perf_counter(), time.process_time()
    lookup("home", "A")
    times.append((time.perf_counter() - wall, time.process_time() - cpu))
print(json.dumps(times))
"""
    return subprocess.Popen([sys.executable, "-S", "-c", script], stdout=subprocess.PIPE)


def plain_lookup_times(script: subprocess.Popen) -> list[tuple[float, float]]:
    out, _ = script.communicate()
    if script.returncode != 0:
        raise RuntimeError(f"the plain lookup script ended with status {script.returncode}")
    return json.loads(out)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=30, help="setting passes")
    parser.add_argument("--checks", type=int, default=12,
                        help="checking passes to wait for (each comes after 9 quiet ones)")
    parser.add_argument("--ip-page", default=SOURCES["ip_page"],
                        help="the IP page; {page} is the local page (the default), empty: none")
    parser.add_argument("--ipv4-sources", default="",
                        help="the IPv4 sources, e.g. {page} with --ip-page= (the local page as "
                             "the one source); default none")
    args = parser.parse_args()
    SOURCES.update(ip_page=args.ip_page, ipv4_sources=args.ipv4_sources)
    print(f"IP page: {args.ip_page or '(none)'}; IPv4 sources: {args.ipv4_sources or '(none)'}")
    failed = False

    with dnsmock.DnsMock(os.path.join(TLS, "server.pem"), os.path.join(TLS, "server.key")) as mock, \
            IpPage() as page, tempfile.TemporaryDirectory() as tmp:
        mock.add_account(KEY_ID, SECRET)
        mock.add_domain(DOMAIN, KEY_ID)
        mock.add_record(DOMAIN, "home", "A", "198.51.100.1")
        mock.add_account(SCRIPT_KEY_ID, SECRET)
        mock.add_domain(SCRIPT_DOMAIN, SCRIPT_KEY_ID)
        mock.add_record(SCRIPT_DOMAIN, "home", "A", "198.51.100.1")

        # 1 and 2: start-up and memory, over a few starts.
        starts, memory = [], []
        for i in range(5):
            folder = ProgramFolder(os.path.join(tmp, f"start{i}"))
            folder.point_sdk_at(mock.port)
            page.set(body=f"203.0.113.{i + 10}")
            folder.write_settings(settings(page.url, "60"))
            began = time.monotonic()
            program = Program(folder)
            program.wait_for(lambda line: True)
            starts.append(time.monotonic() - began)
            program.wait_for_line(success(f"203.0.113.{i + 10}"))
            memory.append(resident_mb(program.process.pid))
            program.close()
        print(f"start-up to the first log line: median {statistics.median(starts) * 1000:.0f} ms")
        print(f"resident memory after start-up: median {statistics.median(memory):.1f} MB "
              f"(target <= 80)")
        failed |= statistics.median(memory) > 80

        # 3 to 5: one program whose timer brings a pass every 0.6 s.
        folder = ProgramFolder(os.path.join(tmp, "passes"))
        folder.point_sdk_at(mock.port)
        page.set(body="203.0.113.1")
        folder.write_settings(settings(page.url, "0.01", stored="203.0.113.1"))
        program = SampledProgram(folder, mock)
        at = program.wait_for_line(UNCHANGED)
        # Ten passes per checking pass, at 0.6 s each: the script's lookups span
        # the same minutes.
        plain_script = start_plain_lookups(mock.port, (args.checks + 1) * 10)
        clock_from, stat_from = cpu_seconds(program.process.pid), stat_cpu_seconds(program.process.pid)
        quiet_cpu, quiet_wall, checks = [], [], []  # checks: (CPU s, wall s) per checking pass
        while len(checks) < args.checks + 1:
            hits = page.hits
            while page.hits == hits:  # the next pass starts now
                time.sleep(0.0005)
            began = time.monotonic()
            at = program.wait_for_line(UNCHANGED, start=at + 1)
            cpu, checked = program.pass_cost(at)
            wall = program.samples[at][1] - began
            if checked:
                checks.append((cpu, wall))
            else:
                quiet_cpu.append(cpu)
                quiet_wall.append(wall)
        print(f"CPU over the unchanged passes: {cpu_seconds(program.process.pid) - clock_from:.3f} s "
              f"by the process's CPU clock, "
              f"{stat_cpu_seconds(program.process.pid) - stat_from:.2f} s by /proc/<pid>/stat")
        quiet = sum(quiet_cpu) / len(quiet_cpu)
        print(f"quiet pass (unchanged, no service call): {quiet * 1000:.2f} ms CPU in the program "
              f"(target <= 2), mean over {len(quiet_cpu)} passes; wall median "
              f"{statistics.median(quiet_wall) * 1000:.1f} ms")
        failed |= quiet > 0.002

        # The first lookup on either side imports the request's module and opens
        # the connection: a one-off, left out of both.
        checks = checks[1:]
        plain_lookups = plain_lookup_times(plain_script)[1:]
        check_cpu = statistics.fmean(c for c, _ in checks)
        check_wall = statistics.median(w for _, w in checks)
        plain_wall = statistics.median(w for w, _ in plain_lookups)
        plain_cpu = statistics.fmean(c for _, c in plain_lookups)
        extra_wall = check_wall - statistics.median(quiet_wall)
        extra_cpu = check_cpu - quiet
        print(f"checking pass (one lookup): {check_cpu * 1000:.1f} ms CPU in the program, mean over "
              f"{len(checks)} (from {min(c for c, _ in checks) * 1000:.1f} to "
              f"{max(c for c, _ in checks) * 1000:.1f}); wall median {check_wall * 1000:.1f} ms; "
              f"beyond a quiet pass {extra_cpu * 1000:.1f} ms CPU, {extra_wall * 1000:.1f} ms wall")
        print(f"plain SDK lookup script (one kept client, {len(plain_lookups)} lookups): "
              f"{plain_cpu * 1000:.1f} ms CPU (mean), wall median {plain_wall * 1000:.1f} ms")
        print(f"checking pass against the script, beyond a quiet pass: wall "
              f"{extra_wall / plain_wall:.2f}, CPU {extra_cpu / plain_cpu:.2f} (target <= 1.10); "
              f"whole pass: wall {check_wall / plain_wall:.2f}, CPU {check_cpu / plain_cpu:.2f}")
        failed |= extra_wall / plain_wall > 1.10 or extra_cpu / plain_cpu > 1.10

        pass_times = []
        for i in range(args.rounds):
            value = f"198.51.100.{i + 100}"
            hits = page.hits
            page.set(body=value)
            while page.hits == hits:  # the pass that reads the new answer starts now
                time.sleep(0.0005)
            began = time.monotonic()
            at = program.wait_for_line(success(value), start=at + 1)
            pass_times.append(time.monotonic() - began)
        program.close()

        plain_times = plain_script_times(mock.port, args.rounds)
        ratio = statistics.median(pass_times) / statistics.median(plain_times)
        print(f"setting pass: median {statistics.median(pass_times) * 1000:.1f} ms; plain SDK "
              f"script: median {statistics.median(plain_times) * 1000:.1f} ms; ratio {ratio:.2f} "
              f"(target <= 1.10)")
        failed |= ratio > 1.10
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
