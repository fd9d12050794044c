"""What the program does with files and folders that others control, with
its settings folder named from outside, with a change of protection key, and
with stop signals from its first moment on."""

import os
import shutil
import signal
import subprocess
import tempfile

import pytest

from conftest import KEY_ID, SECRET, settings_for
from program import (ProgramFolder, encrypt_key_text, end_with_this_process, log_lines,
                     program_env)

NOBODY = 65534
NEW_KEY = "Zb3c9-a-key-of-its-own-41e7"


def run(folder: ProgramFolder, *args: str, env: dict[str, str] | None = None,
        stdin: bytes = b"", prefix: tuple[str, ...] = (), preexec_fn=None,
        timeout: float = 120) -> subprocess.CompletedProcess:
    end_with_parent = end_with_this_process()

    def prepare():
        end_with_parent()
        if preexec_fn is not None:
            preexec_fn()

    result = subprocess.run([*prefix, os.path.join(folder.root, "corvane"), *args],
                            env=env if env is not None else program_env(folder), input=stdin,
                            capture_output=True, timeout=timeout, preexec_fn=prepare)
    result.lines = log_lines(result.stdout)
    result.errors = result.stderr.decode("utf-8")
    return result


def stored(path: str, key: str) -> str | None:
    with open(path, "rb") as f:
        for line in f.read().decode("gbk").splitlines():
            name, _, value = line.partition("=")
            if name == key:
                return value
    return None


SETTINGS_COMMANDS = {
    "set": (("--set", "domain=example.org"), b""),
    "set-keys": (("--set-keys",), f"{KEY_ID}\n{SECRET}\n".encode()),
}


# --- files of others --------------------------------------------------------------

def make_link(folder: ProgramFolder, elsewhere: str) -> None:
    with open(elsewhere, "wb") as f:
        f.write(b"[Config]\r\nIP=1.2.3.4\r\n")
    os.symlink(elsewhere, folder.settings_path)


def give_away(folder: ProgramFolder, elsewhere: str) -> None:
    folder.write_settings({"IP": "1.2.3.4"})
    os.chown(folder.settings_path, NOBODY, NOBODY)


@pytest.mark.parametrize("command", SETTINGS_COMMANDS)
@pytest.mark.parametrize("hostile, reason", [
    (make_link, "the file is a symbolic link"),
    (give_away, "the file belongs to another user"),
], ids=["symbolic link", "another user's file"])
def test_a_settings_command_refuses_a_link_or_another_users_file(command, hostile, reason,
                                                                folder, tmp_path):
    if hostile is give_away and os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    elsewhere = str(tmp_path / "elsewhere.ini")
    hostile(folder, elsewhere)
    target = os.path.realpath(folder.settings_path)
    before = open(target, "rb").read(), os.lstat(folder.settings_path)

    args, stdin = SETTINGS_COMMANDS[command]
    result = run(folder, *args, stdin=stdin)
    assert result.returncode == 1, result.errors
    assert result.errors.endswith(f" -> {reason}\n"), result.errors
    after = open(target, "rb").read(), os.lstat(folder.settings_path)
    assert after[0] == before[0]
    assert (after[1].st_ino, after[1].st_uid, after[1].st_mode) == \
        (before[1].st_ino, before[1].st_uid, before[1].st_mode)


@pytest.mark.parametrize("command", SETTINGS_COMMANDS)
def test_a_settings_command_clears_what_killed_saves_left_as_a_start_does(command, folder):
    folder.write_settings({"IP": "1.2.3.4"})
    profiles = os.path.dirname(folder.settings_path)
    # A save killed midway (its writer is gone), and a file that only looks alike.
    left = os.path.join(profiles, ".velmora.ini.saving-999999999-a1B2c3")
    kept = os.path.join(profiles, ".velmora.ini.saving-x-a1B2c3")
    for path in (left, kept):
        with open(path, "wb") as f:
            f.write(b"AccessKeyId=half\r\n")
    args, stdin = SETTINGS_COMMANDS[command]
    assert run(folder, *args, stdin=stdin).returncode == 0
    assert not os.path.exists(left)
    assert os.path.exists(kept)


# --- the lock folder ----------------------------------------------------------------

@pytest.fixture
def nobody_folder():
    """A program folder the user nobody can run the program from."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("running the program as another user needs root and setpriv")
    base = tempfile.mkdtemp(prefix="corvane-nobody-", dir="/tmp")
    os.chmod(base, 0o755)
    try:
        yield ProgramFolder(os.path.join(base, "corvane"))
    finally:
        shutil.rmtree(base)


def test_a_lock_folder_another_user_made_first_stops_the_start_with_what_to_do(nobody_folder):
    lock_folder = f"/tmp/corvane-{NOBODY}"
    shutil.rmtree(lock_folder, ignore_errors=True)
    # Someone else got there first: with it the one-instance rule would be theirs.
    os.mkdir(lock_folder, 0o700)
    try:
        as_nobody = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")
        env = program_env(nobody_folder, XDG_RUNTIME_DIR=None, HOME="/nonexistent")
        for args in (("--once",), ("--headless",)):
            result = run(nobody_folder, *args, env=env, prefix=as_nobody, timeout=30)
            assert result.returncode == 1, result.errors
            assert result.lines == []
            assert f"the lock folder {lock_folder} belongs to another user" in result.errors
            assert "XDG_RUNTIME_DIR" in result.errors
        # Its own runtime folder is used instead when the session names one.
        own = os.path.join(os.path.dirname(nobody_folder.root), "run")
        os.mkdir(own, 0o700)
        os.chown(own, NOBODY, NOBODY)
        result = run(nobody_folder, "--once", env=program_env(nobody_folder, XDG_RUNTIME_DIR=own),
                     prefix=as_nobody)
        assert "lock folder" not in result.errors
        # The pass's line, and why the status cannot be kept in a folder of root's.
        assert len(result.lines) == 5, result.errors
        assert result.lines[4] == "× 保存状态失败 -> 无法写入状态文件: Permission denied"
    finally:
        shutil.rmtree(lock_folder, ignore_errors=True)


# --- the settings folder ------------------------------------------------------------

def test_the_settings_folder_named_from_outside_holds_the_settings_and_the_state(
        mock, page, folder, tmp_path):
    state = tmp_path / "state"
    state.mkdir(mode=0o700)
    env = program_env(folder, CORVANE_SETTINGS_DIR=str(state))
    folder.point_sdk_at(mock.port)
    assert run(folder, "--set", "domain=example.com", "type=A", "host=home",
               f"ip-page={page.url}", "region=cn-hangzhou", env=env).returncode == 0
    assert run(folder, "--set-keys", env=env,
               stdin=f"{KEY_ID}\n{SECRET}\n".encode()).returncode == 0
    once = run(folder, "--once", env=env)
    assert once.returncode == 0, once.errors
    # Nothing beside the program: the settings and what the pass stored are there.
    assert not os.path.exists(folder.settings_path)
    assert stored(str(state / "velmora.ini"), "IP") == "203.0.113.7"

    relative = run(folder, "--once", env=program_env(folder, CORVANE_SETTINGS_DIR="state"))
    assert relative.returncode == 1
    assert "CORVANE_SETTINGS_DIR" in relative.errors and relative.lines == []


# --- a protection key of its own ------------------------------------------------------

def test_the_stored_pair_moves_to_a_new_protection_key_read_from_a_file(mock, page, folder,
                                                                       tmp_path):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url))
    key_file = tmp_path / "protection-key"
    key_file.write_text(NEW_KEY + "\n")
    with_new_key = program_env(folder, CORVANE_PROTECTION_KEY_FILE=str(key_file))

    def change(env=None):
        with open(key_file, "rb") as new_key:
            return subprocess.run([os.path.join(folder.root, "corvane"),
                                   "--change-protection-key"], stdin=new_key,
                                  env=env or program_env(folder), capture_output=True,
                                  timeout=60, preexec_fn=end_with_this_process())

    changed = change()
    assert changed.returncode == 0, changed.stderr
    assert NEW_KEY.encode() not in changed.stdout + changed.stderr
    assert stored(folder.settings_path, "AccessKeyId") == encrypt_key_text(KEY_ID, key=NEW_KEY)
    assert stored(folder.settings_path, "AccessKeySecret") == encrypt_key_text(SECRET, key=NEW_KEY)
    once = run(folder, "--once", env=with_new_key)
    assert once.returncode == 0, once.errors

    # Again, the pair is no longer under "q4": nothing is turned into garbage.
    before = folder.read_settings()
    again = change()
    assert again.returncode == 1
    assert b"not stored with the current protection key (the default)" in again.stderr
    assert folder.read_settings() == before


# --- stop signals from the first moment on ------------------------------------------------

EARLY_STOP = os.environ["CORVANE_TEST_RAISE_STOP_SIGNAL"]


def test_a_stop_signal_before_main_ends_the_program_with_status_0(page, folder):
    folder.write_settings(settings_for(page.url, interval="0.01"))
    env = program_env(folder, LD_PRELOAD=EARLY_STOP)
    for args in (("--headless",), ("--once",)):
        result = run(folder, *args, env=env, timeout=30)
        assert result.returncode == 0, (args, result.returncode, result.errors)
        assert result.lines == []
    assert page.hits == 0


def test_a_stop_signal_before_main_ends_a_settings_command_by_the_signal(folder):
    folder.write_settings({"IP": "1.2.3.4"})
    before = folder.read_settings()
    env = program_env(folder, LD_PRELOAD=EARLY_STOP)
    for args, stdin in SETTINGS_COMMANDS.values():
        result = run(folder, *args, env=env, stdin=stdin, timeout=30)
        assert result.returncode == -signal.SIGTERM, (args, result.returncode, result.errors)
    assert folder.read_settings() == before


def test_a_stop_signal_the_starter_blocked_is_not_ignored(page, folder):
    # A starter may hand its blocked signals down: the signal sent now, before
    # or after the program is under way, must still end it (status 0).
    folder.write_settings(settings_for(page.url, interval="0.01"))

    end_with_parent = end_with_this_process()

    def blocked():
        end_with_parent()
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})

    process = subprocess.Popen([os.path.join(folder.root, "corvane"), "--headless"],
                               env=program_env(folder), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               preexec_fn=blocked)
    process.send_signal(signal.SIGTERM)
    try:
        assert process.wait(timeout=30) == 0
    finally:
        process.kill()
        process.wait()
