"""Runs the built program the way a user does, in a test copy of its folder.

The copy holds the program itself, links to the built runtime, standard
library and velmora module, a packages folder whose entries link to the built
ones plus the test-only start-up file that points the SDK at the local DNS API
mock, and a settings file written by the test.
"""

from __future__ import annotations

import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

DIST = os.environ["CORVANE_DIST_DIR"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
TLS = os.environ["CORVANE_TEST_TLS_DIR"]

if os.path.join(SOURCE, "tests") not in sys.path:
    sys.path.insert(0, os.path.join(SOURCE, "tests"))
from support.lifetime import end_with_this_process  # noqa: E402

SUCCESS = "解析成功 -> 域名:{domain} 主机:{rr} 记录类型:{type} 记录值:{value}"
UNCHANGED = "---------   IP 没有改变   ----------------- ------------- ---------------- --------------"


def wait_until(condition, timeout: float = 60.0) -> bool:
    """Polls `condition` until it holds (True) or `timeout` seconds pass (False)."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


# The local time every log entry starts with on standard output ("2026-12-17 16:11:37 ").
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")


def log_line(raw: str) -> str:
    """A line of standard output without the entry's time stamp."""
    return raw[20:] if STAMP.match(raw) else raw


def log_lines(stdout: bytes) -> list[str]:
    return [log_line(line) for line in stdout.decode("utf-8").splitlines()]


def encrypt_key_text(text: str, key: str = "q4") -> str:
    """The stored form of a key text, made by the openssl command line."""
    key_hex = key.encode("utf-8")[:24].ljust(24, b"\0").hex()
    iv_hex = key.encode("utf-8")[:8].ljust(8, b"\0").hex()
    out = subprocess.run(["openssl", "enc", "-des-ede3-cbc", "-K", key_hex, "-iv", iv_hex,
                          "-a", "-A"], input=text.encode("utf-8"), capture_output=True,
                         check=True)
    return out.stdout.decode("ascii").strip()


def settings_text(values: dict[str, str]) -> bytes:
    lines = ["[Config]"] + [f"{key}={value}" for key, value in values.items()]
    return ("\r\n".join(lines) + "\r\n").encode("gbk")


class ProgramFolder:
    """A test copy of the program's folder below `root`."""

    def __init__(self, root: str, with_sdk: bool = True):
        self.root = root
        profiles = os.path.join(root, "Profiles")
        os.makedirs(profiles)
        shutil.copy2(os.path.join(DIST, "corvane"), os.path.join(root, "corvane"))
        for sub in ("dll", "lib"):
            os.symlink(os.path.join(DIST, "Profiles", sub), os.path.join(profiles, sub))
        self.packages = os.path.join(profiles, "packages")
        os.makedirs(self.packages)
        built = os.path.join(DIST, "Profiles", "packages")
        for entry in os.listdir(built):
            if not with_sdk and entry.startswith(("aliyunsdk", "aliyun_python_sdk")):
                continue
            os.symlink(os.path.join(built, entry), os.path.join(self.packages, entry))
        self.settings_path = os.path.join(profiles, "velmora.ini")
        self.run_dir = os.path.join(root, "run")
        os.makedirs(self.run_dir, mode=0o700)

    def point_sdk_at(self, mock_port: int) -> None:
        import dnsmock

        dnsmock.write_startup_file(self.packages, mock_port, os.path.join(TLS, "ca.pem"))

    def write_settings(self, values: dict[str, str]) -> None:
        with open(self.settings_path, "wb") as f:
            f.write(settings_text(values))

    def read_settings(self) -> bytes:
        with open(self.settings_path, "rb") as f:
            return f.read()

    def stored(self, section: str, key: str) -> str | None:
        """The value of `key` in `[section]` of the settings file, or None."""
        inside = False
        for line in self.read_settings().decode("gbk").splitlines():
            if line.startswith("["):
                inside = line == f"[{section}]"
            elif inside and line.partition("=")[0] == key:
                return line.partition("=")[2]
        return None

    def stored_address(self) -> str | None:
        for line in self.read_settings().decode("gbk").splitlines():
            key, _, value = line.partition("=")
            if key.strip().lower() == "ip":
                return value
        return None


# The sanitizers' options of a run of the program built with them
# (scripts/test-sanitizers.sh): passed on to the program, each with its
# reports sent to files in `sanitizer_reports` when a test names that folder
# (conftest.py does, and fails the test on any file found there after it).
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
sanitizer_reports: str | None = None


def sanitizer_env() -> dict[str, str]:
    env = {}
    for name in SANITIZER_OPTIONS:
        if name in os.environ:
            options = os.environ[name]
            if sanitizer_reports is not None:
                options += ":log_path=" + os.path.join(sanitizer_reports, "report")
            env[name] = options
    # With these, the runtime allocates its objects with malloc, where
    # LeakSanitizer looks for what they still reach.
    if env and "PYTHONMALLOC" in os.environ:
        env["PYTHONMALLOC"] = os.environ["PYTHONMALLOC"]
    return env


def sanitizer_runtime() -> str | None:
    """The AddressSanitizer runtime the built program is linked with, if any."""
    out = subprocess.run(["ldd", os.path.join(DIST, "corvane")], capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0].startswith("libasan") and len(fields) >= 3:
            return fields[2]
    return None


def program_env(folder: ProgramFolder, **changes: str | None) -> dict[str, str]:
    """The environment the program runs in: no display, a runtime folder of
    the test's own; `changes` set values, None removes one."""
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": folder.root,
        "XDG_RUNTIME_DIR": folder.run_dir,
        "QT_QPA_PLATFORM": "offscreen",
        "LANG": "C.UTF-8",
        **sanitizer_env(),
    }
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    # The sanitizers' runtime must be the first library in the process: a
    # library a test preloads would come before it, so it is preloaded first.
    if "LD_PRELOAD" in env and "ASAN_OPTIONS" in env:
        runtime = sanitizer_runtime()
        if runtime is not None:
            env["LD_PRELOAD"] = runtime + ":" + env["LD_PRELOAD"]
    return env


class Program:
    """The running program; its run log arrives line by line on standard output."""

    def __init__(self, folder: ProgramFolder, args: tuple[str, ...] = (),
                 env: dict[str, str] | None = None, read_output: bool = True):
        """`read_output` False: nobody reads standard output until start_reading()."""
        self.process = subprocess.Popen([os.path.join(folder.root, "corvane"), *args],
                                        env=env if env is not None else program_env(folder),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE,
                                        preexec_fn=end_with_this_process())
        self.lines: list[str] = []  # without their time stamps
        self.raw_lines: list[str] = []  # as written
        self.errors: list[str] = []
        self._new = queue.Queue()
        self._readers: list[threading.Thread] = []
        self._start_reader(self.process.stderr, self.errors)
        if read_output:
            self.start_reading()

    def start_reading(self) -> None:
        self._start_reader(self.process.stdout, self.lines, self.raw_lines)

    def _start_reader(self, stream, into: list[str], raw_into: list[str] | None = None) -> None:
        reader = threading.Thread(target=self._read, args=(stream, into, raw_into), daemon=True)
        self._readers.append(reader)
        reader.start()

    def _read(self, stream, into: list[str], raw_into: list[str] | None) -> None:
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if raw_into is not None:
                raw_into.append(line)
                line = log_line(line)
            into.append(line)
            self._new.put(None)
        self._new.put(None)

    def wait_for(self, predicate, timeout: float = 60.0, start: int = 0) -> int:
        """Index of the first log line from `start` on for which predicate holds."""
        deadline = time.monotonic() + timeout
        while True:
            for i in range(start, len(self.lines)):
                if predicate(self.lines[i]):
                    return i
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None and self._new.empty():
                raise AssertionError(
                    f"no such log line within {timeout} s; log so far:\n" + "\n".join(self.lines)
                    + "\nstandard error:\n" + "\n".join(self.errors))
            try:
                self._new.get(timeout=min(left, 0.2))
            except queue.Empty:
                pass

    def wait_for_line(self, line: str, timeout: float = 60.0, start: int = 0) -> int:
        return self.wait_for(lambda text: text == line, timeout, start)

    def close(self, timeout: float = 30.0) -> float:
        """Closes the program as the session does (SIGTERM); returns how long it took."""
        began = time.monotonic()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout=5)
        return time.monotonic() - began

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
