"""The desktop entry: valid as desktop-file-validate judges it,
and README's commands that copy Corvane for one user work in an empty home."""

import os
import re
import shutil
import subprocess

import pytest

from program import DIST, SOURCE

ENTRY = os.path.join(SOURCE, "packaging/corvane.desktop")
needs_validator = pytest.mark.skipif(shutil.which("desktop-file-validate") is None,
                                     reason="desktop-file-validate is not installed")


def validate(path: str) -> str:
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    # Errors fail it; warnings and hints do not, but are faults all the same.
    return f"{result.returncode}\n{result.stdout}{result.stderr}"


@needs_validator
def test_the_desktop_entry_is_valid():
    assert validate(ENTRY) == "0\n"


def readme_copy_commands() -> str:
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    blocks = re.findall(r"```sh\n(.*?)```", readme, re.S)
    # The block that installs the copy, not the one that removes it.
    (block,) = [b for b in blocks
                if "> ~/.local/share/applications/corvane.desktop" in b and "cp -a dist" in b]
    return block


@needs_validator
def test_the_readme_copy_commands_work_in_an_empty_home(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    # The commands run in the source folder, with the built dist/ there.
    tree = tmp_path / "tree"
    tree.mkdir()
    shutil.copytree(DIST, tree / "dist", symlinks=True)
    (tree / "packaging").symlink_to(os.path.join(SOURCE, "packaging"))
    result = subprocess.run(["bash", "-euo", "pipefail", "-c", readme_copy_commands()],
                            cwd=tree, env={"HOME": str(home), "PATH": "/usr/bin:/bin"},
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr

    entry = home / ".local/share/applications/corvane.desktop"
    assert validate(str(entry)) == "0\n"
    text = entry.read_text()
    program = f"{home}/.local/opt-corvane/corvane"
    assert f"Exec={program}\n" in text and f"TryExec={program}\n" in text
    assert os.access(program, os.X_OK)
    assert (home / ".local/share/icons/hicolor/scalable/apps/corvane.svg").is_file()
