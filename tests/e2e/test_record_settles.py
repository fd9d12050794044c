"""The whole program against the local DNS API mock: the service's record, not the
stored address, decides what a pass does. A record that holds the address already
is settled without an update, a missing one is added, and one changed elsewhere is
put back by the check that every tenth unchanged pass makes."""

from conftest import DOMAIN, settings_for
from program import SUCCESS, UNCHANGED

INTERVAL = "0.01"  # minutes: a pass about every 0.6 s


def success(value: str, type_: str = "A") -> str:
    return SUCCESS.format(domain=DOMAIN, rr="home", type=type_, value=value)


def actions(mock, name: str) -> list:
    return [c for c in mock.calls if c.action == name]


def home_records(mock, type_: str = "A") -> list[str]:
    return [r["Value"] for r in mock.records(DOMAIN) if r["RR"] == "home" and r["Type"] == type_]


def wait_for_unchanged(program, count: int, start: int) -> int:
    """Index of the `count`-th unchanged line from `start` on."""
    at = start - 1
    for _ in range(count):
        at = program.wait_for_line(UNCHANGED, start=at + 1)
    return at


def assert_no_failure_line(program) -> None:
    assert not [line for line in program.lines if line.startswith("×")], program.lines


def test_a_record_that_holds_the_address_is_settled_with_one_lookup(mock, page, folder, start):
    # The mock's record already holds what the page says; no IP is stored yet
    # (a fresh installation, a lost settings file, an update whose answer was lost).
    (record,) = [r for r in mock.records(DOMAIN) if r["Type"] == "A"]
    mock.change_record(record["RecordId"], Value="203.0.113.7")
    page.set(body="203.0.113.7")
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval=INTERVAL))
    program = start(folder)

    at = program.wait_for_line(success("203.0.113.7"))
    assert folder.stored_address() == "203.0.113.7"
    at = wait_for_unchanged(program, 5, at + 1)
    assert [c.action for c in mock.calls] == ["DescribeDomainRecords"]
    # The tenth unchanged pass looks again and finds the record in place.
    wait_for_unchanged(program, 6, at + 1)
    assert [c.action for c in mock.calls] == ["DescribeDomainRecords"] * 2
    assert_no_failure_line(program)
    assert program.close() < 10


def test_a_missing_record_is_added_once(mock, page, folder, start):
    # The host has an AAAA record only: an A record must be created beside it.
    for record in mock.records(DOMAIN):
        if record["Type"] == "A":
            mock.remove_record(record["RecordId"])
    page.set(body="203.0.113.7")
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval=INTERVAL))
    program = start(folder)

    at = program.wait_for_line(success("203.0.113.7"))
    assert folder.stored_address() == "203.0.113.7"
    # Past the first check of the record, which finds it in place.
    wait_for_unchanged(program, 12, at + 1)
    assert len(actions(mock, "AddDomainRecord")) == 1
    assert actions(mock, "UpdateDomainRecord") == []
    assert home_records(mock) == ["203.0.113.7"]
    assert home_records(mock, "AAAA") == ["2001:db8::1"]
    assert all(c.params.get("RecordId") != "None" for c in mock.calls)
    assert_no_failure_line(program)
    program.close()


def test_a_record_changed_elsewhere_is_put_back_within_ten_passes(mock, page, folder, start):
    page.set(body="203.0.113.7")
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval=INTERVAL))
    program = start(folder)
    at = program.wait_for_line(success("203.0.113.7"))
    at = wait_for_unchanged(program, 3, at + 1)

    # Someone edits the record in the console.
    (record,) = [r for r in mock.records(DOMAIN) if r["RR"] == "home" and r["Type"] == "A"]
    mock.change_record(record["RecordId"], Value="192.0.2.200")
    changed_at = len(program.lines)
    put_back = program.wait_for_line(success("203.0.113.7"), start=changed_at, timeout=60)
    assert put_back - changed_at <= 10, program.lines[changed_at:put_back + 1]
    assert home_records(mock) == ["203.0.113.7"]
    assert folder.stored_address() == "203.0.113.7"

    # From then on: unchanged lines, and about one lookup per ten of them.
    lookups_before = len(actions(mock, "DescribeDomainRecords"))
    last = wait_for_unchanged(program, 30, put_back + 1)
    passes = last - put_back
    lookups = len(actions(mock, "DescribeDomainRecords")) - lookups_before
    assert passes // 10 <= lookups <= passes // 10 + 1, (passes, lookups)
    assert len(actions(mock, "UpdateDomainRecord")) == 2  # the first set and the put-back
    assert_no_failure_line(program)
    program.close()
