"""Shared fixtures of the velmora tests.

The program's interpreter sees only the standard library and Profiles/packages.
pytest itself comes from the system's site packages, so once the tests start,
a guard refuses top-level modules that exist only there (the SDK would otherwise
pick up optional extras the program never has, such as a system pyOpenSSL).
"""

from __future__ import annotations

import importlib.abc
import importlib.machinery
import os
import sys
import sysconfig

import pytest

PACKAGES_DIR = os.environ.get("CORVANE_PROFILES_DIR", "") and os.path.join(
    os.environ["CORVANE_PROFILES_DIR"], "packages")
MODULE_DIR = PACKAGES_DIR and os.path.join(PACKAGES_DIR, "Velmora")
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
SHARED_TESTS_DIR = os.path.abspath(os.path.join(TESTS_DIR, "..", "..", "tests"))

# pytest's own lazily imported helpers.
_PYTEST_HELPERS = {"pygments", "_pytest", "pytest", "pluggy", "iniconfig", "py", "packaging",
                   "exceptiongroup", "tomli", "attr", "more_itertools"}


def _program_paths() -> list[str]:
    stdlib = {sysconfig.get_path("stdlib"), sysconfig.get_path("platstdlib")}
    dynload = {p for p in sys.path if p.endswith("lib-dynload")}
    return [p for p in [*stdlib, *dynload, PACKAGES_DIR, MODULE_DIR, TESTS_DIR,
                        SHARED_TESTS_DIR] if p]


class _ProgramPathGuard(importlib.abc.MetaPathFinder):
    def __init__(self) -> None:
        self._paths = _program_paths()

    def find_spec(self, fullname, path=None, target=None):
        if "." in fullname or fullname in sys.modules or fullname in _PYTEST_HELPERS:
            return None
        if fullname in sys.builtin_module_names:
            return None
        if importlib.machinery.PathFinder.find_spec(fullname, self._paths) is not None:
            return None
        if importlib.machinery.PathFinder.find_spec(fullname) is None:
            return None  # absent everywhere: the usual error follows
        raise ModuleNotFoundError(f"No module named {fullname!r} (not in the program's path)",
                                  name=fullname)


if PACKAGES_DIR and not any(isinstance(f, _ProgramPathGuard) for f in sys.meta_path):
    sys.meta_path.insert(0, _ProgramPathGuard())

if SHARED_TESTS_DIR not in sys.path:
    sys.path.append(SHARED_TESTS_DIR)


def _required_env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through CTest", pytrace=False)
    return value


@pytest.fixture(scope="session")
def tls_dir() -> str:
    return _required_env("CORVANE_TEST_TLS_DIR")


@pytest.fixture(scope="session")
def packages_dir() -> str:
    _required_env("CORVANE_PROFILES_DIR")
    return PACKAGES_DIR


@pytest.fixture
def velmora():
    """The imported module; names replaced by a test are put back afterwards."""
    import velmora as module

    saved = dict(module.__dict__)
    yield module
    module.__dict__.clear()
    module.__dict__.update(saved)


KEY_ID = "LTAI5tCorvaneTestKey"
KEY_SECRET = "s3cr3t+/= with spaces & symbols ~*"
OTHER_KEY_ID = "LTAI5tSomeoneElse"
DOMAIN = "example.com"
REGION = "cn-hangzhou"


@pytest.fixture
def mock(tls_dir):
    from dnsmock import DnsMock

    with DnsMock(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key")) as m:
        m.add_account(KEY_ID, KEY_SECRET)
        m.add_account(OTHER_KEY_ID, "other-secret")
        m.add_domain(DOMAIN, KEY_ID)
        m.add_domain("other.example", OTHER_KEY_ID)
        yield m


@pytest.fixture
def sdk_at_mock(mock, tls_dir):
    """The SDK in this process pointed at `mock`, trusting the test CA."""
    from dnsmock.sdkconfig import configure_sdk, reset_sdk

    configure_sdk(mock.endpoint, os.path.join(tls_dir, "ca.pem"), (REGION,))
    yield mock
    reset_sdk()
