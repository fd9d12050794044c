"""Several records kept by the whole program against the local DNS API mock: an A
and an AAAA record of one host and an A record of a second host, from one page
that answers both addresses. Each record keeps its own state in the settings
file; each pass lists the domain once."""

import os
import subprocess

import pytest

from conftest import DOMAIN, settings_for
from program import (SUCCESS, UNCHANGED, ProgramFolder, end_with_this_process, log_lines,
                     program_env)

V4, V6 = "203.0.113.7", "2001:db8::7"
PAGE = f"IPv4 {V4} / IPv6 {V6}\n"
FURTHER = (
    "[记录2]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=AAAA\r\n"
    "[记录3]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=A\r\n"
)


def success(rr: str, type_: str, value: str) -> str:
    return SUCCESS.format(domain=DOMAIN, rr=rr, type=type_, value=value)


def write(folder: ProgramFolder, page_url: str, further: str = FURTHER, **config: str) -> None:
    folder.write_settings(settings_for(page_url, **config))
    with open(folder.settings_path, "ab") as f:
        f.write(further.encode("gbk"))


def run(folder: ProgramFolder, *args: str) -> subprocess.CompletedProcess:
    result = subprocess.run([os.path.join(folder.root, "corvane"), *args],
                            env=program_env(folder, QT_QPA_PLATFORM=None), capture_output=True,
                            timeout=120, preexec_fn=end_with_this_process())
    result.lines = log_lines(result.stdout)
    result.passes = result.lines[3:]  # below the start-up block
    result.errors = result.stderr.decode("utf-8")
    return result


def held(mock) -> dict[tuple[str, str], str]:
    """The mock's records of the domain: (host, type) -> value."""
    return {(r["RR"], r["Type"]): r["Value"] for r in mock.records(DOMAIN)}


def actions(mock, since: int = 0) -> list[str]:
    return [c.action for c in mock.calls[since:]]


def record_id(mock, rr: str, type_: str) -> str:
    (record,) = [r for r in mock.records(DOMAIN) if r["RR"] == rr and r["Type"] == type_]
    return record["RecordId"]


@pytest.fixture
def empty_mock(mock):
    for record in mock.records(DOMAIN):
        mock.remove_record(record["RecordId"])
    return mock


# Starting states: what the service holds, what the settings file says beyond
# the three records, and what one run (--once) must end with.
STARTS = {
    "all missing": {
        "service": [],
        "config": {},
        "status": 0,
        "lines": [success("home", "A", V4), success("home", "AAAA", V6), success("www", "A", V4)],
        "actions": ["DescribeDomainRecords"] + ["AddDomainRecord"] * 3,
        "stored": {"Config": V4, "记录2": V6, "记录3": V4},
    },
    "one right, one changed elsewhere, one held by a CNAME": {
        "service": [("home", "A", V4), ("home", "AAAA", "2001:db8::1"),
                    ("www", "CNAME", "elsewhere.example.net")],
        "config": {},
        "status": 3,  # the service refused a record
        "lines": [success("home", "A", V4), success("home", "AAAA", V6),
                  "× 解析失败 -> …(A www.example.com)"],
        "actions": ["DescribeDomainRecords", "UpdateDomainRecord", "AddDomainRecord"],
        "stored": {"Config": V4, "记录2": V6, "记录3": None},
    },
    "the first record renamed, its address unchanged": {
        "service": [("home", "A", V4), ("home", "AAAA", V6), ("www", "A", V4), ("old", "A", V4)],
        "config": {"IP": V4, "已设主域名": DOMAIN, "已设二级域名": "old", "已设记录值": "A"},
        "status": 0,
        # Only the first record needs anything: it is settled by the listing.
        "lines": [success("home", "A", V4)],
        "actions": ["DescribeDomainRecords"],
        "stored": {"Config": V4},
    },
}


def matches(line: str, expected: str) -> bool:
    if "…" in expected:
        start, _, end = expected.partition("…")
        return line.startswith(start) and line.endswith(end)
    return line == expected


@pytest.mark.parametrize("start", STARTS)
def test_one_run_from_each_starting_state(start, empty_mock, page, folder):
    case = STARTS[start]
    mock = empty_mock
    for rr, type_, value in case["service"]:
        mock.add_record(DOMAIN, rr, type_, value)
    page.set(body=PAGE)
    folder.point_sdk_at(mock.port)
    write(folder, page.url, **case["config"])
    if start == "the first record renamed, its address unchanged":
        # The further records' states say they are set: only the first changed.
        for section, rr, type_, value in (("记录2", "home", "AAAA", V6), ("记录3", "www", "A", V4)):
            state = (f"[{section}]\r\n主域名={DOMAIN}\r\n二级域名={rr}\r\n记录值={type_}\r\nIP={value}\r\n"
                     f"已设主域名={DOMAIN}\r\n已设二级域名={rr}\r\n已设记录值={type_}\r\n已设TTL=\r\n")
            text = folder.read_settings().decode("gbk")
            text = text.replace(f"[{section}]\r\n主域名={DOMAIN}\r\n二级域名={rr}\r\n记录值={type_}\r\n",
                                state)
            with open(folder.settings_path, "wb") as f:
                f.write(text.encode("gbk"))

    result = run(folder, "--once")
    assert result.returncode == case["status"], result.errors
    assert len(result.passes) == len(case["lines"]), result.passes
    for expected in case["lines"]:
        assert any(matches(line, expected) for line in result.passes), (expected, result.passes)
    assert sorted(actions(mock)) == sorted(case["actions"])
    for section, address in case["stored"].items():
        assert folder.stored(section, "IP") == address, section
    if start != "one right, one changed elsewhere, one held by a CNAME":
        assert held(mock)[("home", "A")] == V4 and held(mock)[("home", "AAAA")] == V6
        assert held(mock)[("www", "A")] == V4
    else:
        assert held(mock)[("www", "CNAME")] == "elsewhere.example.net"
        # The next run tries the failed record again, and only it.
        calls = len(mock.calls)
        again = run(folder, "--once")
        assert again.returncode == 3
        assert len(again.passes) == 1 and again.passes[0].endswith("(A www.example.com)")
        assert actions(mock, calls) == ["DescribeDomainRecords", "AddDomainRecord"]


def test_successive_once_runs_check_and_mend_every_record(empty_mock, page, folder):
    mock = empty_mock
    page.set(body=PAGE)
    folder.point_sdk_at(mock.port)
    write(folder, page.url)
    first = run(folder, "--once")
    assert first.returncode == 0 and len(first.passes) == 3, first.passes

    # Nothing changed: each run still lists the domain once, and sends nothing.
    calls = len(mock.calls)
    second = run(folder, "--once")
    assert second.returncode == 0 and second.passes == [UNCHANGED]
    assert actions(mock, calls) == ["DescribeDomainRecords"]

    # Changed elsewhere: the next run puts it back.
    mock.change_record(record_id(mock, "www", "A"), Value="192.0.2.200")
    calls = len(mock.calls)
    third = run(folder, "--once")
    assert third.passes == [success("www", "A", V4)]
    assert actions(mock, calls) == ["DescribeDomainRecords", "UpdateDomainRecord"]

    # Removed elsewhere: the next run adds it again.
    mock.remove_record(record_id(mock, "home", "AAAA"))
    calls = len(mock.calls)
    fourth = run(folder, "--once")
    assert fourth.passes == [success("home", "AAAA", V6)]
    assert actions(mock, calls) == ["DescribeDomainRecords", "AddDomainRecord"]
    assert held(mock) == {("home", "A"): V4, ("home", "AAAA"): V6, ("www", "A"): V4}


def test_a_running_program_follows_the_page_and_the_commands(empty_mock, page, folder, start):
    mock = empty_mock
    page.set(body=f"{V4}\n")  # no IPv6 address yet
    folder.point_sdk_at(mock.port)
    write(folder, page.url, interval="0.01")
    program = start(folder, "--headless")

    # The A records are set; the AAAA record waits for an address: a pass
    # logs why the page gave none and that no IPv6 source gave one.
    no_v6 = f"× 获取IP失败 -> IP 网页的应答中没有可用的地址: {page.url}: no IPv6 address in the answer"
    at = program.wait_for_line(no_v6)
    assert program.wait_for_line("× 获取IP失败 -> 所有来源都没有给出地址: no IPv6 source gave an address",
                                 start=at + 1) == at + 1
    program.wait_for_line(success("www", "A", V4))
    program.wait_for_line(success("home", "A", V4))
    at = program.wait_for_line(no_v6, start=at + 1)
    program.wait_for_line(UNCHANGED, start=at + 1)
    assert ("home", "AAAA") not in held(mock)

    page.set(body=PAGE)
    at = program.wait_for_line(success("home", "AAAA", V6), start=at + 1)

    # A record added from the command line is set from the next pass on, with its TTL.
    added = run(folder, "--add-record", f"domain={DOMAIN}", "host=@", "type=A", "ttl=600")
    assert added.returncode == 0, added.errors
    assert "from its next pass on" in added.stdout.decode()
    at = program.wait_for_line(success("@", "A", V4), start=at + 1)
    (apex,) = [r for r in mock.records(DOMAIN) if r["RR"] == "@"]
    assert apex["TTL"] == 600

    # A broken section is named once, and the others go on.
    with open(folder.settings_path, "ab") as f:
        f.write("[记录9]\r\n主域名=example.com\r\n二级域名=mx\r\n记录值=MX\r\n".encode("gbk"))
    skipped = '× 记录设置有误, 已跳过 -> [记录9] unknown record type "MX" (A or AAAA)'
    at = program.wait_for_line(skipped, start=at + 1)
    last = program.wait_for_line(UNCHANGED, start=at + 1)
    for _ in range(5):
        last = program.wait_for_line(UNCHANGED, start=last + 1)
    assert program.lines.count(skipped) == 1

    listing = run(folder, "--records")
    assert listing.returncode == 0
    names = [line.split()[:3] for line in listing.lines]
    assert names == [["A", "home.example.com", V4], ["AAAA", "home.example.com", V6],
                     ["A", "www.example.com", V4], ["A", "example.com", V4]]
    assert "[记录9] is skipped" in listing.errors
    assert program.close() < 10


def test_the_original_programs_file_keeps_working(mock, page, folder):
    # The nine keys, the address already set: nothing to do but look once.
    (record,) = [r for r in mock.records(DOMAIN) if r["Type"] == "A"]
    mock.change_record(record["RecordId"], Value=V4)
    page.set(body=V4)
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, IP=V4))
    before = folder.read_settings()
    result = run(folder, "--once")
    assert result.returncode == 0 and result.passes == [UNCHANGED]
    assert folder.read_settings() == before
    # Saved as another host, the record is set although the address stayed.
    assert run(folder, "--set", "host=www").returncode == 0
    assert folder.stored("Config", "已设二级域名") == "home"
    result = run(folder, "--once")
    assert result.passes == [success("www", "A", V4)]
    assert folder.stored("Config", "已设二级域名") == "www"
