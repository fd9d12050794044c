"""The service as installed by scripts/install-service.sh and removed by
scripts/uninstall-service.sh, each run on a machine of its own
(service_host.py): what the service's user may change, the settings and the
protection key of an earlier install, the program under every restriction
of its unit (service_sandbox.py), README's commands, and uninstalling."""

import os
import re
import shutil
import signal
import subprocess

import pytest

from dnsmock.sdkconfig import startup_file_text
from conftest import DOMAIN, KEY_ID, SECRET, settings_for
from program import DIST, SOURCE, SUCCESS, TLS, encrypt_key_text, log_line, settings_text
from service_host import ServiceHost, available

PYTHON = "/usr/bin/python3.11"
SANDBOX = os.path.join(os.path.dirname(__file__), "service_sandbox.py")
UNIT = "/etc/systemd/system/corvane.service"
KEY_FILE = "/etc/corvane/protection-key"
SETTINGS = "/var/lib/corvane/velmora.ini"

WHY_NOT = available()
needs_host = pytest.mark.skipif(WHY_NOT is not None, reason=f"no machine of its own: {WHY_NOT}")


@pytest.fixture
def host():
    machine = ServiceHost()
    yield machine
    machine.close()


def install(host: ServiceHost) -> str:
    return host.run(["bash", os.path.join(SOURCE, "scripts/install-service.sh"), "--no-start"],
                    env=dict(os.environ, CORVANE_DIST_DIR=DIST)).out


def uninstall(host: ServiceHost, *args: str) -> str:
    return host.run(["bash", os.path.join(SOURCE, "scripts/uninstall-service.sh"), *args]).out


def readme_function() -> str:
    """README's shell function that runs a settings command as the service."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    found = re.search(r"^corvane-as-service\(\) \{\n.*?^\}\n", readme, re.M | re.S)
    assert found, "README.md has no corvane-as-service function"
    return found.group(0)


def as_service(host: ServiceHost, commands: str, stdin: bytes | None = None):
    """`commands` after README's function, as root on the machine."""
    return host.shell(readme_function() + commands, stdin=stdin)


def stored(content: bytes, key: str) -> str | None:
    for line in content.decode("gbk").splitlines():
        name, _, value = line.partition("=")
        if name == key:
            return value
    return None


def state_of(host: ServiceHost) -> str:
    """Every installed path with its owner, mode, size and time."""
    return host.run(["find", "/opt/corvane", "/var/lib/corvane", "/etc/corvane", UNIT,
                     "-printf", "%p %u:%g %m %s %T@\n"]).out


# The service's user tries every change under the program folder; the last
# line says how many tries there were. Run as that user with the folders to
# try as arguments; it prints each change that worked.
PROBE = r"""
import os, sys
worked, tries = [], 0
def attempt(what, action):
    global tries
    tries += 1
    try:
        action()
        worked.append(what)
    except OSError:
        pass
def writable(path):
    with open(path, "r+b"):
        pass
for top in sys.argv[1:]:
    attempt(f"rename {top}", lambda: os.rename(top, top + ".moved"))
    for folder, dirs, files in os.walk(top):
        attempt(f"create in {folder}", lambda: open(os.path.join(folder, ".probe"), "x").close())
        attempt(f"folder in {folder}", lambda: os.mkdir(os.path.join(folder, ".probe-dir")))
        attempt(f"link in {folder}", lambda: os.symlink("/", os.path.join(folder, ".probe-link")))
        for name in dirs + files:
            path = os.path.join(folder, name)
            attempt(f"rename {path}", lambda: os.rename(path, path + ".moved"))
            attempt(f"remove {path}", lambda: os.unlink(path))
            if name in files and not os.path.islink(path):
                attempt(f"write {path}", lambda: writable(path))
for what in worked:
    print(what)
print(tries)
"""


@needs_host
def test_the_service_user_can_change_nothing_of_the_program_but_its_settings(host):
    install(host)
    probe = host.run(["runuser", "-u", "corvane", "--", PYTHON, "-", "/opt/corvane"],
                     stdin=PROBE.encode()).out.splitlines()
    assert probe[:-1] == [], probe
    assert int(probe[-1]) > 1000  # the whole tree was tried
    # The same probe finds what the user may change: its settings folder.
    settings = host.run(["runuser", "-u", "corvane", "--", PYTHON, "-", "/var/lib/corvane"],
                        stdin=PROBE.encode()).out.splitlines()
    assert "create in /var/lib/corvane" in settings
    # Nor can it read the protection key: only the service's credential holds it.
    read = host.run(["runuser", "-u", "corvane", "--", "cat", KEY_FILE], check=False)
    assert read.returncode != 0 and read.stdout == b""

    # README's commands store the settings there, under the service's own key.
    as_service(host, "corvane-as-service --set domain=example.com type=A host=home "
                     "interval=10\ncorvane-as-service --set-keys\n",
               stdin=f"{KEY_ID}\n{SECRET}\n".encode())
    key = host.read(KEY_FILE).decode().rstrip("\n")
    assert len(key) == 24 and key != "q4"
    content = host.read(SETTINGS)
    assert stored(content, "AccessKeyId") == encrypt_key_text(KEY_ID, key=key)
    assert stored(content, "AccessKeySecret") == encrypt_key_text(SECRET, key=key)
    assert stored(content, "主域名") == "example.com"
    owner = host.run(["stat", "-c", "%U %a", SETTINGS, "/opt/corvane/Profiles", KEY_FILE]).out
    assert owner.split("\n")[:3] == ["corvane 600", "root 755", "root 600"]
    assert not host.exists("/opt/corvane/Profiles/velmora.ini")

    # Without the key handed over, the command does not fall back to "q4".
    missing = host.shell("runuser -u corvane -- env CORVANE_SETTINGS_DIR=/var/lib/corvane "
                         "CORVANE_PROTECTION_KEY_FD=3 /opt/corvane/corvane --set-keys",
                         stdin=f"{KEY_ID}\n{SECRET}\n".encode(), check=False)
    assert missing.returncode == 1 and "Bad file descriptor" in missing.err
    assert host.read(SETTINGS) == content


def old_install(host: ServiceHost, settings: bytes) -> None:
    """What an earlier install left: Profiles and the settings in it the
    service user's, and that user's own code planted there."""
    host.shell(f"""
        groupadd --system corvane
        useradd --system --gid corvane --home-dir /nonexistent --no-create-home \\
            --shell /usr/sbin/nologin corvane
        mkdir -p /opt/corvane/Profiles
        cp -a {DIST}/corvane /opt/corvane/
        for sub in dll lib packages; do cp -a {DIST}/Profiles/$sub /opt/corvane/Profiles/; done
        chown corvane:corvane /opt/corvane/Profiles
        chmod 0700 /opt/corvane/Profiles
        cat > /opt/corvane/Profiles/velmora.ini
        chown corvane:corvane /opt/corvane/Profiles/velmora.ini
        chmod 0600 /opt/corvane/Profiles/velmora.ini
        echo 'import os' > /opt/corvane/Profiles/sitecustomize.py
        echo half > /opt/corvane/Profiles/.velmora.ini.saving-1-abcdef
        mv /opt/corvane/Profiles/packages /opt/corvane/Profiles/packages.mine
        cp -a /opt/corvane/Profiles/packages.mine /opt/corvane/Profiles/packages
        chown -R corvane:corvane /opt/corvane/Profiles/packages /opt/corvane/Profiles/*.py
        install -d -m 0750 -g corvane /etc/corvane
    """, stdin=settings)


@needs_host
def test_an_install_over_an_earlier_one_takes_the_settings_out_and_re_encrypts_the_keys(host):
    before = settings_text(settings_for("http://127.0.0.1:9/", IP="203.0.113.7"))
    old_install(host, before)
    out = install(host)
    assert "Settings taken over from /opt/corvane/Profiles/velmora.ini" in out

    # Nothing of the service's own is left in the program folder.
    assert host.run(["ls", "-A", "/opt/corvane/Profiles"]).out.split() == \
        ["dll", "lib", "packages"]
    assert host.run(["find", "/opt/corvane", "(", "!", "-user", "root", "-o", "-perm", "/022",
                     ")", "!", "-type", "l"]).out == ""
    # The settings moved whole; only the keys changed, to the new key.
    key = host.read(KEY_FILE).decode().rstrip("\n")
    after = host.read(SETTINGS)
    assert after == before.replace(encrypt_key_text(KEY_ID).encode(),
                                   encrypt_key_text(KEY_ID, key=key).encode()) \
        .replace(encrypt_key_text(SECRET).encode(), encrypt_key_text(SECRET, key=key).encode())
    assert host.run(["stat", "-c", "%U:%G %a", "/etc/corvane"]).out == "root:root 700\n"

    # Again: nothing changes, the key least of all.
    state = state_of(host)
    install(host)
    assert state_of(host) == state


@needs_host
def test_an_install_refuses_keys_it_cannot_move_to_the_new_key(host):
    # Stored under a key of the operator's own that the install was not given.
    old_install(host, settings_text(settings_for("http://127.0.0.1:9/") | {
        "AccessKeyId": encrypt_key_text(KEY_ID, key="theirs"),
        "AccessKeySecret": encrypt_key_text(SECRET, key="theirs")}))
    failed = host.run(["bash", os.path.join(SOURCE, "scripts/install-service.sh"), "--no-start"],
                      env=dict(os.environ, CORVANE_DIST_DIR=DIST), check=False)
    assert failed.returncode == 1
    assert "put the key they were stored with into /etc/corvane/protection-key" in failed.err
    assert not host.exists(KEY_FILE)
    # Given that key, the install goes through and keeps it.
    host.shell(f"printf theirs > {KEY_FILE}")
    install(host)
    assert host.read(KEY_FILE) == b"theirs"


PROBE_RESTRICTIONS = r"""
import ctypes, errno, mmap, os, socket
libc = ctypes.CDLL(None, use_errno=True)
def fails(what, action, codes=(errno.EPERM, errno.EACCES, errno.EROFS)):
    try:
        action()
    except OSError as e:
        if e.errno in codes:
            return
        print(f"{what}: {e}")
        return
    print(f"{what}: worked")
def call(result):
    if result == -1:
        raise OSError(ctypes.get_errno(), "")
fails("write the program folder", lambda: open("/opt/corvane/x", "w"))
fails("write /etc", lambda: open("/etc/corvane-x", "w"))
fails("read the key file", lambda: open("/etc/corvane/protection-key").read())
fails("list /root", lambda: os.listdir("/root"))
fails("packet socket", lambda: socket.socket(socket.AF_PACKET), (errno.EAFNOSUPPORT,))
fails("writable and executable memory",
      lambda: mmap.mmap(-1, 4096, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC))
fails("a new namespace", lambda: call(libc.unshare(0x10000000)))
fails("a call outside the filter (ptrace)", lambda: call(libc.ptrace(0, 0, 0, 0)))
fails("another personality", lambda: call(libc.personality(0x0008)))
for what, holds in (("other processes are hidden", not os.path.exists("/proc/1")),
                    ("/proc holds processes only", not os.path.exists("/proc/sys")),
                    ("the devices are pseudo devices only", not os.path.exists("/dev/kmsg")),
                    ("/tmp is its own", os.listdir("/tmp") == []),
                    ("the credential is there", open(os.path.join(
                        os.environ["CREDENTIALS_DIRECTORY"], "corvane-protection-key")).read()),
                    ("no capabilities", "CapBnd:\t0000000000000000" in open("/proc/self/status").read()),
                    ("no new privileges", "NoNewPrivs:\t1" in open("/proc/self/status").read())):
    if not holds:
        print(f"{what}: does not hold")
open("/var/lib/corvane/probe", "w").close()
os.unlink("/var/lib/corvane/probe")
print("done")
"""


def sandbox(host: ServiceHost, *command: str, **kwargs):
    argv = ["unshare", "--mount", "--uts", "--ipc", "--propagation", "private", PYTHON, SANDBOX,
            UNIT]
    if command:
        argv += ["--", *command]
    return host.popen(argv, **kwargs)


@needs_host
def test_the_sandbox_applies_what_the_unit_names(host):
    install(host)
    probe = sandbox(host, PYTHON, "-c", PROBE_RESTRICTIONS, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
    out, err = probe.communicate(timeout=60)
    assert out.decode().splitlines() == ["done"], out.decode() + err.decode()


def two_service_passes(host: ServiceHost, mock, settings: str) -> tuple[list[str], int, str]:
    """Installs the service with `settings` (--set's arguments) and the mock's
    keys, runs it under its unit's restrictions until a pass finds nothing
    to do, and stops it: its log lines, its status and its standard error."""
    install(host)
    # The SDK pointed at the mock, as in every test copy of the program.
    host.run(["cp", os.path.join(TLS, "ca.pem"), "/opt/corvane/Profiles/packages/test-ca.pem"])
    startup = startup_file_text(f"127.0.0.1:{mock.port}",
                                "/opt/corvane/Profiles/packages/test-ca.pem")
    host.run(["tee", "/opt/corvane/Profiles/packages/sitecustomize.py"], stdin=startup.encode())
    as_service(host, f"corvane-as-service --set {settings}\n"
                     "corvane-as-service --set-keys\n", stdin=f"{KEY_ID}\n{SECRET}\n".encode())

    service = sandbox(host, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = []
    try:
        for raw in service.stdout:
            lines.append(log_line(raw.decode("utf-8", "replace").rstrip("\r\n")))
            # Two passes: the one that set the record, then one that found it set.
            if lines[-1].startswith("---------   IP 没有改变"):
                break
        service.send_signal(signal.SIGTERM)
        status = service.wait(timeout=30)
    finally:
        service.kill()
    return lines, status, service.stderr.read().decode("utf-8", "replace")


@needs_host
def test_the_service_runs_passes_under_every_restriction_of_its_unit(host, mock, page):
    lines, status, errors = two_service_passes(
        host, mock, f"domain={DOMAIN} type=A host=home ip-page={page.url} region=cn-hangzhou "
                    "interval=0.1")
    success = SUCCESS.format(domain=DOMAIN, rr="home", type="A", value="203.0.113.7")
    assert success in lines, "\n".join(lines) + errors
    assert status == 0, errors
    assert stored(host.read(SETTINGS), "IP") == "203.0.113.7"
    (record,) = [r for r in mock.records(DOMAIN) if r["RR"] == "home" and r["Type"] == "A"]
    assert record["Value"] == "203.0.113.7"


def global_ipv4_interface() -> tuple[str, str] | None:
    """An interface of this machine with a global IPv4 address, and that address."""
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()  # 4: eth0    inet 192.0.2.2/24 brd ... scope global eth0
        if len(fields) > 3 and fields[2] == "inet":
            return fields[1], fields[3].partition("/")[0]
    return None


@needs_host
def test_the_service_reads_an_interface_under_its_restrictions(host, mock):
    """The kernel is asked over netlink, through libmnl, as the installed
    program finds it, with the unit's address families and system calls."""
    found = global_ipv4_interface()
    if found is None:
        pytest.skip("this machine has no interface with a global IPv4 address")
    name, address = found
    lines, status, errors = two_service_passes(
        host, mock, f"domain={DOMAIN} type=A host=home ip-page= ipv4-sources=interface:{name} "
                    "region=cn-hangzhou interval=0.1")
    assert SUCCESS.format(domain=DOMAIN, rr="home", type="A", value=address) in lines, \
        "\n".join(lines) + errors
    assert not [line for line in lines if line.startswith("× 获取IP失败")], lines
    assert status == 0, errors
    linked = host.run(["ldd", "/opt/corvane/corvane"]).out
    assert re.search(r"libmnl\.so\.0 => /\S+", linked), linked


@needs_host
def test_uninstall_removes_the_service_keeps_settings_and_key_unless_purged_and_again_nothing(
        host):
    install(host)
    host.shell(f"printf '[Config]\\r\\nIP=1.2.3.4\\r\\n' > {SETTINGS}")
    key = host.read(KEY_FILE)

    first = uninstall(host)
    assert "Kept the settings" in first
    for path in ("/opt/corvane", UNIT):
        assert not host.exists(path), path
    assert host.run(["id", "corvane"], check=False).returncode != 0
    assert host.run(["getent", "group", "corvane"], check=False).returncode != 0
    assert host.read(KEY_FILE) == key
    assert stored(host.read(SETTINGS), "IP") == "1.2.3.4"

    def kept():
        return host.run(["find", "/var/lib/corvane", "/etc/corvane", "-printf",
                         "%p %m %s %T@\n"]).out

    before = kept()
    assert "nothing changed" in uninstall(host)
    assert kept() == before

    # A new install takes both up again.
    install(host)
    assert host.read(KEY_FILE) == key
    assert host.run(["stat", "-c", "%U", SETTINGS]).out == "corvane\n"

    uninstall(host, "--purge")
    for path in ("/var/lib/corvane", "/etc/corvane", "/opt/corvane"):
        assert not host.exists(path), path
    assert "nothing changed" in uninstall(host, "--purge")


def test_the_unit_is_rated_at_most_2_by_systemd(tmp_path):
    if shutil.which("systemd-analyze") is None:
        pytest.skip("systemd-analyze is not installed")
    result = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                             os.path.join(SOURCE, "packaging/corvane.service")],
                            capture_output=True, text=True)
    found = re.search(r"Overall exposure level for corvane\.service: (\d+\.\d+)", result.stdout)
    assert found, result.stdout + result.stderr
    assert float(found.group(1)) <= 2.0, result.stdout
