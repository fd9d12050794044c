"""Child processes that end with the test that started them.

A test that dies, even by SIGKILL, must not leave the program under test or a
fixture server running: they would hold the test runner's output pipe open and
keep it waiting for them. Linux's parent-death signal does that without any
help from the dying test.
"""

from __future__ import annotations

import ctypes
import os
import signal

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                        ctypes.c_ulong]


def _on_parent_death(sig: int) -> None:
    if _libc.prctl(_PR_SET_PDEATHSIG, sig, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG) failed")


def end_with_this_process():
    """A preexec_fn for subprocess.Popen/run: the child gets SIGKILL when this
    process ends, and does not start at all when it has ended already. The
    signal is kept across exec."""
    parent = os.getpid()

    def preexec() -> None:
        _on_parent_death(signal.SIGKILL)
        if os.getppid() != parent:  # this process died before the line above
            os._exit(127)

    return preexec


def end_with_parent() -> None:
    """For a fixture server run as a process: it ends (SIGTERM, so it stops
    the way a terminated server does) when the process that started it ends."""
    _on_parent_death(signal.SIGTERM)
    if os.getppid() == 1:  # orphaned already, before the line above
        os.kill(os.getpid(), signal.SIGTERM)
