"""The program's two fronts: without a window (--headless, --once, the
settings commands) nothing of Qt, the fonts or a platform plugin is loaded,
and every pass reads the settings file; the window is a module of its own
that shares the program's code instead of copying it."""

import os
import subprocess
import time

import pytest

from conftest import DOMAIN, settings_for
from program import (DIST, SUCCESS, UNCHANGED, ProgramFolder, end_with_this_process, log_lines,
                     program_env, wait_until)

# What only the window may load: Qt (and the ICU it brings), a platform
# plugin, the font machinery and font files, and the window's own module.
WINDOW_ONLY = ("libQt6", "libicu", "/platforms/", "libxcb", "libfontconfig", "libfreetype",
               "libharfbuzz", ".ttf", ".ttc", ".otf", "corvane-window.so")


def mapped_files(pid: int) -> set[str]:
    with open(f"/proc/{pid}/maps") as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


def window_only(files: set[str]) -> list[str]:
    return sorted(f for f in files if any(part in f for part in WINDOW_ONLY))


def success(host: str, value: str = "203.0.113.7") -> str:
    return SUCCESS.format(domain=DOMAIN, rr=host, type="A", value=value)


def blocked(pid: int) -> bool:
    """Sleeping, so past loading its libraries (a command waiting for input)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "S"


def test_without_a_window_nothing_graphical_is_loaded(mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="60"))
    no_display = program_env(folder, QT_QPA_PLATFORM=None, DISPLAY=None)

    headless = start(folder, "--headless", env=no_display)
    headless.wait_for_line(success("home"))
    assert window_only(mapped_files(headless.process.pid)) == []
    assert any("libpython" in f for f in mapped_files(headless.process.pid))
    headless.close()

    # A single run, held inside its pass by a page that does not answer.
    page.set(stall=True)
    once = start(folder, "--once", env=no_display)
    assert wait_until(lambda: page.hits >= 2), once.errors
    assert window_only(mapped_files(once.process.pid)) == []
    page.set(stall=False)
    assert once.process.wait(timeout=60) == 0

    # A settings command waiting for its input.
    command = subprocess.Popen([os.path.join(folder.root, "corvane"), "--set-keys"],
                               env=no_display, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               preexec_fn=end_with_this_process())
    try:
        assert wait_until(lambda: blocked(command.pid))
        assert window_only(mapped_files(command.pid)) == []
    finally:
        command.kill()
        command.wait()

    # The window loads them: what the checks above look for is there to see.
    window = start(folder)
    window.wait_for(lambda line: line.startswith("程序会自动"))
    loaded = window_only(mapped_files(window.process.pid))
    assert any("libQt6Widgets" in f for f in loaded) and \
        any(f.endswith("corvane-window.so") for f in loaded), loaded
    window.close()
    assert window.process.returncode == 0


def dynamic_symbols(path: str, *options: str) -> dict[str, str]:
    """name -> nm's type letter of the dynamic symbols of `path`."""
    out = subprocess.run(["nm", "-D", *options, path], capture_output=True, text=True,
                         check=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            symbols[fields[-1]] = fields[-2]
    return symbols


def test_the_window_module_shares_the_programs_code_instead_of_copying_it():
    program = os.path.join(DIST, "corvane")
    module = os.path.join(DIST, "Profiles", "dll", "corvane-window.so")
    exported = dynamic_symbols(program, "--defined-only")
    defined = dynamic_symbols(module, "--defined-only")
    # Strong definitions in both would be two copies of the same code and of
    # its process-wide values (the run log's writer, the stop signals, the
    # settings path): the module must take them from the program.
    strong = set("TDBR")
    linkers_own = {"__bss_start", "_edata", "_end", "_init", "_fini"}
    twice = sorted(name for name, kind in defined.items()
                   if kind in strong and exported.get(name) in strong and name not in linkers_own)
    assert twice == [], twice[:20]
    assert any("MainWindow" in name for name in defined), "the module holds the window"

    # Everything of the program's own that the module needs, the program has.
    needed = dynamic_symbols(module, "--undefined-only")
    missing = sorted(name for name in needed if name.startswith("_ZN7corvane") and
                     exported.get(name) not in strong)
    assert missing == [], missing[:20]


@pytest.mark.parametrize("front", ["without a window", "window"])
def test_a_set_while_corvane_runs_counts_by_its_front(front, mock, page, folder, start):
    mock.add_record(DOMAIN, "www", "A", "198.51.100.9")
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="0.01"))  # a pass every 0.6 s
    running = start(folder, *(("--headless",) if front == "without a window" else ()))
    at = running.wait_for_line(success("home"))

    result = subprocess.run([os.path.join(folder.root, "corvane"), "--set", "host=www"],
                            env=program_env(folder), capture_output=True, text=True,
                            timeout=60, preexec_fn=end_with_this_process())
    assert result.returncode == 0, result.stderr
    if front == "without a window":
        assert "uses the new settings from its next pass on" in result.stdout
        running.wait_for_line(success("www"), start=at + 1)
    else:
        # The window's fields still show home: its passes go on with it.
        assert "restart it to apply the new ones" in result.stdout
        later = running.wait_for_line(UNCHANGED, start=at + 1)
        running.wait_for_line(UNCHANGED, start=later + 1)
        assert success("www") not in running.lines
        (www,) = [r for r in mock.records(DOMAIN) if r["RR"] == "www"]
        assert www["Value"] == "198.51.100.9"
    running.close()
    assert running.process.returncode == 0


def test_a_new_interval_counts_from_the_next_pass_without_a_window(mock, page, folder, start):
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url, interval="0.01", IP="203.0.113.7"))
    running = start(folder, "--headless")
    at = running.wait_for_line(UNCHANGED)
    at = running.wait_for_line(UNCHANGED, start=at + 1)

    result = subprocess.run([os.path.join(folder.root, "corvane"), "--set", "interval=60"],
                            env=program_env(folder), capture_output=True, timeout=60,
                            preexec_fn=end_with_this_process())
    assert result.returncode == 0
    # The next pass reads the hour; a tick already on its way may add one more.
    running.wait_for_line(UNCHANGED, start=at + 1)
    hits = page.hits
    time.sleep(3)
    assert page.hits <= hits + 1, f"{page.hits - hits} passes in 3 s at an hour's interval"
    running.close()
    assert running.process.returncode == 0


def test_without_its_module_the_window_says_so_and_the_rest_still_runs(mock, page, folder):
    # A copy of the program that lacks the window's module.
    dll = os.path.join(folder.root, "Profiles", "dll")
    built = os.path.realpath(dll)
    os.unlink(dll)
    os.mkdir(dll)
    for entry in os.listdir(built):
        if entry != "corvane-window.so":
            os.symlink(os.path.join(built, entry), os.path.join(dll, entry))
    folder.point_sdk_at(mock.port)
    folder.write_settings(settings_for(page.url))
    corvane = os.path.join(folder.root, "corvane")

    window = subprocess.run([corvane], env=program_env(folder), capture_output=True, text=True,
                            timeout=60, preexec_fn=end_with_this_process())
    assert window.returncode == 1
    assert window.stdout == ""
    assert "cannot open the window -> " in window.stderr and "corvane-window.so" in window.stderr
    assert "--headless" in window.stderr
    assert page.hits == 0

    once = subprocess.run([corvane, "--once"], env=program_env(folder), capture_output=True,
                          text=True, timeout=120, preexec_fn=end_with_this_process())
    assert once.returncode == 0, once.stderr
    assert log_lines(once.stdout.encode())[-1] == success("home")
