"""The whole program against a local IP page and the local DNS API mock, with
the real Python runtime, the real SDK and the velmora module."""

import time

from conftest import DOMAIN, settings_for
from program import SUCCESS, UNCHANGED


def success(value: str) -> str:
    return SUCCESS.format(domain=DOMAIN, rr="home", type="A", value=value)


def a_record(mock) -> str:
    (record,) = [r for r in mock.records(DOMAIN) if r["RR"] == "home" and r["Type"] == "A"]
    return record["Value"]


def test_timer_passes_set_the_record_follow_changes_and_retry_failures(mock, page, folder, start):
    # The page ends its answer with a line end, as many real pages do.
    page.set(body="203.0.113.7\r\n")
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="0.01"))
    program = start(folder)

    at = program.wait_for_line(success("203.0.113.7"))
    assert a_record(mock) == "203.0.113.7"
    assert folder.stored_address() == "203.0.113.7"
    assert [r["Value"] for r in mock.records(DOMAIN) if r["Type"] == "AAAA"] == ["2001:db8::1"]

    # The timer (0.01 minutes) brings the next passes, which find nothing new.
    at = program.wait_for_line(UNCHANGED, start=at + 1)

    page.set(body="203.0.113.8")
    at = program.wait_for_line(success("203.0.113.8"), start=at + 1)
    assert folder.stored_address() == "203.0.113.8"

    # A refused update is logged, not stored, and tried again by the next pass
    # (the module itself tries a throttled request three times).
    mock.fail_next("UpdateDomainRecord", 400, "Throttling.User", "Request was denied.", times=3)
    page.set(body="203.0.113.9")
    at = program.wait_for(lambda line: line.startswith("× 解析失败 -> ")
                          and "Throttling.User" in line, start=at + 1)
    at = program.wait_for_line(success("203.0.113.9"), start=at + 1)
    assert a_record(mock) == "203.0.113.9"
    assert folder.stored_address() == "203.0.113.9"

    # A page that fails is reported and changes nothing.
    calls = len(mock.calls)
    page.set(status=503)
    at = program.wait_for_line(f"× 获取IP失败 -> IP 网页返回了错误: {page.url}: HTTP 503",
                               start=at + 1)
    program.wait_for_line("× 获取IP失败 -> 所有来源都没有给出地址: no IPv4 source gave an address",
                          start=at + 1)
    assert folder.stored_address() == "203.0.113.9"
    assert program.close() < 10
    assert program.process.returncode == 0
    assert len(mock.calls) <= calls + 2  # at most a pass that was already under way


def test_start_up_block_and_first_pass(mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="60"))
    program = start(folder)
    banner = "---------- ------------------ ------------- ---------------- ---------------- ------ -----"
    program.wait_for_line(success("203.0.113.7"))
    # The terminal shows each log entry as its own lines.
    assert program.lines[:4] == [banner, "程序会自动 60 分钟,自动运行更新 IP 一次", banner,
                                 success("203.0.113.7")]
    program.close()


def test_unreachable_page_stores_nothing_and_calls_no_api(mock, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for("http://127.0.0.1:9/ip"))
    before = folder.read_settings()
    program = start(folder)
    program.wait_for(lambda line: line.startswith("× 获取IP失败 -> "))
    assert program.close() < 10
    assert folder.read_settings() == before
    assert mock.calls == []


def test_closing_during_a_stalled_pass_ends_promptly_and_loses_nothing(mock, page, folder, start):
    page.set(stall=True)
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="5"))
    before = folder.read_settings()
    program = start(folder)
    deadline = time.monotonic() + 30
    while page.hits == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert page.hits == 1
    took = program.close()
    assert took < 5, f"closing took {took:.1f} s"
    assert program.process.returncode == 0
    assert folder.read_settings() == before
    assert mock.calls == []
