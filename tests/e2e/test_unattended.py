"""The program without a display, as it runs unattended: --headless, --once,
the settings commands, a program folder whose name is not ASCII, the
protection key from a file, and the service unit."""

import os
import shutil
import subprocess

import pytest

from conftest import DOMAIN, KEY_ID, SECRET, settings_for
from program import (SOURCE, SUCCESS, UNCHANGED, ProgramFolder, encrypt_key_text,
                     end_with_this_process, log_lines, program_env)


def success(value: str) -> str:
    return SUCCESS.format(domain=DOMAIN, rr="home", type="A", value=value)


def a_record(mock) -> str:
    (record,) = [r for r in mock.records(DOMAIN) if r["RR"] == "home" and r["Type"] == "A"]
    return record["Value"]


def run(folder: ProgramFolder, *args: str, env: dict[str, str] | None = None,
        stdin: bytes = b"") -> subprocess.CompletedProcess:
    result = subprocess.run([os.path.join(folder.root, "corvane"), *args],
                            env=env if env is not None else program_env(folder), input=stdin,
                            capture_output=True, timeout=120,
                            preexec_fn=end_with_this_process())
    result.lines = log_lines(result.stdout)
    result.errors = result.stderr.decode("utf-8")
    return result


def stored_value(folder: ProgramFolder, key: str) -> str | None:
    for line in folder.read_settings().decode("gbk").splitlines():
        name, _, value = line.partition("=")
        if name == key:
            return value
    return None


# --- --headless ---------------------------------------------------------------

def test_headless_without_the_sdk_keeps_logging_failures_and_ends_on_sigterm(page, tmp_path,
                                                                            start):
    folder = ProgramFolder(str(tmp_path / "corvane"), with_sdk=False)
    folder.write_settings(settings_for(page.url, interval="0.01"))
    # No display and no platform chosen: --headless picks the offscreen one.
    program = start(folder, "--headless", env=program_env(folder, QT_QPA_PLATFORM=None))

    def failed(line: str) -> bool:
        return line.startswith("× 调用 velmora 失败 -> ")

    # The failed import's box went to standard error and waited for nobody:
    # pass after pass runs and logs its failure.
    at = program.wait_for(failed)
    at = program.wait_for(failed, start=at + 1)
    program.wait_for(failed, start=at + 1)
    assert any(line.startswith("错误: ") and "aliyunsdk" in line for line in program.errors), \
        program.errors
    assert program.close() < 10
    assert program.process.returncode == 0


def test_headless_with_a_missing_runtime_ends_with_its_message_and_status_1(tmp_path):
    folder = ProgramFolder(str(tmp_path / "corvane"))
    os.unlink(os.path.join(folder.root, "Profiles", "dll"))
    result = run(folder, "--headless", env=program_env(folder, QT_QPA_PLATFORM=None))
    assert result.returncode == 1
    assert "Py_SetPath" in result.errors and "Profiles/dll/libpython" in result.errors


# --- --once -------------------------------------------------------------------

ONCE_CASES = {
    # case: (settings beyond the usual ones, status, the pass's line or its start)
    "set": ({}, 0, success("203.0.113.7")),
    "unchanged": ({"IP": "203.0.113.7"}, 0, UNCHANGED),
    "refused key": ({"AccessKeyId": encrypt_key_text("LTAI5tUnknownKeyId000000")}, 3,
                    "× 获取RecordId失败 -> "),
    "no settings": (None, 1, "× 获取IP失败 -> "),
}


@pytest.mark.parametrize("case", ONCE_CASES)
def test_once_runs_one_pass_and_tells_its_outcome(case, mock, page, folder):
    extra, status, line = ONCE_CASES[case]
    folder.point_sdk_at(mock.port)
    if case == "unchanged":
        (record,) = [r for r in mock.records(DOMAIN) if r["RR"] == "home" and r["Type"] == "A"]
        mock.change_record(record["RecordId"], Value="203.0.113.7")
    if extra is not None:
        folder.write_settings(settings_for(page.url, interval="0.01", **extra))
    result = run(folder, "--once", env=program_env(folder, QT_QPA_PLATFORM=None))
    assert result.returncode == status, result.errors
    # The start-up block, then exactly one pass's line: the short interval
    # started no second pass.
    assert len(result.lines) == 4, result.lines
    assert result.lines[3].startswith(line), result.lines
    if case == "set":
        assert a_record(mock) == "203.0.113.7"
        assert folder.stored_address() == "203.0.113.7"
    if case == "unchanged":
        # Every run checks the record: one listing, nothing to send.
        assert [c.action for c in mock.calls] == ["DescribeDomainRecords"]
    if case == "refused key":
        assert "InvalidAccessKeyId.NotFound" in result.lines[3]


def test_once_while_another_instance_runs_changes_nothing_and_says_so(mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="60"))
    running = start(folder, "--headless")
    running.wait_for_line(success("203.0.113.7"))
    page.set(body="203.0.113.8")
    calls = len(mock.calls)

    result = run(folder, "--once")
    assert result.returncode == 2
    assert result.lines == []
    assert "another Corvane" in result.errors
    assert len(mock.calls) == calls and a_record(mock) == "203.0.113.7"
    running.close()


# --- settings commands ----------------------------------------------------------

def test_set_keys_from_a_pipe_stores_the_encrypted_forms_and_prints_no_key(folder, start):
    result = run(folder, "--set-keys", stdin=f"{KEY_ID}\n{SECRET}\n".encode())
    assert result.returncode == 0, result.errors
    output = result.stdout + result.stderr
    assert KEY_ID.encode() not in output and SECRET.encode() not in output
    # The forms the key page's Save stores: what the openssl command line
    # makes of the plain keys under the default protection key.
    assert stored_value(folder, "AccessKeyId") == encrypt_key_text(KEY_ID)
    assert stored_value(folder, "AccessKeySecret") == encrypt_key_text(SECRET)
    assert "restart" not in result.stdout.decode()

    # With Corvane running without a window, the command says that its next
    # pass takes the keys (the window's own case: test_fronts.py).
    running = start(folder, "--headless")
    running.wait_for(lambda line: line.startswith("程序会自动"))
    again = run(folder, "--set-keys", stdin=f"{KEY_ID}\n{SECRET}\n".encode())
    assert again.returncode == 0
    assert "uses the new keys from its next pass on" in again.stdout.decode()
    running.close()


def test_set_then_a_start_uses_the_values(mock, page, folder):
    folder.point_sdk_at(mock.port)
    folder.write_settings({"AccessKeyId": encrypt_key_text(KEY_ID),
                           "AccessKeySecret": encrypt_key_text(SECRET)})
    result = run(folder, "--set", f"domain={DOMAIN}", "type=A", "host=home",
                 f"ip-page={page.url}", "region=cn-hangzhou", "interval=60")
    assert result.returncode == 0, result.errors
    once = run(folder, "--once")
    assert once.returncode == 0, once.errors
    # The fields hold what was set: the interval in the start-up line, the
    # rest in the record the pass set.
    assert once.lines[1] == "程序会自动 60 分钟,自动运行更新 IP 一次"
    assert once.lines[3] == success("203.0.113.7")
    assert a_record(mock) == "203.0.113.7"

    bad = run(folder, "--set", "colour=blue")
    assert bad.returncode == 2 and "unknown key" in bad.errors


# --- file names and the protection key ------------------------------------------

# File names are bytes end to end: a UTF-8 name, and a Latin-1 one that is no
# UTF-8 at all (the byte 0xF8, which Python names as the surrogate U+DCF8).
@pytest.mark.parametrize("name", ["程序 ø", "bj\udcf8rn"], ids=["utf8", "latin1"])
def test_a_program_folder_named_outside_ascii_runs_once_without_a_locale(name, mock, page, tmp_path):
    folder = ProgramFolder(str(tmp_path / name))
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url))
    env = program_env(folder, LANG=None, LC_ALL=None, QT_QPA_PLATFORM=None)
    result = run(folder, "--once", env=env)
    assert result.returncode == 0, result.errors
    assert result.lines[3] == success("203.0.113.7")
    assert "init_fs_encoding" not in result.errors
    assert a_record(mock) == "203.0.113.7"


def test_the_protection_key_from_a_file(mock, page, folder, tmp_path):
    key_file = tmp_path / "protection-key"
    key_file.write_bytes("我的 key\n".encode())
    env = program_env(folder, CORVANE_PROTECTION_KEY_FILE=str(key_file),
                      CORVANE_PROTECTION_KEY="not this one")
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url))
    assert run(folder, "--set-keys", env=env, stdin=f"{KEY_ID}\n{SECRET}\n".encode()) \
        .returncode == 0
    # The key without its line end, as UTF-8 inside the cipher.
    assert stored_value(folder, "AccessKeyId") == encrypt_key_text(KEY_ID, key="我的 key")
    result = run(folder, "--once", env=env)
    assert result.returncode == 0, result.errors
    assert result.lines[3] == success("203.0.113.7")

    # A named file that cannot be read is an error, never a silent default.
    before = folder.read_settings()
    missing = program_env(folder, CORVANE_PROTECTION_KEY_FILE=str(tmp_path / "missing"))
    for args in (("--once",), ("--set-keys",)):
        failed = run(folder, *args, env=missing, stdin=f"{KEY_ID}\n{SECRET}\n".encode())
        assert failed.returncode == 1
        assert "protection key" in failed.errors and failed.lines == []
    assert folder.read_settings() == before


# --- options and the service unit -----------------------------------------------

def test_help_version_and_unknown_options(folder):
    help_ = run(folder, "--help")
    assert help_.returncode == 0
    for option in ("--headless", "--once", "--set-keys", "--set KEY=VALUE", "--version"):
        assert option in help_.stdout.decode()
    version = run(folder, "--version")
    assert version.returncode == 0 and version.lines[0].startswith("corvane ")
    unknown = run(folder, "--frobnicate")
    assert unknown.returncode == 2
    assert unknown.stdout == b"" and "--frobnicate" in unknown.errors and "Usage:" in unknown.errors


def test_systemd_accepts_the_service_unit(tmp_path):
    if shutil.which("systemd-analyze") is None:
        pytest.skip("systemd-analyze is not installed")
    # The unit names the installed program: give it one below a root of its
    # own, with the system's units it refers to.
    root = tmp_path / "root"
    (root / "opt/corvane").mkdir(parents=True)
    (root / "usr/lib/systemd").mkdir(parents=True)
    shutil.copytree("/usr/lib/systemd/system", root / "usr/lib/systemd/system", symlinks=True)
    (root / "lib").symlink_to("usr/lib")
    shutil.copy2(os.path.join(os.environ["CORVANE_DIST_DIR"], "corvane"), root / "opt/corvane")
    units = root / "etc/systemd/system"
    units.mkdir(parents=True)
    shutil.copy2(os.path.join(SOURCE, "packaging/corvane.service"), units)
    result = subprocess.run(["systemd-analyze", "verify", "--man=no", f"--root={root}",
                             str(units / "corvane.service")], capture_output=True, text=True)
    # Unknown keys and bad values are only warned about: no warning either.
    assert result.returncode == 0, result.stderr
    assert "corvane.service" not in result.stderr, result.stderr
