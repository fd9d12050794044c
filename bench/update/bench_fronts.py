"""The program's two fronts against loopback servers, in one run:

  1. without a window (--headless): resident memory after 1,000 passes at a
     6 ms interval, the address unchanged, and the CPU time of the whole
     process per quiet pass (unchanged, no call to the DNS service);
  2. the same CPU figure at a 60 ms interval, pass by pass, where no two
     passes come together;
  3. the window (on Qt's offscreen platform, as a machine without a display
     runs it): resident memory after the same 1,000 passes;
  4. --once from its start to its exit, against a plain Python script that
     imports the SDK and makes the same lookup (one DescribeDomainRecords of
     the same domain, against the same mock), the two run in turn, each
     started directly by this script (no shell), each round both.

How the CPU is charged: as in bench_long_run.py, the process's CPU-time clock
is read as each log line arrives, together with the mock's count of lookups.
Over the 1,000 passes the whole process's CPU, less what its checking passes
(every 10th unchanged pass in a row looks the record up) were charged, is
divided by the quiet passes. At the 60 ms interval each quiet pass is charged
the CPU between its line and the line before.

For comparison, the floor under the 60 ms figure: the same page fetched every
60 ms by libcurl alone, called from this script's own process (ctypes) on one
reused handle, as the program reuses its own, and nothing else. On a virtual
machine much of a request's CPU after an idle wait goes to waking up (cold
caches, the exit from idle), which no pass can avoid.

With --smaps, the largest mappings of each front's resident memory are listed
(/proc/<pid>/smaps), to see where the memory goes.

Run after building (see README.md):
    CORVANE_DIST_DIR=dist CORVANE_SOURCE_DIR=. CORVANE_TEST_TLS_DIR=build/test-tls \
    python3.11 bench/update/bench_fronts.py

With --headless-only, only 1 and 2 run (about half a minute).

Exits 1 when a target is missed: without a window <= 45 MB resident after
1,000 passes and <= 0.5 ms CPU per quiet pass (both intervals); the window
<= 65 MB after 1,000 passes; --once <= 1.2 x the plain script's wall time
(medians).
"""

import argparse
import ctypes
import ctypes.util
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
from bench_program import (DOMAIN, KEY_ID, LOOKUP, REGION, SECRET, SampledProgram,  # noqa: E402
                           cpu_seconds, resident_mb, settings)
from ippage.ip_page import IpPage  # noqa: E402
from program import DIST, TLS, UNCHANGED, ProgramFolder, program_env  # noqa: E402

PASSES = 1_000


class FrontProgram(SampledProgram):
    """SampledProgram with the program's options."""

    def __init__(self, folder: ProgramFolder, mock: dnsmock.DnsMock, args: tuple[str, ...]):
        self.mock = mock
        self.samples = []
        super(SampledProgram, self).__init__(folder, args)


def largest_mappings(pid: int, count: int = 12) -> list[tuple[float, str]]:
    """(resident MB, name) of the largest mappings, those of one file summed."""
    by_name: dict[str, float] = {}
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                name = fields[5] if len(fields) > 5 else "[anonymous]"
            elif fields[0] == "Rss:":
                by_name[name] = by_name.get(name, 0.0) + int(fields[1]) / 1024
    return sorted(((mb, n) for n, mb in by_name.items()), reverse=True)[:count]


def run_passes(mock, page, tmp: str, name: str, args: tuple[str, ...], interval: str,
               passes: int, show_smaps: bool) -> tuple[float, float, list[float]]:
    """Resident MB after `passes` unchanged passes, CPU seconds per quiet pass
    over them (checking passes charged apart), and the quiet passes' CPU one by one."""
    folder = ProgramFolder(os.path.join(tmp, name))
    folder.point_sdk_at(mock.port)
    page.set(body="203.0.113.1")
    folder.write_settings(settings(page.url, interval, stored="203.0.113.1"))
    program = FrontProgram(folder, mock, args)
    try:
        pid = program.process.pid
        at = program.wait_for_line(UNCHANGED)
        cpu_from = cpu_seconds(pid)
        checks, quiet = [], []
        for _ in range(passes):
            at = program.wait_for_line(UNCHANGED, start=at + 1, timeout=120)
            cpu, checked = program.pass_cost(at)
            (checks if checked else quiet).append(cpu)
        total = cpu_seconds(pid) - cpu_from
        memory = resident_mb(pid)
        if show_smaps:
            print(f"  largest mappings of {name} ({memory:.1f} MB resident):")
            for mb, mapping in largest_mappings(pid):
                print(f"    {mb:6.1f} MB  {mapping}")
    finally:
        program.close()
    assert program.process.returncode == 0, program.errors
    per_quiet = (total - sum(checks)) / max(1, len(quiet))
    return memory, per_quiet, quiet


PLAIN_LOOKUP = """
import json, os, sys
sys.modules.setdefault("OpenSSL", None)  # the program's folder has no pyOpenSSL either
sys.path.insert(0, {packages!r})
sys.path.insert(0, {tests!r})
from dnsmock.sdkconfig import configure_sdk
configure_sdk("127.0.0.1:{port}", {ca!r}, ({region!r},))
from aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest import DescribeDomainRecordsRequest
from aliyunsdkcore.client import AcsClient
client = AcsClient({key_id!r}, {secret!r}, {region!r})
request = DescribeDomainRecordsRequest()
request.set_protocol_type("https")
request.set_accept_format("json")
request.set_DomainName({domain!r})
request.set_PageNumber(1)
request.set_PageSize(500)
records = json.loads(str(client.do_action_with_exception(request), encoding="utf-8"))
value = next(r["Value"] for r in records["DomainRecords"]["Record"]
             if r["RR"].lower() == "home" and r["Type"].upper() == "A")
print(value)
"""


def once_against_script(mock, page, tmp: str, rounds: int) -> tuple[list[float], list[float]]:
    """Wall seconds of --once and of the plain script, `rounds` each, in turn."""
    folder = ProgramFolder(os.path.join(tmp, "once"))
    folder.point_sdk_at(mock.port)
    page.set(body="203.0.113.1")
    (record,) = [r for r in mock.records(DOMAIN) if r["RR"] == "home" and r["Type"] == "A"]
    mock.change_record(record["RecordId"], Value="203.0.113.1")
    folder.write_settings(settings(page.url, "60", stored="203.0.113.1"))
    script = os.path.join(tmp, "plain_lookup.py")
    with open(script, "w") as f:
        f.write(PLAIN_LOOKUP.format(packages=os.path.join(DIST, "Profiles", "packages"),
                                    tests=os.path.join(SOURCE, "tests"), port=mock.port,
                                    ca=os.path.join(TLS, "ca.pem"), region=REGION,
                                    key_id=KEY_ID, secret=SECRET, domain=DOMAIN))
    env = program_env(folder, QT_QPA_PLATFORM=None)
    corvane = [os.path.join(folder.root, "corvane"), "--once"]
    # As the program's interpreter runs: the site module, no user site folder.
    plain = [sys.executable, "-s", script]
    once_times, plain_times = [], []
    for i in range(rounds + 1):
        lookups = mock.count(LOOKUP, KEY_ID)
        began = time.monotonic()
        once = subprocess.run(corvane, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        took = time.monotonic() - began
        assert once.returncode == 0, once.stderr.decode()
        assert mock.count(LOOKUP, KEY_ID) == lookups + 1, "--once looks the record up once"
        began = time.monotonic()
        out = subprocess.run(plain, env={"PATH": env["PATH"], "LANG": "C.UTF-8"},
                             stdin=subprocess.DEVNULL, capture_output=True)
        plain_took = time.monotonic() - began
        assert out.returncode == 0 and out.stdout.strip() == b"203.0.113.1", out.stderr.decode()
        if i > 0:  # the first round fills the page cache for both
            once_times.append(took)
            plain_times.append(plain_took)
    return once_times, plain_times


def bare_fetch_cpu(url: str, rounds: int = 90, pause: float = 0.06) -> float:
    """CPU seconds of this thread per GET of `url` by libcurl alone, one every
    `pause` seconds on one reused handle, the wait between them included."""
    curl = ctypes.CDLL(ctypes.util.find_library("curl") or "libcurl.so.4")
    curl.curl_easy_init.restype = ctypes.c_void_p
    curl.curl_easy_setopt.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    curl.curl_easy_perform.argtypes = [ctypes.c_void_p]
    curl.curl_easy_cleanup.argtypes = [ctypes.c_void_p]
    sink_type = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                 ctypes.c_size_t, ctypes.c_void_p)
    sink = sink_type(lambda data, size, count, user: size * count)
    CURLOPT_URL, CURLOPT_WRITEFUNCTION, CURLOPT_NOSIGNAL = 10002, 20011, 99
    handle = curl.curl_easy_init()
    address = ctypes.c_char_p(url.encode())
    curl.curl_easy_setopt(handle, CURLOPT_URL, ctypes.cast(address, ctypes.c_void_p))
    curl.curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ctypes.cast(sink, ctypes.c_void_p))
    curl.curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1)
    try:
        assert curl.curl_easy_perform(handle) == 0, "libcurl could not fetch the page"
        began = time.thread_time()
        for _ in range(rounds):
            time.sleep(pause)
            assert curl.curl_easy_perform(handle) == 0, "libcurl could not fetch the page"
        return (time.thread_time() - began) / rounds
    finally:
        curl.curl_easy_cleanup(handle)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--passes", type=int, default=PASSES)
    parser.add_argument("--spaced-passes", type=int, default=100,
                        help="quiet passes at the 60 ms interval")
    parser.add_argument("--once-rounds", type=int, default=15)
    parser.add_argument("--smaps", action="store_true", help="list the largest mappings")
    parser.add_argument("--headless-only", action="store_true",
                        help="measure only --headless (1 and 2)")
    args = parser.parse_args()
    failed = False

    with dnsmock.DnsMock(os.path.join(TLS, "server.pem"), os.path.join(TLS, "server.key")) as mock, \
            IpPage() as page, tempfile.TemporaryDirectory() as tmp:
        mock.add_account(KEY_ID, SECRET)
        mock.add_domain(DOMAIN, KEY_ID)
        mock.add_record(DOMAIN, "home", "A", "203.0.113.1")

        memory, quiet, _ = run_passes(mock, page, tmp, "headless", ("--headless",), "0.0001",
                                      args.passes, args.smaps)
        print(f"--headless after {args.passes} passes (6 ms interval): {memory:.1f} MB resident "
              f"(target <= 45); {quiet * 1000:.3f} ms CPU per quiet pass, whole process "
              f"(target <= 0.5)")
        failed |= memory > 45 or quiet > 0.0005

        _, _, spaced = run_passes(mock, page, tmp, "spaced", ("--headless",), "0.001",
                                  args.spaced_passes, False)
        spaced_cpu = statistics.fmean(spaced)
        print(f"--headless at a 60 ms interval: {spaced_cpu * 1000:.3f} ms CPU per quiet pass, "
              f"mean over {len(spaced)} (median {statistics.median(spaced) * 1000:.3f}; "
              f"target <= 0.5)")
        failed |= spaced_cpu > 0.0005
        print(f"  for comparison, libcurl alone fetching the same page every 60 ms in this "
              f"process: {bare_fetch_cpu(page.url) * 1000:.3f} ms CPU per GET (no target)")
        if args.headless_only:
            return 1 if failed else 0

        window, window_quiet, _ = run_passes(mock, page, tmp, "window", (), "0.0001",
                                             args.passes, args.smaps)
        print(f"the window (offscreen) after {args.passes} passes: {window:.1f} MB resident "
              f"(target <= 65); {window_quiet * 1000:.3f} ms CPU per quiet pass")
        failed |= window > 65

        once, plain = once_against_script(mock, page, tmp, args.once_rounds)
        ratio = statistics.median(once) / statistics.median(plain)
        print(f"--once, start to exit: median {statistics.median(once) * 1000:.0f} ms "
              f"({min(once) * 1000:.0f} to {max(once) * 1000:.0f}); plain SDK lookup script: "
              f"median {statistics.median(plain) * 1000:.0f} ms ({min(plain) * 1000:.0f} to "
              f"{max(plain) * 1000:.0f}); ratio {ratio:.2f} (target <= 1.20)")
        failed |= ratio > 1.2
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
