"""The module's frame: namespace, function shape, argument errors, tracebacks,
and the import in an interpreter that sees only the program's folder."""

from __future__ import annotations

import os
import subprocess
import sys
import sysconfig
import textwrap
import traceback

import pytest

FUNCTIONS = {
    "AliAccessKey": (["id", "Secret", "region"], 9),
    "GetDNSRecordId": (["setRR", "client", "DomainName"], 17),
    "UpdateDomainRecord": (["client", "Domain", "NewIP", "Type", "setRR", "RecordId"], 31),
    "Tarvex": (["A_ID", "A_Secret", "region_id", "Domain", "setRR", "Type", "NewIP"], 45),
    "FindDNSRecord": (["setRR", "client", "DomainName", "Type"], 57),
    "AddDomainRecord": (["client", "Domain", "NewIP", "Type", "setRR"], 71),
    "RepairDomainRecord": (["A_ID", "A_Secret", "region_id", "Domain", "setRR", "Type", "NewIP"],
                           85),
    "SettleRecords": (["A_ID", "A_Secret", "region_id", "Domain", "Records"], 97),
}
# Parameters with a default, after the required ones above.
OPTIONAL = {"SettleRecords": ["Check"]}


def test_namespace_holds_the_names_in_load_order(velmora):
    import json

    from aliyunsdkalidns.request.v20150109.AddDomainRecordRequest import AddDomainRecordRequest
    from aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest import \
        DescribeDomainRecordsRequest
    from aliyunsdkalidns.request.v20150109.UpdateDomainRecordRequest import \
        UpdateDomainRecordRequest
    from aliyunsdkcore.client import AcsClient

    own = [n for n in vars(velmora) if not n.startswith("__")]
    assert own == ["json", "AcsClient", "DescribeDomainRecordsRequest",
                   "UpdateDomainRecordRequest", "AddDomainRecordRequest", *FUNCTIONS]
    assert velmora.json is json
    assert velmora.AcsClient is AcsClient
    assert velmora.DescribeDomainRecordsRequest is DescribeDomainRecordsRequest
    assert velmora.UpdateDomainRecordRequest is UpdateDomainRecordRequest
    assert velmora.AddDomainRecordRequest is AddDomainRecordRequest
    assert velmora.__doc__ is None
    assert velmora.__file__.endswith(sysconfig.get_config_var("EXT_SUFFIX"))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_report_module_and_name(velmora, name):
    function = getattr(velmora, name)
    assert function.__module__ == "velmora"
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__doc__ is None


def test_second_import_yields_the_same_module(velmora):
    import importlib

    assert importlib.import_module("velmora") is velmora
    assert sys.modules["velmora"] is velmora


def _module_entry(error: BaseException):
    """The traceback entry the module added (file "velmora.py")."""
    entries = [f for f in traceback.extract_tb(error.__traceback__) if f.filename == "velmora.py"]
    assert len(entries) == 1, entries
    return entries[0]


def _argument_error_calls():
    for name, (params, first_line) in FUNCTIONS.items():
        required = params
        full = {p: f"v{i}" for i, p in enumerate(required)}
        missing_last = [f"v{i}" for i in range(len(required) - 1)]
        yield pytest.param(name, first_line, missing_last, {}, id=f"{name}-one-too-few")
        yield pytest.param(name, first_line, [], {**full, "bogus": 1}, id=f"{name}-unexpected-kw")
        yield pytest.param(name, first_line, ["v0"], {required[0]: "again", **{
            p: "x" for p in required[1:]}}, id=f"{name}-given-twice")
        all_params = len(params) + len(OPTIONAL.get(name, []))
        yield pytest.param(name, first_line, [f"v{i}" for i in range(all_params + 1)], {},
                           id=f"{name}-too-many")


@pytest.mark.parametrize("name,first_line,args,kwargs", _argument_error_calls())
def test_argument_errors_raise_type_error_and_run_nothing(velmora, name, first_line, args, kwargs):
    calls = []

    class Recorder:
        def __init__(self, *a, **k):
            calls.append(a)

        def __getattr__(self, item):
            calls.append(item)
            return lambda *a, **k: None

    velmora.AcsClient = Recorder
    velmora.DescribeDomainRecordsRequest = Recorder
    velmora.UpdateDomainRecordRequest = Recorder
    velmora.AddDomainRecordRequest = Recorder
    for sibling in FUNCTIONS:
        if sibling != name:
            setattr(velmora, sibling, lambda *a, **k: calls.append(a))
    with pytest.raises(TypeError) as caught:
        getattr(velmora, name)(*args, **kwargs)
    assert calls == []
    entry = _module_entry(caught.value)
    assert (entry.name, entry.lineno) == (f"velmora.{name}", first_line)


def test_keywords_are_accepted_in_any_order(velmora):
    seen = []

    class Client:
        def __init__(self, *args):
            seen.append(args)

    velmora.AcsClient = Client
    client = velmora.AliAccessKey(region="r", Secret="s", id="i")
    assert isinstance(client, Client) and seen == [("i", "s", "r")]


# ------------------------------------------------------ interpreter as shipped

def _stdlib_paths() -> list[str]:
    paths = [sysconfig.get_path("stdlib"), sysconfig.get_path("platstdlib")]
    paths += [p for p in sys.path if p.endswith("lib-dynload")]
    return list(dict.fromkeys(paths))


def _run_isolated(code: str, path: list[str], cwd: str,
                  options: tuple[str, ...] = ()) -> subprocess.CompletedProcess:
    """Runs `code` in an interpreter that sees only `path` plus the standard library
    (no site packages, no environment), the way the program's interpreter does."""
    prelude = f"import sys\nsys.path[:] = {path + _stdlib_paths()!r}\n"
    return subprocess.run([sys.executable, "-I", "-S", *options, "-c",
                           prelude + textwrap.dedent(code)],
                          cwd=cwd, capture_output=True, text=True, timeout=120)


def _profiles_path(packages_dir: str) -> list[str]:
    profiles = os.path.dirname(packages_dir)
    return [profiles, os.path.join(profiles, "dll"), os.path.join(profiles, "lib"), packages_dir,
            os.path.join(packages_dir, "Velmora"), ""]


def test_imports_with_only_the_programs_search_path(packages_dir, tmp_path):
    result = _run_isolated("""
        import velmora
        client = velmora.AliAccessKey("id", "secret", "cn-hangzhou")
        print(type(client).__module__, type(client).__name__)
        print(velmora.DescribeDomainRecordsRequest().get_action_name())
    """, _profiles_path(packages_dir), str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["aliyunsdkcore.client", "AcsClient", "DescribeDomainRecords"]


def test_sdk_parts_the_module_never_uses_load_only_when_used(packages_dir, tmp_path):
    # RSA key-pair signing pulls in the cryptography package, and the encoding
    # guesser its frequency tables; the module signs with an AccessKey pair and
    # reads answers as bytes, but whoever uses either finds it whole.
    result = _run_isolated("""
        import sys
        import velmora
        velmora.AliAccessKey("id", "secret", "cn-hangzhou")
        def loaded(name):
            return any(m == name or m.startswith(name + ".") for m in sys.modules)
        chardet = "aliyunsdkcore.vendored.requests.packages.chardet"
        print(loaded("cryptography"), loaded(chardet + ".universaldetector"))
        print(any(type(f).__name__ == "module" for f in sys.meta_path))
        from aliyunsdkcore.auth.algorithm import sha_hmac256
        from aliyunsdkcore.auth.signers import rsa_key_pair_signer
        print(sha_hmac256.get_signer_name(), rsa_key_pair_signer.sha_hmac256 is sha_hmac256)
        print(loaded("cryptography"), callable(sha_hmac256.load_der_private_key))
        from aliyunsdkcore.vendored.requests import compat
        print(compat.chardet.detect("中文".encode("utf-8") * 20)["encoding"])
    """, _profiles_path(packages_dir), str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "False", "False", "SHA256withRSA", "True", "True",
                                     "True", "utf-8"]


def test_key_pair_signing_imported_first_stays_as_it_is(packages_dir, tmp_path):
    result = _run_isolated("""
        import sys
        from aliyunsdkcore.auth.algorithm import sha_hmac256
        import velmora
        print(sys.modules["aliyunsdkcore.auth.algorithm.sha_hmac256"] is sha_hmac256,
              "cryptography" in sys.modules, type(sha_hmac256).__name__)
    """, _profiles_path(packages_dir), str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True", "module"]


def _packages_without(packages_dir: str, target, *left_out: str) -> str:
    target.mkdir()
    for entry in os.listdir(packages_dir):
        if entry not in left_out:
            os.symlink(os.path.join(packages_dir, entry), target / entry)
    return str(target)


def test_failed_import_leaves_no_module_and_a_later_import_runs_again(packages_dir, tmp_path):
    partial = _packages_without(packages_dir, tmp_path / "packages", "aliyunsdkalidns")
    result = _run_isolated(f"""
        import sys, traceback
        try:
            import velmora
        except ModuleNotFoundError as error:
            print("error", error.name)
            entries = [f for f in traceback.extract_tb(error.__traceback__)
                       if f.filename == "velmora.py"]
            print("entry", [(f.name, f.lineno) for f in entries])
        print("registered", "velmora" in sys.modules)
        sys.path.insert(0, {packages_dir!r})
        import velmora
        print("second", sorted(n for n in vars(velmora) if not n.startswith("__"))[:2])
    """, [partial, os.path.join(partial, "Velmora")], str(tmp_path))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "error aliyunsdkalidns"
    assert lines[1] == "entry [('init velmora', 5)]"
    assert lines[2] == "registered False"
    assert lines[3] == "second ['AcsClient', 'AddDomainRecord']"


def test_module_without_the_class_gives_cannot_import_name(packages_dir, tmp_path):
    fake = tmp_path / "fake"
    (fake / "aliyunsdkcore").mkdir(parents=True)
    (fake / "aliyunsdkcore" / "__init__.py").write_text("")
    (fake / "aliyunsdkcore" / "client.py").write_text("class SomethingElse: pass\n")
    result = _run_isolated("""
        import sys, traceback
        try:
            import velmora
        except ImportError as error:
            print(type(error).__name__, "|", error)
            print([(f.name, f.lineno) for f in traceback.extract_tb(error.__traceback__)
                   if f.filename == "velmora.py"])
        print("velmora" in sys.modules)
    """, [str(fake), os.path.join(packages_dir, "Velmora"), packages_dir], str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ImportError | cannot import name AcsClient",
        "[('init velmora', 4)]",
        "False",
    ]


def test_each_import_has_its_own_state_and_dropping_a_module_releases_it(packages_dir, tmp_path):
    # Development mode checks the allocator's use: a reference released twice
    # or a state read after it was freed ends the run with an error.
    result = _run_isolated("""
        import gc, json, sys, weakref

        ARGS = ("id", "secret", "cn-hangzhou", "example.com", "www", "AAAA", "2001:db8::1")
        BODY = json.dumps({"TotalCount": 1, "DomainRecords": {"Record": [
            {"RR": "www", "Type": "AAAA", "RecordId": "7", "Value": "2001:db8::1"}]}}).encode()
        made = []

        class Client:
            def __init__(self, *args):
                made.append(args)

            def do_action_with_exception(self, request):
                return BODY

        def fresh_module():
            import velmora
            velmora.AcsClient = Client
            velmora.Tarvex(*ARGS)
            velmora.Tarvex(*ARGS)
            del sys.modules["velmora"]
            return velmora

        # Counted among the objects the collector tracks, which a client
        # leaked in a cycle stays among (a weak reference would be cleared).
        def clients():
            return sum(type(o) is Client for o in gc.get_objects())

        first = fresh_module()
        second = fresh_module()
        print("modules", first is not second, len(made))
        print("first", first.Tarvex(*ARGS), len(made))
        del first
        gc.collect()
        print("dropped", clients())
        del second
        gc.collect()
        print("dropped", clients())

        # Every later module is freed with all it holds: the texts of its
        # state are interned, so the one copy of each counts every module
        # that holds it.
        keeper = fresh_module()
        texts = [sys.intern(t) for t in ("set_protocol_type", "\\u00d7 解析失败 -> ", "RecordId")]
        counts = lambda: [sys.getrefcount(t) for t in texts]
        before = counts()
        modules = [weakref.ref(fresh_module()) for _ in range(20)]
        gc.collect()
        print("freed", sum(m() is None for m in modules), "clients", len(made), "alive", clients())
        print("texts", [now - then for now, then in zip(counts(), before)])

        # Finalisation with a client kept by a module still loaded.
        import velmora
        velmora.AcsClient = Client
        velmora.Tarvex(*ARGS)
    """, _profiles_path(packages_dir), str(tmp_path), options=("-X", "dev"))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout.splitlines() == [
        "modules True 2",
        "first 解析成功 -> 域名:example.com 主机:www 记录类型:AAAA 记录值:2001:db8::1 2",
        "dropped 1",
        "dropped 0",
        "freed 20 clients 23 alive 1",
        "texts [0, 0, 0]",
    ]
