import os
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.join(os.environ["CORVANE_SOURCE_DIR"], "tests"))
sys.path.insert(0, os.path.dirname(__file__))

import dnsmock  # noqa: E402
from ippage.ip_page import IpPage  # noqa: E402
import program  # noqa: E402
from program import TLS, Program, ProgramFolder, encrypt_key_text  # noqa: E402

KEY_ID = "LTAI5tExampleKeyId000000"
SECRET = "ExampleSecretForTheMockOnly000"
DOMAIN = "example.com"


@pytest.fixture(autouse=True)
def sanitizer_reports():
    """In a run of the program built with the sanitizers, a report from any
    run of it the test made fails the test, whatever the run's exit status."""
    if not any(name in os.environ for name in program.SANITIZER_OPTIONS):
        yield
        return
    reports = tempfile.mkdtemp(prefix="corvane-sanitizer-reports-")
    # Some runs are made as another user (nobody).
    os.chmod(reports, 0o1777)
    program.sanitizer_reports = reports
    yield
    program.sanitizer_reports = None
    found = sorted(os.listdir(reports))
    texts = []
    for name in found:
        with open(os.path.join(reports, name), errors="replace") as f:
            texts.append(f"--- {name}\n{f.read()}")
        os.unlink(os.path.join(reports, name))
    os.rmdir(reports)
    if texts:
        pytest.fail("the sanitizers reported:\n" + "\n".join(texts), pytrace=False)


@pytest.fixture
def mock():
    with dnsmock.DnsMock(os.path.join(TLS, "server.pem"), os.path.join(TLS, "server.key")) as m:
        m.add_account(KEY_ID, SECRET)
        m.add_domain(DOMAIN, KEY_ID)
        # The host has both an AAAA and an A record: only the A record may change.
        m.add_record(DOMAIN, "home", "AAAA", "2001:db8::1")
        m.add_record(DOMAIN, "home", "A", "198.51.100.1")
        yield m


@pytest.fixture
def page():
    with IpPage() as p:
        yield p


@pytest.fixture
def folder(tmp_path):
    return ProgramFolder(str(tmp_path / "corvane"))


def settings_for(page_url: str, interval: str = "", **extra: str) -> dict[str, str]:
    values = {
        "主域名": DOMAIN,
        "记录值": "A",
        "二级域名": "home",
        "IP网页": page_url,
        "地域": "cn-hangzhou",
        "自动更新时间": interval,
        "AccessKeyId": encrypt_key_text(KEY_ID),
        "AccessKeySecret": encrypt_key_text(SECRET),
    }
    values.update(extra)
    return values


@pytest.fixture
def start():
    programs = []

    def run(folder: ProgramFolder, *args: str, env: dict[str, str] | None = None,
            read_output: bool = True) -> Program:
        program = Program(folder, args, env, read_output)
        programs.append(program)
        return program

    yield run
    for program in programs:
        program.kill()
