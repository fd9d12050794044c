"""Whatever a test starts ends with it, also when the test is killed outright.

Kills a test process with SIGKILL while its children run, and checks that the
children go too: the window tests' IP page and DNS API mock (C++, QProcess),
the program the single-instance test starts (C++, fork and exec), and the
program a Python test starts through program.py.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

SOURCE = os.environ["CORVANE_SOURCE_DIR"]
PYTHON = sys.executable


def children(pid: int) -> dict[int, str]:
    """The live children of `pid`: pid -> command line."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        fields = stat[stat.rindex(b")") + 2:].split()
        if int(fields[1]) == pid and fields[0] != b"Z":
            found[int(entry)] = cmdline
    return found


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(b")") + 2:].split()[0] != b"Z"


def wait_until(condition, timeout: float) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def kill_and_check_children_go(test: subprocess.Popen, wanted) -> None:
    """Waits until test's children satisfy `wanted`, freezes and kills the
    test, then expects every one of those children gone."""
    seen: dict[int, str] = {}

    def ready() -> bool:
        seen.clear()
        seen.update(children(test.pid))
        return wanted(seen)

    try:
        assert wait_until(ready, 60), f"children never came up: {seen}"
        # Frozen first, so that it cannot end its children itself before the kill.
        os.kill(test.pid, signal.SIGSTOP)
        seen.update(children(test.pid))
        os.kill(test.pid, signal.SIGKILL)
        test.wait(timeout=10)
        assert wait_until(lambda: not any(alive(pid) for pid in seen), 10), \
            "left running: " + "; ".join(cmd for pid, cmd in seen.items() if alive(pid))
    finally:
        for pid in seen:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        if test.poll() is None:
            test.kill()
            test.wait()


def test_the_window_tests_servers_end_with_them(tmp_path):
    window_tests = os.environ["CORVANE_WINDOW_TESTS"]
    # Killed, the test cannot remove its temporary folder: it goes below ours.
    test = subprocess.Popen([window_tests, "--gtest_filter=WindowEndToEndTest.*"],
                            env={**os.environ, "TMPDIR": str(tmp_path)},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    kill_and_check_children_go(
        test, lambda seen: sum("ip_page.py" in c or "dnsmock" in c for c in seen.values()) == 2)


def test_the_program_ends_with_the_cpp_test_that_started_it(tmp_path):
    test = subprocess.Popen([os.environ["CORVANE_APP_TESTS"],
                             "--gtest_filter=SingleInstanceProcessTest.*"],
                            env={**os.environ, "TMPDIR": str(tmp_path)},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    kill_and_check_children_go(
        test, lambda seen: any(c.split(" ")[0].endswith("/corvane") for c in seen.values()))


def test_the_program_ends_with_the_python_test_that_started_it(tmp_path):
    script = textwrap.dedent(f"""
        import sys, time
        sys.path[:0] = [{os.path.join(SOURCE, "tests")!r}, {os.path.join(SOURCE, "tests", "e2e")!r}]
        from program import Program, ProgramFolder
        folder = ProgramFolder({str(tmp_path / "corvane")!r})
        folder.write_settings({{"IP网页": "http://127.0.0.1:1/ip", "自动更新时间": "60"}})
        Program(folder, ("--headless",))
        time.sleep(600)
        """)
    test = subprocess.Popen([PYTHON, "-c", script])
    kill_and_check_children_go(
        test, lambda seen: any(c.split(" ")[0].endswith("/corvane") for c in seen.values()))


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))
