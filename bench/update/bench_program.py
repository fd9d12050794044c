"""The whole program against loopback servers, in one run:

  1. start-up: from starting the program to its first log line;
  2. resident memory once the start-up pass has logged its line;
  3. CPU time the program spends on a pass that finds the address unchanged;
  4. the time of a pass that sets the record, against a plain Python script
     making the same two SDK calls against the same mock.

Run after building (see README.md):
    CORVANE_DIST_DIR=dist CORVANE_SOURCE_DIR=. CORVANE_TEST_TLS_DIR=build/test-tls \
    python3.11 bench/update/bench_program.py

Exits 1 when a target is missed: unchanged pass <= 2 ms CPU, setting pass
<= 1.1 x the plain script, resident memory <= 80 MB.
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
from program import DIST, SUCCESS, TLS, UNCHANGED, Program, ProgramFolder, encrypt_key_text  # noqa: E402

KEY_ID, SECRET, DOMAIN, REGION = "LTAI5tBenchKeyId00000000", "bench-secret-000000000000000000", \
    "example.com", "cn-hangzhou"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def resident_mb(pid: int) -> float:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def settings(page_url: str, interval: str, stored: str | None = None) -> dict[str, str]:
    values = {"主域名": DOMAIN, "记录值": "A", "二级域名": "home", "IP网页": page_url,
              "地域": REGION, "自动更新时间": interval,
              "AccessKeyId": encrypt_key_text(KEY_ID), "AccessKeySecret": encrypt_key_text(SECRET)}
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


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()
    failed = False

    with dnsmock.DnsMock(os.path.join(TLS, "server.pem"), os.path.join(TLS, "server.key")) as mock, \
            IpPage() as page, tempfile.TemporaryDirectory() as tmp:
        mock.add_account(KEY_ID, SECRET)
        mock.add_domain(DOMAIN, KEY_ID)
        mock.add_record(DOMAIN, "home", "A", "198.51.100.1")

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

        # 3 and 4: one program whose timer brings a pass every 0.6 s.
        folder = ProgramFolder(os.path.join(tmp, "passes"))
        folder.point_sdk_at(mock.port)
        page.set(body="203.0.113.1")
        folder.write_settings(settings(page.url, "0.01", stored="203.0.113.1"))
        program = Program(folder)
        pid = program.process.pid
        at = program.wait_for_line(UNCHANGED)
        first_cpu, first_at = cpu_seconds(pid), at
        for _ in range(args.rounds):
            at = program.wait_for_line(UNCHANGED, start=at + 1)
        per_pass = (cpu_seconds(pid) - first_cpu) / args.rounds
        print(f"unchanged pass: {per_pass * 1000:.2f} ms CPU in the program (target <= 2), "
              f"over {at - first_at} passes")
        failed |= per_pass > 0.002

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
