"""A machine of its own for the service scripts: a private mount namespace in
which /etc is a copy of this machine's, and /opt, /var/lib and /run are
empty, so that install-service.sh and uninstall-service.sh run there with
their real paths and users and leave nothing behind on this machine. Needs
root (to make the namespace); gone when the test ends.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import time

from program import end_with_this_process


def available() -> str | None:
    """Why such a machine cannot be had here, or None."""
    if os.geteuid() != 0:
        return "needs root"
    for tool in ("unshare", "nsenter", "runuser", "useradd"):
        if shutil.which(tool) is None:
            return f"{tool} is missing"
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
    if probe.returncode != 0:
        return "cannot make a mount namespace: " + probe.stderr.decode(errors="replace")
    return None


class ServiceHost:
    def __init__(self):
        self._base = tempfile.mkdtemp(prefix="corvane-host-")
        etc = os.path.join(self._base, "etc")
        subprocess.run(["cp", "-a", "/etc", etc], check=True)
        self._holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sleep", "infinity"],
            preexec_fn=end_with_this_process())
        # The namespace exists once the holder runs sleep.
        own = os.readlink("/proc/self/ns/mnt")
        while os.readlink(f"/proc/{self._holder.pid}/ns/mnt") == own or \
                os.readlink(f"/proc/{self._holder.pid}/exe") != shutil.which("sleep"):
            time.sleep(0.005)
        self.run(["mount", "--bind", etc, "/etc"])
        for path in ("/opt", "/var/lib", "/run"):
            self.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", path])

    def run(self, argv: list[str], stdin: bytes | None = None, check: bool = True,
            env: dict[str, str] | None = None, timeout: float = 120,
            pass_fds: tuple[int, ...] = ()) -> subprocess.CompletedProcess:
        """argv inside the machine, as root; stdout and stderr as text."""
        result = subprocess.run(
            ["nsenter", f"--mount=/proc/{self._holder.pid}/ns/mnt", "--", *argv],
            input=stdin, capture_output=True, timeout=timeout, env=env, pass_fds=pass_fds,
            preexec_fn=end_with_this_process())
        result.out = result.stdout.decode("utf-8", "replace")
        result.err = result.stderr.decode("utf-8", "replace")
        if check and result.returncode != 0:
            raise AssertionError(f"{argv} ended with {result.returncode}:\n{result.out}\n"
                                 f"{result.err}")
        return result

    def shell(self, script: str, **kwargs) -> subprocess.CompletedProcess:
        return self.run(["bash", "-euo", "pipefail", "-c", script], **kwargs)

    def read(self, path: str) -> bytes:
        return self.run(["cat", path]).stdout

    def exists(self, path: str) -> bool:
        return self.run(["test", "-e", path], check=False).returncode == 0

    def popen(self, argv: list[str], **kwargs) -> subprocess.Popen:
        return subprocess.Popen(
            ["nsenter", f"--mount=/proc/{self._holder.pid}/ns/mnt", "--", *argv],
            preexec_fn=end_with_this_process(), **kwargs)

    def close(self) -> None:
        self._holder.kill()
        self._holder.wait()
        shutil.rmtree(self._base, ignore_errors=True)
