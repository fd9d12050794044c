"""How the program ends: stop signals at any moment, a bounded ending whatever
a pass does, one instance's passes at a time, and a standard output that
nobody reads."""

import fcntl
import os
import re
import signal
import time

import pytest

from conftest import DOMAIN, settings_for
from program import SUCCESS, UNCHANGED, Program, ProgramFolder, wait_until

STOP_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


def ended_within(program: Program, seconds: float) -> None:
    began = time.monotonic()
    program.process.wait(timeout=seconds + 10)
    took = time.monotonic() - began
    assert took < seconds, f"ending took {took:.1f} s"


@pytest.mark.parametrize("sig", STOP_SIGNALS, ids=lambda s: s.name)
def test_a_stop_signal_while_the_start_up_box_is_open_ends_the_program(sig, page, tmp_path, start):
    # Without the SDK the module's import fails, and start-up shows the "错误"
    # box and waits in it.
    folder = ProgramFolder(str(tmp_path / "corvane"), with_sdk=False)
    folder.write_settings(settings_for(page.url, interval="0.01"))
    program = start(folder)
    assert wait_until(lambda: any(line.startswith("错误: ") for line in program.errors)), \
        program.errors
    with open(f"/proc/{program.process.pid}/limits") as f:
        core = [line for line in f if line.startswith("Max core file size")]
    assert core and core[0].split()[4:6] == ["0", "0"], core

    time.sleep(0.3)  # the box is open now
    program.process.send_signal(sig)
    # Well inside the 5 s bound: nothing runs that could hold the ending up,
    # so it must not be the bound that ends the process.
    ended_within(program, 3)
    assert program.process.returncode == 0
    assert page.hits == 0, "start-up stopped: no pass ran"


def test_a_pass_stalled_in_the_api_is_given_up_and_a_second_start_waits_for_it(
        mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="0.01"))
    before = folder.read_settings()
    mock.stall("*")
    first = start(folder)
    assert wait_until(lambda: mock.stalled >= 1), first.errors
    hits = page.hits

    began = time.monotonic()
    first.process.send_signal(signal.SIGTERM)
    # A start while the first is still ending waits for the lock: it shows
    # nothing and runs no pass until the first has gone, then runs as usual.
    time.sleep(0.2)
    second = start(folder)
    while first.process.poll() is None:
        assert second.lines == [], "the second ran while the first was still ending"
        assert page.hits == hits, "no pass started after the signal"
        assert time.monotonic() - began < 5, "ending took too long"
        time.sleep(0.02)
    took = time.monotonic() - began
    assert took < 5, f"ending took {took:.1f} s"
    assert first.process.returncode == 0
    assert folder.read_settings() == before, "the given-up pass stored nothing"

    mock.stall(None)
    second.wait_for_line(SUCCESS.format(domain=DOMAIN, rr="home", type="A", value="203.0.113.7"))
    assert second.close() < 5
    assert second.process.returncode == 0


def test_a_start_beside_a_running_instance_still_ends_at_once(mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="7"))
    first = start(folder)
    first.wait_for(lambda line: "203.0.113.7" in line)
    began = time.monotonic()
    second = start(folder)
    second.process.wait(timeout=30)
    assert time.monotonic() - began < 3, "a running instance is not waited for"
    assert second.process.returncode == 0
    assert second.lines == []
    assert first.close() < 5


def test_standard_output_nobody_reads_does_not_stop_passes(mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="0.00002", IP="203.0.113.7"))
    program = start(folder, read_output=False)
    # The smallest pipe, so that it fills after a few dozen entries.
    fcntl.fcntl(program.process.stdout.fileno(), fcntl.F_SETPIPE_SZ, 4096)

    # Far more passes than the pipe and the writer's queue (1,000 entries)
    # hold: every one of them needs the window's thread for its entry.
    assert wait_until(lambda: page.hits >= 1500, timeout=120), \
        f"passes stopped after {page.hits} page reads"

    program.start_reading()
    notice = re.compile(r"--- 标准输出读取过慢, 略去 (\d+) 条日志 ---")
    at = program.wait_for(lambda line: notice.fullmatch(line) is not None)
    assert int(notice.fullmatch(program.lines[at]).group(1)) > 0
    assert at >= 1000, "the queued entries come first"
    assert program.lines[at - 1] == UNCHANGED
    program.wait_for_line(UNCHANGED, start=at + 1)
    assert program.close() < 5
    assert program.process.returncode == 0
