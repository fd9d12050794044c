"""The whole program over many passes, against loopback servers: 20,000 passes
at a short interval, the address changing now and then.

Reports resident memory every 1,000 passes, the growth per 1,000 passes once
the log holds its full 10,000 pass entries (from 5,000 passes later on, when
the allocator has settled), and the CPU time of the whole process per quiet
pass: an unchanged pass that makes no call to the DNS service. Every 10th
unchanged pass in a row also looks the record up through the SDK; those
checking passes are counted and charged apart.

How the CPU is split: as each log line arrives, the reader samples the
process's CPU time (its CPU-time clock, in nanoseconds; /proc/<pid>/stat's
utime + stime, in 10 ms ticks, is the fallback: see bench_program.py) and the
mock's own count of DescribeDomainRecords calls. A line is a checking pass's
when the count rose since the line before; its pass is charged the CPU between
the two samples. At a 6 ms interval a pass may still be under way in the
program's other threads when its line arrives, so single quiet passes are not
charged one by one: the quiet figure is taken over blocks of 1,000 passes with
no address change, as the block's whole CPU, minus what its checking passes
were charged, divided by its quiet passes. The block's total is exact
whatever the attribution; only the checking passes' share depends on it.
Lines that arrived within 0.5 ms of the one before (read together) are
counted and reported: a checking line read together with the next quiet one
is charged that pass too, which makes the quiet figure lower, so their share
says how far to trust the split. The median block is reported.

Run after building (see README.md):
    CORVANE_DIST_DIR=dist CORVANE_SOURCE_DIR=. CORVANE_TEST_TLS_DIR=build/test-tls \
    python3.11 bench/update/bench_long_run.py

Exits 1 when a target is missed: growth < 0.1 MB per 1,000 unchanged passes
once the log is full; <= 1 ms CPU per quiet pass.
"""

import argparse
import os
import sys
import tempfile
import time

SOURCE = os.environ["CORVANE_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))

import dnsmock  # noqa: E402
from bench_program import DOMAIN, KEY_ID, SECRET, SampledProgram, cpu_seconds, resident_mb, settings, success  # noqa: E402
from ippage.ip_page import IpPage  # noqa: E402
from program import TLS, UNCHANGED, ProgramFolder  # noqa: E402

LOG_LIMIT = 10_000
SETTLING = 5_000


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--passes", type=int, default=20_000)
    parser.add_argument("--change-every", type=int, default=2_500,
                        help="passes between address changes")
    parser.add_argument("--interval", default="0.0001", help="minutes (0.0001 is 6 ms)")
    args = parser.parse_args()

    with dnsmock.DnsMock(os.path.join(TLS, "server.pem"), os.path.join(TLS, "server.key")) as mock, \
            IpPage() as page, tempfile.TemporaryDirectory() as tmp:
        mock.add_account(KEY_ID, SECRET)
        mock.add_domain(DOMAIN, KEY_ID)
        mock.add_record(DOMAIN, "home", "A", "198.51.100.1")
        folder = ProgramFolder(os.path.join(tmp, "long"))
        folder.point_sdk_at(mock.port)
        address = "203.0.113.1"
        page.set(body=address)
        folder.write_settings(settings(page.url, args.interval, stored=address))

        program = SampledProgram(folder, mock)
        pid = program.process.pid
        began = time.monotonic()
        at = program.wait_for_line(UNCHANGED)
        passes, changes = 1, 0
        # Per block of 1,000 passes: resident memory at its end, and CPU over
        # it when every pass in it found the address unchanged.
        memory: list[tuple[int, float]] = [(0, resident_mb(pid))]
        quiet_cpu: list[float] = []  # per clean block: CPU per quiet pass
        check_cpu: list[float] = []  # per checking pass in clean blocks
        together = lines_seen = 0
        clean_growth: list[tuple[int, float]] = []  # (passes at a clean block's end, MB added)
        block_cpu, block_clean, block_checks = cpu_seconds(pid), True, []
        print("passes    resident MB")
        while passes < args.passes:
            if passes % args.change_every == 0:
                changes += 1
                address = f"203.0.113.{10 + changes % 200}"
                page.set(body=address)
                at = program.wait_for_line(success(address), start=at + 1, timeout=120)
                block_clean = False
            else:
                at = program.wait_for_line(UNCHANGED, start=at + 1, timeout=120)
                cpu, checked = program.pass_cost(at)
                if checked:
                    block_checks.append(cpu)
                lines_seen += 1
                together += program.samples[at][1] - program.samples[at - 1][1] < 0.0005
            passes += 1
            if passes % 1000 == 0:
                now_cpu = cpu_seconds(pid)
                memory.append((passes, resident_mb(pid)))
                if block_clean:
                    quiet_cpu.append((now_cpu - block_cpu - sum(block_checks))
                                     / (1000 - len(block_checks)))
                    check_cpu.extend(block_checks)
                    clean_growth.append((passes, memory[-1][1] - memory[-2][1]))
                block_cpu, block_clean, block_checks = now_cpu, True, []
                print(f"{passes:6d}    {memory[-1][1]:8.1f}", flush=True)
        elapsed = time.monotonic() - began
        took = program.close()
        assert program.process.returncode == 0, program.errors

    # Once the log is full, each pass frees its oldest entry; the allocator's
    # free lists take some thousand passes to settle into that pattern (a
    # one-time step of a few MB, the same with the log alone in
    # bench_runlog). Growth is measured after it.
    by_passes = dict(memory)
    settled = LOG_LIMIT + SETTLING
    full = [(n, mb) for n, mb in memory if n >= settled]
    overall = (full[-1][1] - full[0][1]) / ((full[-1][0] - full[0][0]) / 1000) if len(full) > 1 \
        else float("nan")
    clean = [mb for n, mb in clean_growth if n > settled]
    growth = sum(clean) / len(clean) if clean else float("nan")
    cpu = sorted(quiet_cpu)[len(quiet_cpu) // 2] if quiet_cpu else float("nan")
    check = sum(check_cpu) / len(check_cpu) if check_cpu else float("nan")
    print(f"{passes} passes ({changes} setting the record) in {elapsed:.0f} s; closing took "
          f"{took:.2f} s")
    print(f"resident memory: {memory[0][1]:.1f} MB at start, {memory[-1][1]:.1f} MB at the end")
    if LOG_LIMIT in by_passes and settled in by_passes:
        print(f"log full at {LOG_LIMIT} passes: {by_passes[LOG_LIMIT]:.1f} MB; settled at "
              f"{settled}: {by_passes[settled]:.1f} MB")
    print(f"growth once the log is full, from {settled} passes on: {growth:+.3f} MB per 1,000 "
          f"unchanged passes, over {len(clean)} blocks (target < 0.1); {overall:+.3f} MB per "
          f"1,000 passes counting those that set the record")
    print(f"CPU per quiet pass (unchanged, no service call), whole process: {cpu * 1000:.2f} ms, "
          f"median over {len(quiet_cpu)} blocks of 1,000 (target <= 1; blocks from "
          f"{min(quiet_cpu, default=float('nan')) * 1000:.2f} to "
          f"{max(quiet_cpu, default=float('nan')) * 1000:.2f} ms)")
    print(f"checking pass (one lookup), whole process: {check * 1000:.1f} ms CPU, mean over "
          f"{len(check_cpu)}; {together} of {lines_seen} unchanged lines read within 0.5 ms of "
          f"the line before")
    return 0 if growth < 0.1 and cpu <= 0.001 else 1


if __name__ == "__main__":
    sys.exit(main())
