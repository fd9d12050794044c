"""Where the whole program reads its addresses from: the first record's IP
page, then the family's own list (ipv4-sources, ipv6-sources), each page over
its list's family, against local IP pages and the local DNS API mock."""

import os
import subprocess

import pytest

from conftest import DOMAIN, settings_for
from ippage.ip_page import IpPage
from program import (SUCCESS, UNCHANGED, ProgramFolder, end_with_this_process, log_lines,
                     program_env)

FAILED = "× 获取IP失败 -> "
# The causes a source's failure line starts with.
NO_ADDRESS = "IP 网页的应答中没有可用的地址: "
NOT_PUBLIC = "读到的地址不是公网地址: "
PAGE_ERROR = "IP 网页返回了错误: "
CUT_SHORT = "IP 网页的应答不完整: "
NO_CONNECTION = "无法连接到 IP 网页: "
NO_INTERFACE = "无法读取网卡的地址: "
NONE_GAVE = "所有来源都没有给出地址: "


def success(value: str, rr: str = "home", type_: str = "A") -> str:
    return SUCCESS.format(domain=DOMAIN, rr=rr, type=type_, value=value)


def held(mock, rr: str = "home", type_: str = "A") -> str | None:
    values = [r["Value"] for r in mock.records(DOMAIN) if r["RR"] == rr and r["Type"] == type_]
    return values[0] if values else None


def run(folder: ProgramFolder, *args: str) -> subprocess.CompletedProcess:
    result = subprocess.run([os.path.join(folder.root, "corvane"), *args],
                            env=program_env(folder, QT_QPA_PLATFORM=None), capture_output=True,
                            timeout=120, preexec_fn=end_with_this_process())
    result.lines = log_lines(result.stdout)
    result.passes = result.lines[3:]  # below the start-up block
    result.errors = result.stderr.decode("utf-8")
    return result


@pytest.fixture
def good_page():
    with IpPage() as p:
        p.set(body="203.0.113.50\n")
        yield p


# --- a failing source, then a good one ------------------------------------------

# How the first source fails, and the reason its line gives.
FIRST_SOURCE_FAILS = {
    "dead page": ({"status": 503}, PAGE_ERROR, "HTTP 503"),
    "cut-off answer": ({"cut": True}, CUT_SHORT, "transfer closed with 5 bytes remaining to read"),
    "HTML without an address": ({"body": "<html><body>see below</body></html>"}, NO_ADDRESS,
                                "no IPv4 address in the answer"),
    "the other family": ({"body": "2001:db8::7"}, NO_ADDRESS, "no IPv4 address in the answer"),
    "loopback": ({"body": "127.0.0.1"}, NOT_PUBLIC, "127.0.0.1 is not a public address"),
    "private": ({"body": "当前 IP：192.168.1.7 来自于：局域网"}, NOT_PUBLIC,
                "192.168.1.7 is not a public address"),
    "unspecified": ({"body": "0.0.0.0"}, NOT_PUBLIC, "0.0.0.0 is not a public address"),
}


@pytest.mark.parametrize("case", FIRST_SOURCE_FAILS)
def test_a_failing_first_source_costs_one_line_and_the_next_sets_the_record(
        case, mock, page, good_page, folder):
    answer, cause, reason = FIRST_SOURCE_FAILS[case]
    page.set(**answer)
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, **{"ipv4-sources": good_page.url}))
    result = run(folder, "--once")
    assert result.returncode == 0, result.errors
    assert result.passes == [f"{FAILED}{cause}{page.url}: {reason}", success("203.0.113.50")]
    assert held(mock) == "203.0.113.50"
    assert folder.stored("Config", "IP") == "203.0.113.50"


def test_a_dead_server_costs_its_line_and_a_source_of_another_kind_follows(mock, good_page,
                                                                           folder):
    folder.point_sdk_at(mock.port)
    dead = "http://127.0.0.1:9/ip"  # nothing listens on the discard port
    folder.write_settings(settings_for(dead, **{"ipv4-sources":
                                                f"interface:none0, {good_page.url}"}))
    result = run(folder, "--once")
    assert result.returncode == 0, result.errors
    assert len(result.passes) == 3, result.passes
    assert result.passes[0].startswith(
        f"{FAILED}{NO_CONNECTION}{dead}: Failed to connect to 127.0.0.1 port 9")
    assert result.passes[1] == f"{FAILED}{NO_INTERFACE}interface:none0: no such interface"
    assert result.passes[2] == success("203.0.113.50")


# --- every source failing, pass after pass ------------------------------------------

def test_the_next_pass_does_what_the_sources_allow(mock, page, good_page, folder, start):
    """One running program, its two pages changing under it: each pass sets
    the record from the first source that gives a public address, logs each
    source that did not, and leaves the record alone when none did."""
    folder.point_sdk_at(mock.port)
    page.set(body="203.0.113.10")
    good_page.set(body="203.0.113.10")
    folder.write_settings(settings_for(page.url, interval="0.01",
                                       **{"ipv4-sources": good_page.url}))
    program = start(folder, "--headless")
    at = program.wait_for_line(success("203.0.113.10"))
    at = program.wait_for_line(UNCHANGED, start=at + 1)
    first_fails = f"{FAILED}{{cause}}{page.url}: "

    # The first page dies: the second keeps the record where it is.
    page.set(status=503)
    at = program.wait_for_line(first_fails.format(cause=PAGE_ERROR) + "HTTP 503", start=at + 1)
    assert program.wait_for_line(UNCHANGED, start=at + 1) == at + 1

    # The first page comes back with a new address: it is set, no failure line.
    page.set(status=200, body="203.0.113.11")
    at = program.wait_for_line(success("203.0.113.11"), start=at + 1)
    assert not program.lines[at - 1].startswith(FAILED)

    # It answers a private address, then one of the other family: refused,
    # and the second page's address is set.
    good_page.set(body="203.0.113.12")
    page.set(body="10.1.2.3")
    at = program.wait_for_line(
        first_fails.format(cause=NOT_PUBLIC) + "10.1.2.3 is not a public address", start=at + 1)
    at = program.wait_for_line(success("203.0.113.12"), start=at + 1)
    page.set(body="2001:db8::12")
    at = program.wait_for_line(
        first_fails.format(cause=NO_ADDRESS) + "no IPv4 address in the answer", start=at + 1)
    assert program.wait_for_line(UNCHANGED, start=at + 1) == at + 1

    # Both fail: the record is left alone, one line says that no source
    # gave an address, and nothing is asked of the service.
    good_page.set(status=500)
    at = program.wait_for_line(f"{FAILED}{PAGE_ERROR}{good_page.url}: HTTP 500", start=at + 1)
    assert program.wait_for_line(f"{FAILED}{NONE_GAVE}no IPv4 source gave an address",
                                 start=at + 1) == at + 1
    calls = len(mock.calls)
    at = program.wait_for_line(f"{FAILED}{NONE_GAVE}no IPv4 source gave an address",
                               start=at + 1)
    assert len(mock.calls) == calls
    assert held(mock) == "203.0.113.12" and folder.stored("Config", "IP") == "203.0.113.12"

    # The second comes back with a new address: the next pass sets it.
    good_page.set(status=200, body="203.0.113.13")
    at = program.wait_for_line(success("203.0.113.13"), start=at + 1)
    assert held(mock) == "203.0.113.13" and folder.stored("Config", "IP") == "203.0.113.13"
    assert program.close() < 10
    assert program.process.returncode == 0


# --- the family --------------------------------------------------------------------

@pytest.fixture
def dual_page():
    """One name (localhost) on 127.0.0.1 and ::1; it answers the address of
    the family the request came over, as a page showing its peer does."""
    with IpPage(dual_stack=True) as p:
        p.set(body="203.0.113.60\n", body_over_ipv6="2001:db8::60\n")
        yield p


FURTHER_AAAA = "[记录2]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=AAAA\r\n"

# The first record's type, the lists, and what each family's fetch gives.
FAMILY_CASES = {
    # The page is each family's source: fetched over each family once.
    "A first, the same page in the IPv6 list": (
        "A", {"ipv6-sources": "{url}"}, {4: 1, 6: 1}, "203.0.113.60", "2001:db8::60"),
    "AAAA first, the same page in the IPv4 list": (
        "AAAA", {"ipv4-sources": "{url}"}, {4: 1, 6: 1}, "203.0.113.60", "2001:db8::60"),
    # Without a list the other family reads the first record's page's one
    # answer, fetched over the first record's family: it holds no address of
    # the other family here.
    "A first, no lists": ("A", {}, {4: 1, 6: 0}, "203.0.113.60", None),
}


@pytest.mark.parametrize("case", FAMILY_CASES)
def test_each_list_is_fetched_over_its_own_family(case, mock, dual_page, folder):
    first_type, lists, hits, v4, v6 = FAMILY_CASES[case]
    for record in mock.records(DOMAIN):
        mock.remove_record(record["RecordId"])
    folder.point_sdk_at(mock.port)
    further = FURTHER_AAAA if first_type == "A" else FURTHER_AAAA.replace("AAAA", "A")
    folder.write_settings(settings_for(dual_page.url, 记录值=first_type,
                                       **{k: v.format(url=dual_page.url) for k, v in lists.items()}))
    with open(folder.settings_path, "ab") as f:
        f.write(further.encode("gbk"))
    result = run(folder, "--once")
    assert {family: dual_page.hits_over(family) for family in (4, 6)} == hits, result.passes
    assert held(mock, type_="A") == v4, result.passes
    assert held(mock, type_="AAAA") == v6, result.passes
    assert result.returncode == (0 if v6 else 1), result.errors
    if v6 is None:
        assert (f"{FAILED}{NO_ADDRESS}{dual_page.url}: no IPv6 address in the answer"
                in result.passes)
        assert f"{FAILED}{NONE_GAVE}no IPv6 source gave an address" in result.passes


# --- --set -------------------------------------------------------------------------

SET_REFUSED = {
    "another scheme": ("ipv4-sources=ftp://ip.example/",
                       "'ftp://ip.example/' is neither an http:// or https:// URL nor "
                       "interface:NAME"),
    "a bare name": ("ipv6-sources=eth0", "'eth0' is neither"),
    "an empty interface name": ("ipv4-sources=interface:", "'interface:' names no interface"),
    "an interface name with a slash": ("ipv4-sources=interface:a/b",
                                       "'interface:a/b' names no interface"),
    "no host": ("ipv4-sources=https://", "'https://' names no host"),
    "an empty source": ("ipv6-sources=https://ip.example/,,interface:eth0",
                        "an empty source (two commas, or a comma at an end)"),
    "a blank inside": ("ipv4-sources=https://ip.example/a b", "holds a blank"),
}


@pytest.mark.parametrize("case", SET_REFUSED)
def test_set_refuses_a_list_with_a_bad_source_and_stores_nothing(case, tmp_path):
    folder = ProgramFolder(str(tmp_path / "corvane"))
    folder.write_settings({"主域名": "keep.example", "ipv4-sources": "interface:eth0"})
    before = folder.read_settings()
    assignment, says = SET_REFUSED[case]
    result = run(folder, "--set", "domain=other.example", assignment)
    assert result.returncode == 1, result.errors
    key = assignment.partition("=")[0]
    assert f"-> {key}: " in result.errors and says in result.errors, result.errors
    assert result.stdout == b""
    assert folder.read_settings() == before


def test_set_stores_a_list_as_given_and_an_empty_one_clears_it(tmp_path):
    folder = ProgramFolder(str(tmp_path / "corvane"))
    folder.write_settings({"主域名": "keep.example"})
    given = "https://ip.example/, interface:wan0,HTTP://[2001:db8::1]:8080/ip"
    result = run(folder, "--set", f"ipv4-sources={given}", "ipv6-sources=interface:wan0")
    assert result.returncode == 0, result.errors
    assert folder.stored("Config", "ipv4-sources") == given
    assert folder.stored("Config", "ipv6-sources") == "interface:wan0"
    assert f"ipv4-sources={given}" in result.stdout.decode()

    result = run(folder, "--set", "ipv4-sources=")
    assert result.returncode == 0, result.errors
    assert folder.stored("Config", "ipv4-sources") == ""
    assert folder.stored("Config", "ipv6-sources") == "interface:wan0"
    assert folder.stored("Config", "主域名") == "keep.example"


def test_settings_without_lists_keep_their_file_as_it_was(tmp_path):
    """A save of a file that never had a list adds no key for one."""
    folder = ProgramFolder(str(tmp_path / "corvane"))
    folder.write_settings(settings_for("http://127.0.0.1:1/ip"))
    result = run(folder, "--set", "host=www")
    assert result.returncode == 0, result.errors
    assert b"sources" not in folder.read_settings()
