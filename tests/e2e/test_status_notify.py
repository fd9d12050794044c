"""What a user or a script learns of the passes without watching the log: the
status (`--status`, `--status --json`), the webhook's events, the failure
lines of every kind the DNS API mock and the IP page can give, and --once's
exit status. The real program against the mock, the IP page and a local
webhook receiver."""

import json
import os
import re
import stat
import subprocess
import time

import pytest

from conftest import DOMAIN, KEY_ID, SECRET, settings_for
from dnsmock.sdkconfig import DEFAULT_REGIONS, STARTUP_FILE_NAME, startup_file_text
from program import (SUCCESS, TLS, UNCHANGED, ProgramFolder, end_with_this_process, log_lines,
                     program_env)
from webhook.receiver import WebhookReceiver

FURTHER = "[记录2]\r\n主域名=example.com\r\n二级域名=nas\r\n记录值=A\r\n"
ISO = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")


@pytest.fixture
def receiver():
    with WebhookReceiver() as r:
        yield r


def run(folder: ProgramFolder, *args: str) -> subprocess.CompletedProcess:
    result = subprocess.run([os.path.join(folder.root, "corvane"), *args],
                            env=program_env(folder, QT_QPA_PLATFORM=None), capture_output=True,
                            timeout=180, preexec_fn=end_with_this_process())
    result.lines = log_lines(result.stdout)
    result.out = result.stdout.decode("utf-8")
    result.errors = result.stderr.decode("utf-8")
    return result


def write(folder: ProgramFolder, page_url: str, further: str = FURTHER, **config: str) -> None:
    folder.write_settings(settings_for(page_url, **config))
    with open(folder.settings_path, "ab") as f:
        f.write(further.encode("gbk"))


def status_path(folder: ProgramFolder) -> str:
    return os.path.join(os.path.dirname(folder.settings_path), "status.ini")


def check_schema(document: dict) -> None:
    """The schema README documents for `--status --json`."""
    assert set(document) == {"running", "next_pass", "records", "families"}
    assert isinstance(document["running"], bool)
    assert document["next_pass"] is None or ISO.fullmatch(document["next_pass"])
    for record in document["records"]:
        assert set(record) == {"domain", "host", "type", "address", "set_at", "checked_at",
                               "result", "reason"}
        for key in ("domain", "host", "type", "result"):
            assert isinstance(record[key], str)
        for key in ("address", "reason"):
            assert record[key] is None or isinstance(record[key], str)
        for key in ("set_at", "checked_at"):
            assert record[key] is None or ISO.fullmatch(record[key]), record
        assert record["result"] in ("set", "unchanged", "failed")
    assert set(document["families"]) == {"ipv4", "ipv6"}
    for family in document["families"].values():
        assert set(family) == {"address", "source", "read_at"}
        assert family["read_at"] is None or ISO.fullmatch(family["read_at"])


def no_secret(*texts: str) -> None:
    for text in texts:
        for secret in (KEY_ID, SECRET, "Signature=", "signature="):
            assert secret not in text, f"{secret!r} in {text!r}"


# --- --status -------------------------------------------------------------------

def test_status_with_and_without_a_running_instance(mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    write(folder, page.url, interval="0.02")
    none = run(folder, "--status", "--json")
    assert none.returncode == 1 and none.stdout == b""
    assert "no status yet" in none.errors

    program = start(folder, "--headless", env=program_env(folder, QT_QPA_PLATFORM=None))
    program.wait_for_line(UNCHANGED)
    running = run(folder, "--status", "--json")
    assert running.returncode == 0, running.errors
    document = json.loads(running.out)
    check_schema(document)
    assert document["running"] is True
    assert document["next_pass"] is not None
    assert [(r["host"], r["address"], r["result"]) for r in document["records"]] == [
        ("home", "203.0.113.7", "unchanged"), ("nas", "203.0.113.7", "unchanged")]
    assert all(r["set_at"] is not None for r in document["records"])
    assert document["families"]["ipv4"]["address"] == "203.0.113.7"
    assert document["families"]["ipv4"]["source"] == page.url
    assert document["families"]["ipv6"] == {"address": None, "source": None, "read_at": None}
    # Every log entry carries its local time, to the second.
    assert all(re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", line)
               for line in program.raw_lines[3:]), program.raw_lines

    mode = os.stat(status_path(folder)).st_mode
    assert stat.S_IMODE(mode) == 0o600
    with open(status_path(folder), "rb") as f:
        no_secret(f.read().decode("gbk"))
    program.close()

    stopped = run(folder, "--status", "--json")
    document = json.loads(stopped.out)
    check_schema(document)
    assert document["running"] is False and document["next_pass"] is None
    assert len(document["records"]) == 2

    text = run(folder, "--status")
    assert text.returncode == 0
    lines = text.out.splitlines()
    assert lines[0] == "Corvane does not run; the last status written:"
    assert lines[1].startswith(f"IPv4 203.0.113.7 from {page.url} at ")
    assert [line.split(" ")[:3] for line in lines[2:]] == [
        ["A", "home.example.com", "203.0.113.7"], ["A", "nas.example.com", "203.0.113.7"]]

    # A status file someone wrote over says so, and the next pass writes it whole.
    with open(status_path(folder), "wb") as f:
        f.write(b"not a status\n")
    damaged = run(folder, "--status")
    assert damaged.returncode == 1 and damaged.stdout == b""
    assert damaged.errors == (f"corvane --status: {status_path(folder)} holds no status (it holds "
                              "no [status] section); the next pass writes it anew\n")
    assert run(folder, "--once").returncode == 0
    again = run(folder, "--status", "--json")
    assert again.returncode == 0, again.errors
    assert len(json.loads(again.out)["records"]) == 2


# --- the webhook ------------------------------------------------------------------

def test_webhook_hears_each_change_once_a_failing_streak_once_and_the_recovery(
        mock, page, folder, start, receiver):
    folder.point_sdk_at(mock.port)
    write(folder, page.url, interval="0.01", webhook=receiver.url)
    program = start(folder, "--headless", env=program_env(folder, QT_QPA_PLATFORM=None))

    # The first pass sets both records: one "changed" each.
    at = program.wait_for_line(UNCHANGED)
    first = receiver.wait_for_posts(2)
    # A first run stored no address before: nothing is "previous".
    assert sorted((e["event"], e["host"], e["previous"]) for e in first) == [
        ("changed", "home", None), ("changed", "nas", None)]
    for event in first:
        assert set(event) == {"event", "domain", "host", "type", "address", "previous",
                              "reason", "time", "hostname"}
        assert event["domain"] == DOMAIN and event["type"] == "A"
        assert event["address"] == "203.0.113.7" and ISO.fullmatch(event["time"])
        assert event["reason"].startswith("解析成功 -> ")
    # Unchanged passes tell nothing.
    for _ in range(3):
        at = program.wait_for_line(UNCHANGED, start=at + 1)
    assert len(receiver.posts) == 2

    # The page fails: after three failed passes one "failing" per record, however
    # long the streak lasts; the first good pass after it, one "recovered" each.
    page.set(status=500)
    failed = 0
    while failed < 5:
        at = program.wait_for(lambda line: line.startswith("× 获取IP失败 -> IP 网页返回了错误: "),
                              start=at + 1)
        failed += 1
    failing = receiver.wait_for_posts(4)[2:]
    assert sorted((e["event"], e["host"]) for e in failing) == [("failing", "home"),
                                                                 ("failing", "nas")]
    assert all("IP 网页返回了错误" in e["reason"] for e in failing)
    page.set(status=200)
    at = program.wait_for_line(UNCHANGED, start=at + 1)
    recovered = receiver.wait_for_posts(6)[4:]
    assert sorted((e["event"], e["host"]) for e in recovered) == [("recovered", "home"),
                                                                   ("recovered", "nas")]
    program.wait_for_line(UNCHANGED, start=at + 1)
    assert len(receiver.posts) == 6
    for post in receiver.posts:
        assert post["content_type"] == "application/json"
        no_secret(post["body"])


@pytest.mark.parametrize("mode", ["stall", "error"])
def test_a_webhook_that_stalls_or_fails_never_delays_a_pass(mode, mock, page, folder, start,
                                                            receiver):
    receiver.set_mode(mode)
    folder.point_sdk_at(mock.port)
    write(folder, page.url, further="", interval="0.01", webhook=receiver.url)  # 600 ms
    program = start(folder, "--headless", env=program_env(folder, QT_QPA_PLATFORM=None))
    at = program.wait_for_line(UNCHANGED)
    receiver.wait_for_posts(1)
    page.set(body="203.0.113.8")
    at = program.wait_for_line(SUCCESS.format(domain=DOMAIN, rr="home", type="A",
                                              value="203.0.113.8"), start=at + 1)
    began = time.monotonic()
    for _ in range(5):
        at = program.wait_for_line(UNCHANGED, start=at + 1, timeout=10)
    # Five passes 600 ms apart, while each send may take 3 x 10 s.
    assert time.monotonic() - began < 8
    failures = [line for line in program.lines if line.startswith("× 通知失败 -> ")]
    if mode == "error":
        # Two sends failed (each tried three times), one line for the streak.
        receiver.wait_for_posts(4, timeout=30)
        program.wait_for(lambda line: line.startswith("× 通知失败 -> "))
        time.sleep(3)
        failures = [line for line in program.lines if line.startswith("× 通知失败 -> ")]
        assert failures == ["× 通知失败 -> webhook 返回了错误: HTTP 500"]
    else:
        assert failures == []
    took = program.close()
    assert took < 10


def changes(events: list[dict]) -> list[tuple]:
    return sorted((e["event"], e["host"], e["previous"], e["address"]) for e in events)


def test_once_delivers_its_changes_before_it_ends(mock, page, folder, receiver):
    # Each answer takes a while: an end that cuts the sends short loses the
    # second record's event, if not both.
    receiver.set_mode("slow")
    folder.point_sdk_at(mock.port)
    write(folder, page.url, webhook=receiver.url)
    runs = [("203.0.113.7", [("changed", "home", None, "203.0.113.7"),
                             ("changed", "nas", None, "203.0.113.7")]),
            ("203.0.113.8", [("changed", "home", "203.0.113.7", "203.0.113.8"),
                             ("changed", "nas", "203.0.113.7", "203.0.113.8")]),
            ("203.0.113.8", []),
            ("203.0.113.9", [("changed", "home", "203.0.113.8", "203.0.113.9"),
                             ("changed", "nas", "203.0.113.8", "203.0.113.9")])]
    for address, expected in runs:
        page.set(body=address)
        before = len(receiver.posts)
        result = run(folder, "--once")
        assert result.returncode == 0, result.out + result.errors
        # Received before the program ended, not after.
        assert changes(receiver.events()[before:]) == expected, address
        assert not [line for line in result.lines if line.startswith("× 通知失败 -> ")]
        no_secret(result.out, result.errors)
    for post in receiver.posts:
        no_secret(post["body"])


def test_once_gives_up_a_webhook_that_never_answers_in_time_and_says_so(mock, page, folder,
                                                                        start, receiver):
    receiver.set_mode("stall")
    port = receiver.url.split(":")[2].split("/")[0]
    folder.point_sdk_at(mock.port)
    # The user, path and query may hold the receiver's token: the log names none.
    write(folder, page.url,
          webhook=f"http://hookuser:hookpass@127.0.0.1:{port}/t0k3n/hook?token=q5ecret")
    program = start(folder, "--once", env=program_env(folder, QT_QPA_PLATFORM=None))
    program.wait_for_line(SUCCESS.format(domain=DOMAIN, rr="nas", type="A",
                                         value="203.0.113.7"))
    passed = time.monotonic()
    program.process.wait(timeout=30)  # it ends on its own
    took = time.monotonic() - passed
    program.close()  # the whole log read
    assert program.process.returncode == 0
    assert len(receiver.posts) == 1  # the first send stalled, the second never began
    # The exit's own bound for the webhook, well before the ending's.
    assert took < 4, f"ending took {took:.1f} s"
    given_up = [line for line in program.lines if line.startswith("× 通知失败 -> ")]
    assert given_up == [f"× 通知失败 -> 程序退出, 放弃了 2 个未送出的通知: "
                        f"http://127.0.0.1:{port}: changed home.example.com A, "
                        f"changed nas.example.com A"]
    for text in ("\n".join(program.lines), "\n".join(program.errors)):
        no_secret(text)
        for secret in ("hookuser", "hookpass", "t0k3n", "q5ecret"):
            assert secret not in text


def test_a_stop_right_after_a_changing_pass_still_delivers_its_events(mock, page, folder, start,
                                                                      receiver):
    receiver.set_mode("slow")
    folder.point_sdk_at(mock.port)
    write(folder, page.url, webhook=receiver.url)
    program = start(folder, "--headless", env=program_env(folder, QT_QPA_PLATFORM=None))
    program.wait_for_line(SUCCESS.format(domain=DOMAIN, rr="nas", type="A",
                                         value="203.0.113.7"))
    took = program.close()
    assert program.process.returncode == 0
    assert took < 4, f"ending took {took:.1f} s"
    assert changes(receiver.events()) == [("changed", "home", None, "203.0.113.7"),
                                          ("changed", "nas", None, "203.0.113.7")]
    assert not [line for line in program.lines if line.startswith("× 通知失败 -> ")]


# --- failure lines and --once's status ---------------------------------------------

FAILURE_KINDS = {
    # kind: (what to do, --once's status, the line's start)
    "refused key": ("unknown key", 3, "AccessKey 被拒绝: "),
    "refused signature, string to sign echoed": ("signature", 3, "AccessKey 被拒绝: "),
    "refused key, signed query echoed": ("query echoed", 3, "AccessKey 被拒绝: "),
    "unknown domain": ("unknown domain", 3, "域名不在此账号中: "),
    "throttling": ("throttling", 3, "请求过于频繁, 服务限流: "),
    "service 500": ("500", 3, "服务暂时不可用: "),
    "TLS failure": ("tls", 3, "与服务的加密连接失败: "),
    # The service's hostile answers: whatever the cause, the line holds no key.
    "answer that never ends": ("hostile endless", 3, None),
    "answer cut short": ("hostile cut", 3, "服务的应答不完整: "),
    "plain-text answer": ("hostile plain", 3, None),
    "huge answer": ("hostile huge", 3, None),
    "page 500": ("page 500", 1, "× 获取IP失败 -> IP 网页返回了错误: "),
    "page name not resolved": ("page unresolved", 1, "× 获取IP失败 -> 无法解析 IP 网页的域名: "),
    "page refused": ("page refused", 1, "× 获取IP失败 -> 无法连接到 IP 网页: "),
}


@pytest.mark.parametrize("kind", FAILURE_KINDS)
def test_each_failure_kind_says_why_in_one_short_line_without_the_key(kind, mock, page, folder,
                                                                      tmp_path):
    action, status, cause = FAILURE_KINDS[kind]
    folder.point_sdk_at(mock.port)
    config = {}
    page_url = page.url
    if action == "unknown key":
        from program import encrypt_key_text
        config["AccessKeyId"] = encrypt_key_text("LTAI5tUnknownKeyId000000")
    elif action == "signature":
        mock.fail_next("DescribeDomainRecords", 400, "SignatureDoesNotMatch",
                       "Specified signature is not matched with our calculation. server string "
                       "to sign is:", times=5, echo="string_to_sign")
    elif action == "query echoed":
        mock.fail_next("DescribeDomainRecords", 404, "InvalidAccessKeyId.NotFound",
                       "Specified access key is not found. Request:", times=5, echo="query")
    elif action == "unknown domain":
        config["主域名"] = "unknown.example"
    elif action == "throttling":
        mock.fail_next("DescribeDomainRecords", 400, "Throttling.User", "Request was denied.",
                       times=20)
    elif action == "500":
        mock.fail_next("DescribeDomainRecords", 500, "InternalError", "The request processing "
                       "has failed due to some unknown error.", times=20)
    elif action.startswith("hostile "):
        mock.answer_next("*", action.split()[1], times=20)
    elif action == "tls":
        # The SDK trusts another CA than the one that signed the mock's certificate.
        other_ca = "/etc/ssl/certs/ca-certificates.crt"
        with open(os.path.join(folder.packages, STARTUP_FILE_NAME), "w", encoding="utf-8") as f:
            f.write(startup_file_text(f"127.0.0.1:{mock.port}", other_ca, DEFAULT_REGIONS))
    elif action == "page 500":
        page.set(status=500, body="<html>" + "oops " * 100 + "</html>")
    elif action == "page unresolved":
        page_url = "http://nowhere.invalid/ip"
    elif action == "page refused":
        page_url = "http://127.0.0.1:1/ip"
    write(folder, page_url, further="", **config)

    result = run(folder, "--once")
    assert result.returncode == status, result.out + result.errors
    failures = [line for line in result.lines if line.startswith("× ")]
    assert failures, result.lines
    if cause is None:
        assert re.match(r"× .+? -> [\u4e00-\u9fff]", failures[0]), failures  # a cause in words
    elif status == 3:
        assert failures[0].split(" -> ", 1)[1].startswith(cause), failures
    else:
        assert failures[0].startswith(cause), failures
    for line in failures:
        head, _, detail = line.split(" -> ", 1)[1].partition(": ")
        assert len(detail) <= 200 + 3, line
    with open(status_path(folder), "rb") as f:
        kept = f.read().decode("gbk")
    no_secret(result.out, result.errors, kept)
    document = json.loads(run(folder, "--status", "--json").out)
    assert document["records"][0]["result"] == "failed"
    assert document["records"][0]["reason"] in failures


def test_under_the_journal_failure_lines_carry_the_error_priority_and_no_time(mock, folder):
    folder.point_sdk_at(mock.port)
    write(folder, "http://127.0.0.1:1/ip", further="")
    read, write_end = os.pipe()
    info = os.fstat(write_end)
    env = program_env(folder, QT_QPA_PLATFORM=None,
                      JOURNAL_STREAM=f"{info.st_dev}:{info.st_ino}")
    process = subprocess.Popen([os.path.join(folder.root, "corvane"), "--once"], env=env,
                               stdout=write_end, stderr=subprocess.DEVNULL,
                               preexec_fn=end_with_this_process())
    os.close(write_end)
    with os.fdopen(read, "rb") as f:
        lines = f.read().decode("utf-8").splitlines()
    assert process.wait(timeout=120) == 1
    failures = [line for line in lines if "获取IP失败" in line]
    assert failures and all(line.startswith("<3>× 获取IP失败 -> ") for line in failures), lines
    assert not any(re.match(r"(<3>)?\d{4}-\d\d-\d\d ", line) for line in lines), lines


def test_set_stores_a_webhook_and_refuses_what_is_no_http_url(folder):
    refused = run(folder, "--set", "webhook=ftp://hooks.example.net/")
    assert refused.returncode == 1
    assert "webhook: not an http:// or https:// URL" in refused.errors
    stored = run(folder, "--set", "webhook=https://hooks.example.net/corvane")
    assert stored.returncode == 0, stored.errors
    assert "webhook=https://hooks.example.net/corvane" in folder.read_settings().decode("gbk")
    # A password in it is stored as given and echoed hidden.
    with_password = run(folder, "--set", "webhook=https://hook:pa%40ss@hooks.example.net/c")
    assert with_password.returncode == 0, with_password.errors
    assert "  webhook=https://hook:***@hooks.example.net/c\n" in with_password.out
    assert "pa%40ss" not in with_password.out + with_password.errors
    assert "webhook=https://hook:pa%40ss@hooks.example.net/c" in folder.read_settings().decode("gbk")
    assert run(folder, "--set", "webhook=").returncode == 0
    assert "webhook=\r\n" in folder.read_settings().decode("gbk")
