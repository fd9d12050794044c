"""Runs a command as a systemd unit's [Service] section would, on a machine
where systemd does not run: with the unit's user, environment, folders,
credential and every restriction it names, each applied the way systemd
applies it (mounts, namespaces, seccomp filters, capabilities).

  unshare --mount --uts --ipc --propagation private \\
      python3.11 service_sandbox.py UNIT [-- COMMAND...]

Without COMMAND it runs the unit's ExecStart. It must start as root in
namespaces of its own (the unshare line above). A directive it does not know
stops it: a unit may only name restrictions that this file applies, or that
it lists as having no effect on a running process (RUN_TIME_ONLY).
"""

from __future__ import annotations

import ctypes
import errno
import grp
import os
import pwd
import resource
import shlex
import socket
import stat
import subprocess
import sys

import seccomp

# Directives that change nothing a running process can notice: service
# management, or clean-up after the service has stopped.
RUN_TIME_ONLY = {"Type", "Restart", "RestartSec", "RemoveIPC"}

# Directives this file applies (see apply() and filters()).
APPLIED = {
    "User", "Group", "ExecStart", "Environment", "UMask", "StateDirectory", "StateDirectoryMode",
    "RuntimeDirectory", "RuntimeDirectoryMode", "LoadCredential", "NoNewPrivileges",
    "ProtectSystem", "ProtectHome", "PrivateTmp", "PrivateDevices", "PrivateMounts",
    "ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs", "ProtectControlGroups",
    "ProtectClock", "ProtectHostname", "ProtectProc", "ProcSubset", "RestrictNamespaces",
    "RestrictRealtime", "RestrictSUIDSGID", "LockPersonality", "MemoryDenyWriteExecute",
    "RestrictAddressFamilies", "SystemCallArchitectures", "SystemCallFilter",
    "SystemCallErrorNumber", "CapabilityBoundingSet", "LimitCORE",
}

PR_SET_NO_NEW_PRIVS = 38
PR_CAPBSET_DROP = 24
_libc = ctypes.CDLL(None, use_errno=True)


def service_section(unit_path: str) -> list[tuple[str, str]]:
    directives, section = [], None
    with open(unit_path, encoding="utf-8") as unit:
        for raw in unit:
            line = raw.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]":
                key, _, value = line.partition("=")
                directives.append((key.strip(), value.strip()))
    return directives


def syscall_groups() -> dict[str, list[str]]:
    """systemd's own groups, as systemd-analyze lists them."""
    out = subprocess.run(["systemd-analyze", "syscall-filter"], capture_output=True, text=True,
                         check=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        if not line.startswith(" "):
            current = item
            groups[current] = []
        elif current is not None:
            groups[current].append(item)
    return groups


def expand(names: list[str], groups: dict[str, list[str]]) -> set[str]:
    calls = set()
    for name in names:
        if name.startswith("@"):
            calls |= expand(groups[name], groups)
        else:
            calls.add(name.split(":")[0])
    return calls


def mount(*args: str) -> None:
    subprocess.run(["mount", *args], check=True)


def tmpfs(path: str, mode: str = "0755", read_only: bool = False) -> None:
    if os.path.isdir(path):
        mount("-t", "tmpfs", "-o", f"mode={mode}" + (",ro" if read_only else ""), "tmpfs", path)


def read_only_everything() -> None:
    """ProtectSystem=strict: the whole file system hierarchy read-only."""
    with open("/proc/self/mountinfo") as info:
        points = [line.split()[4] for line in info]
    for point in points:
        if point.startswith(("/proc", "/dev", "/sys")):
            continue  # handled by their own directives
        subprocess.run(["mount", "-o", "remount,bind,ro", point], capture_output=True)


def writable(path: str) -> None:
    mount("--bind", path, path)
    mount("-o", "remount,bind,rw", path)


def private_devices() -> None:
    """PrivateDevices=yes: a /dev of its own with the pseudo devices only."""
    os.makedirs("/run/sandbox-dev", exist_ok=True)
    mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run/sandbox-dev")
    for name in ("null", "zero", "full", "random", "urandom", "tty"):
        target = f"/run/sandbox-dev/{name}"
        open(target, "w").close()
        mount("--bind", f"/dev/{name}", target)
    os.makedirs("/run/sandbox-dev/shm", mode=0o1777)
    os.chmod("/run/sandbox-dev/shm", 0o1777)
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
        os.symlink(target, f"/run/sandbox-dev/{name}")
    mount("--move", "/run/sandbox-dev", "/dev")


def apply_mounts(d: dict[str, list[str]], user: pwd.struct_passwd, group: int) -> dict[str, str]:
    env = {}
    # Folders systemd makes for the service, the user's own.
    for key, root, variable in (("StateDirectory", "/var/lib", "STATE_DIRECTORY"),
                                ("RuntimeDirectory", "/run", "RUNTIME_DIRECTORY")):
        for name in d.get(key, []):
            path = os.path.join(root, name)
            os.makedirs(path, exist_ok=True)
            os.chown(path, user.pw_uid, group)
            os.chmod(path, int(d.get(key + "Mode", ["0755"])[-1], 8))
            env[variable] = path
    credentials = None
    if "LoadCredential" in d:
        credentials = "/run/credentials/service"
        os.makedirs(credentials, exist_ok=True)
        mount("-t", "tmpfs", "-o", "mode=0700", "tmpfs", credentials)
        for entry in d["LoadCredential"]:
            name, _, source = entry.partition(":")
            with open(source, "rb") as f:
                content = f.read()
            target = os.path.join(credentials, name)
            with open(target, "wb") as f:
                f.write(content)
            os.chmod(target, 0o400)
            os.chown(target, user.pw_uid, group)
        os.chown(credentials, user.pw_uid, group)
        os.chmod(credentials, 0o500)
        env["CREDENTIALS_DIRECTORY"] = credentials

    if d.get("PrivateTmp") == ["yes"]:
        for path in ("/tmp", "/var/tmp"):
            tmpfs(path, "1777")
    if d.get("ProtectProc") or d.get("ProcSubset"):
        options = []
        if d.get("ProtectProc"):
            options.append("hidepid=" + d["ProtectProc"][-1])
        if d.get("ProcSubset"):
            options.append("subset=" + d["ProcSubset"][-1])
        mount("-t", "proc", "-o", ",".join(options), "proc", "/proc")
    if d.get("ProtectKernelTunables") == ["yes"] or d.get("ProtectControlGroups") == ["yes"]:
        subprocess.run(["mount", "-o", "remount,bind,ro", "/sys"], capture_output=True)
        for path in ("/proc/sys", "/proc/sysrq-trigger"):
            if os.path.exists(path):
                mount("--bind", path, path)
                mount("-o", "remount,bind,ro", path)
    if d.get("ProtectKernelModules") == ["yes"]:
        for path in ("/usr/lib/modules", "/lib/modules"):
            tmpfs(path, "0000", read_only=True)
    if d.get("PrivateDevices") == ["yes"]:
        private_devices()
    if d.get("ProtectSystem") == ["strict"]:
        read_only_everything()
        for key in ("StateDirectory", "RuntimeDirectory"):
            root = "/var/lib" if key == "StateDirectory" else "/run"
            for name in d.get(key, []):
                writable(os.path.join(root, name))
        for path in ("/tmp", "/var/tmp"):
            if d.get("PrivateTmp") == ["yes"]:
                writable(path)
    if d.get("ProtectHome") == ["yes"]:
        for path in ("/home", "/root", "/run/user"):
            tmpfs(path, "0000", read_only=True)
    return env


def filters(d: dict[str, list[str]]) -> list[seccomp.SyscallFilter]:
    """The seccomp filters systemd would install, one per concern; the
    allow-list of SystemCallFilter= first."""
    error = getattr(errno, d.get("SystemCallErrorNumber", ["EPERM"])[-1])
    deny = seccomp.ERRNO(error) if "SystemCallErrorNumber" in d else seccomp.KILL_PROCESS
    result = []

    def rule(f, action, call, *args):
        # A group may name calls of other architectures only.
        if seccomp.resolve_syscall(seccomp.Arch.NATIVE, call) >= 0:
            f.add_rule(action, call, *args)

    groups = syscall_groups()
    if "SystemCallFilter" in d:
        allowed: set[str] = set()
        for entry in d["SystemCallFilter"]:
            names = entry.split()
            if names and names[0].startswith("~"):
                names[0] = names[0][1:]
                allowed -= expand(names, groups)
            else:
                allowed |= expand(names, groups)
        # What the other directives take away from every filter.
        for key, names in (("ProtectClock", ["@clock"]), ("ProtectKernelModules", ["@module"]),
                           ("ProtectKernelLogs", ["syslog"]), ("PrivateDevices", ["@raw-io"]),
                           ("ProtectHostname", ["sethostname", "setdomainname"])):
            if d.get(key) == ["yes"]:
                allowed -= expand(names, groups)
        allowed |= expand(["@default"], groups)  # always permitted by systemd
        f = seccomp.SyscallFilter(deny)
        for call in sorted(allowed):
            rule(f, seccomp.ALLOW, call)
        result.insert(0, f)

    def conditional(denials):
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        for action, call, *args in denials:
            rule(f, action, call, *args)
        result.append(f)

    eperm = seccomp.ERRNO(errno.EPERM)
    if d.get("MemoryDenyWriteExecute") == ["yes"]:
        wx = 0x2 | 0x4  # PROT_WRITE | PROT_EXEC
        conditional([(eperm, "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, wx, wx)),
                     (eperm, "mprotect", seccomp.Arg(2, seccomp.MASKED_EQ, 0x4, 0x4)),
                     (eperm, "pkey_mprotect", seccomp.Arg(2, seccomp.MASKED_EQ, 0x4, 0x4)),
                     (eperm, "shmat", seccomp.Arg(2, seccomp.MASKED_EQ, 0o100000, 0o100000))])
    if "RestrictAddressFamilies" in d:
        allowed_families = {int(getattr(socket, name)) for entry in d["RestrictAddressFamilies"]
                            for name in entry.split()}
        conditional([(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.EQ, f))
                     for f in range(46) if f not in allowed_families])
    if d.get("RestrictNamespaces") == ["yes"]:
        # CLONE_NEWNS, NEWCGROUP, NEWUTS, NEWIPC, NEWUSER, NEWPID, NEWNET, NEWTIME
        bits = (0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000,
                0x40000000, 0x00000080)
        conditional([(eperm, "unshare"), (eperm, "setns"), (seccomp.ERRNO(errno.ENOSYS), "clone3")]
                    + [(eperm, "clone", seccomp.Arg(0, seccomp.MASKED_EQ, bit, bit))
                       for bit in bits])
    if d.get("RestrictRealtime") == ["yes"]:
        conditional([(eperm, "sched_setscheduler", seccomp.Arg(1, seccomp.EQ, policy))
                     for policy in (1, 2, 6)])  # SCHED_FIFO, SCHED_RR, SCHED_DEADLINE
    if d.get("RestrictSUIDSGID") == ["yes"]:
        o_creat = os.O_CREAT
        denials = []
        for bit in (stat.S_ISUID, stat.S_ISGID):
            def mode(index):
                return seccomp.Arg(index, seccomp.MASKED_EQ, bit, bit)
            denials += [(eperm, "chmod", mode(1)), (eperm, "fchmod", mode(1)),
                        (eperm, "fchmodat", mode(2)), (eperm, "creat", mode(1)),
                        (eperm, "open", seccomp.Arg(1, seccomp.MASKED_EQ, o_creat, o_creat),
                         mode(2)),
                        (eperm, "openat", seccomp.Arg(2, seccomp.MASKED_EQ, o_creat, o_creat),
                         mode(3))]
        conditional(denials)
    if d.get("LockPersonality") == ["yes"]:
        # Any personality but the one it has (PER_LINUX), as systemd does.
        conditional([(eperm, "personality", seccomp.Arg(0, seccomp.NE, 0))])
    # SystemCallArchitectures=native: a filter admits the native calls only;
    # any other (x32, i386) meets the filter's bad-architecture action: kill.
    return result


def main() -> int:
    args = sys.argv[1:]
    unit = args[0]
    command = args[2:] if len(args) > 1 and args[1] == "--" else None
    d: dict[str, list[str]] = {}
    for key, value in service_section(unit):
        if key not in APPLIED and key not in RUN_TIME_ONLY:
            print(f"service_sandbox: cannot apply {key}=", file=sys.stderr)
            return 125
        d.setdefault(key, []).append(value)
    if d.get("SystemCallArchitectures", ["native"]) != ["native"]:
        print("service_sandbox: only SystemCallArchitectures=native is applied", file=sys.stderr)
        return 125

    user = pwd.getpwnam(d["User"][-1])
    group = grp.getgrnam(d["Group"][-1]).gr_gid if "Group" in d else user.pw_gid
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "HOME": user.pw_dir, "USER": user.pw_name, "LOGNAME": user.pw_name,
           "SHELL": user.pw_shell}
    env.update(apply_mounts(d, user, group))
    for entry in d.get("Environment", []):
        for assignment in shlex.split(entry):
            name, _, value = assignment.partition("=")
            env[name] = value
    # A run of the program built with the sanitizers passes their options on,
    # without leak detection: LeakSanitizer stops the process's threads with
    # ptrace, which the unit's system call filter refuses. A report goes to
    # standard error and ends the program with a failure status.
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC"):
        if name in os.environ:
            env[name] = os.environ[name]
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    if d.get("ProtectHostname") == ["yes"]:
        socket.sethostname("sandbox")  # in the UTS namespace of its own
    if "LimitCORE" in d:
        limit = int(d["LimitCORE"][-1])
        resource.setrlimit(resource.RLIMIT_CORE, (limit, limit))
    if "CapabilityBoundingSet" in d and d["CapabilityBoundingSet"] == [""]:
        for cap in range(64):
            _libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0)
    os.umask(int(d.get("UMask", ["0022"])[-1], 8))
    os.chdir("/")

    os.setgroups([])
    os.setgid(group)
    os.setuid(user.pw_uid)
    if d.get("NoNewPrivileges") == ["yes"] or "SystemCallFilter" in d:
        if _libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "PR_SET_NO_NEW_PRIVS")
    argv = command or shlex.split(d["ExecStart"][-1])
    # The allow-list last, as systemd does: it does not admit seccomp() itself.
    for f in reversed(filters(d)):
        f.load()
    os.execve(argv[0], argv, env)
    return 127


if __name__ == "__main__":
    sys.exit(main())
