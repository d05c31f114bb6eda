"""Every file path and test name that the README and the docs cite exists.

The pages are read from the source tree these tests sit in; where the
tests run without it (a copy of `tests/` beside an installed wheel), the
checks skip. Cited are the words of inline code and of fenced code blocks,
and the targets of Markdown links:

- a word that looks like a path (`docs/limits.md`, `bash scripts/test.sh`,
  `run.py` on bench/README.md) must name a file or folder, from the root
  or from the page's own folder. Words whose first folder is not in the
  tree (`build/`, `dist/`, system paths, placeholders) name no file of it;
  a bare file name (`lz77.h`) must be the name of some file in the tree;
- `test_...` must be a pytest function of tests/python, and
  `Suite.Name` (`Prefix/Suite.Name`, `Suite.*`) a GoogleTest of tests/cpp;
  `FILE::test_...` must be that function in that file.

CHANGELOG.md is left out: its sections tell what a release changed,
files since renamed included.
"""

from __future__ import annotations

import functools
import os
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = ["README.md", "bench/README.md", "bench/results/README.md", *(f"docs/{p.name}" for p in sorted((ROOT / "docs").glob("*.md")))]
GENERATED = {"build", "dist", ".venv"}  # made by the commands the pages show, never tracked
SOURCE_SUFFIXES = {".py", ".pyi", ".md", ".sh", ".cpp", ".h", ".cmake", ".toml", ".txt", ".map"}
OUTSIDE = {"Python.h", "pyconfig.h"}  # the interpreter's headers, cited by name
SKIPPED_DIRS = {".git", "build", "dist", ".venv", "__pycache__"}

CODE_SPAN = re.compile(r"`([^`\n]+)`")
FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.S | re.M)
LINK = re.compile(r"\]\(([^)\s]+)\)")
PATH_WORD = re.compile(r"^\.{0,2}/?[\w.+-]+(?:/[\w.+-]+)*/?$")
PYTEST_NAME = re.compile(r"\btest_\w+")
GTEST_NAME = re.compile(r"^(?:\w+/)?([A-Z]\w*)\.(\*|[A-Z]\w*)(?:/\w+)?$")
GTEST_DEFINITION = re.compile(
    r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)", re.M)

if not (ROOT / "README.md").is_file() or not (ROOT / "docs").is_dir():
    pytest.skip("the pages are not here: the tests run outside the source tree",
                allow_module_level=True)


@functools.cache
def tree_files() -> list[Path]:
    out: list[Path] = []
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
        out += (Path(folder) / name for name in files + dirs)
    return out


def pytest_functions() -> dict[str, set[str]]:
    """file name -> the test functions defined in it, tests/python."""
    return {p.name: set(re.findall(r"^\s*(?:async\s+)?def (test_\w+)", p.read_text(), re.M))
            for p in (ROOT / "tests" / "python").glob("*.py")}


def gtests() -> dict[str, set[str]]:
    """suite -> its test names, tests/cpp."""
    suites: dict[str, set[str]] = {}
    for p in (ROOT / "tests" / "cpp").glob("*.[ch]*"):
        for suite, name in GTEST_DEFINITION.findall(p.read_text()):
            suites.setdefault(suite, set()).add(name)
    return suites


def cited_words(text: str) -> list[str]:
    spans = CODE_SPAN.findall(FENCE.sub("", text)) + FENCE.findall(text)
    words = [w.strip(".,;:()'\"") if not w.endswith("/") else w for s in spans for w in s.split()]
    return [w for w in words if w]


def missing_in(page: str, text: str, root: Path, files: list[Path],
               functions: dict[str, set[str]], suites: dict[str, set[str]]) -> list[str]:
    """The citations of text (a page at root/page) that name nothing."""
    here = (root / page).parent
    names = {p.name for p in files}
    every_function = set().union(*functions.values()) if functions else set()
    top = {p.name for p in root.iterdir()} | {p.name for p in here.iterdir()}
    missing = []

    def check_path(word: str) -> None:
        clean = word.rstrip("/")
        if clean in {"", ".", ".."}:
            return
        first = clean.lstrip("./").split("/")[0] if not clean.startswith("..") else ""
        if "/" in clean or clean.startswith("."):
            if first in GENERATED:
                return
            if (here / clean).exists() or (root / clean).exists():
                return
            if first and first not in top:
                return  # not a path of this tree
            missing.append(f"path {word}")
        elif Path(clean).suffix in SOURCE_SUFFIXES and clean not in names | OUTSIDE:
            missing.append(f"file {word}")

    for target in LINK.findall(text):
        if not re.match(r"^[a-z]+:", target) and not target.startswith("#"):
            path = target.split("#")[0]
            if path and not (here / path).exists():
                missing.append(f"link {target}")

    for word in cited_words(text):
        if re.match(r"^[\w./-]+\.py::", word):
            file, _, name = word.partition("::")
            name = re.sub(r"\[.*$", "", name)
            if not (root / file).is_file() and not (here / file).is_file():
                missing.append(f"path {file}")
            elif name not in functions.get(Path(file).name, set()):
                missing.append(f"test {word}")
            continue
        gtest = GTEST_NAME.match(word)
        if gtest and "." in word and not Path(word).suffix.lower() in SOURCE_SUFFIXES | {".json", ".png"}:
            suite, name = gtest.groups()
            if suite not in suites or (name != "*" and name not in suites[suite]):
                missing.append(f"GoogleTest {word}")
            continue
        for name in PYTEST_NAME.findall(word):
            if not Path(word).suffix and name not in every_function:
                missing.append(f"test {name}")
        if PATH_WORD.match(word) and not word.startswith("test_"):
            check_path(word)
    return missing


@pytest.mark.parametrize("page", PAGES)
def test_every_cited_path_and_test_exists(page: str) -> None:
    text = (ROOT / page).read_text(encoding="utf-8")
    missing = missing_in(page, text, ROOT, tree_files(), pytest_functions(), gtests())
    assert not missing, f"{page} cites what the tree does not hold: {', '.join(missing)}"


@pytest.mark.parametrize("text, expected", [
    ("`docs/limits.md`", []),
    ("`docs/limit.md`", ["path docs/limit.md"]),
    ("[limits](docs/limits.md#top)", []),
    ("[limits](docs/nothing.md)", ["link docs/nothing.md"]),
    ("```sh\nbash scripts/test.sh\npython examples/gone.py\n```", ["path examples/gone.py"]),
    ("`build/bench/results.json`, `/usr/share/doc`, `OLD/lz77_bench`", []),
    ("`lz77_nothing.h`", ["file lz77_nothing.h"]),
    ("`test_no_such_test`", ["test test_no_such_test"]),
    ("`tests/python/test_docs.py::test_no_such_test`",
     ["test tests/python/test_docs.py::test_no_such_test"]),
    ("`tests/python/test_docs.py::test_every_cited_path_and_test_exists`", []),
    ("`OutputGrowth.CountPastTwoGibibytes`, `Broken/ContractsDeathTest.*`", []),
    ("`OutputGrowth.NoSuchTest`", ["GoogleTest OutputGrowth.NoSuchTest"]),
])
def test_the_check_finds_what_a_page_gets_wrong(text: str, expected: list[str]) -> None:
    assert missing_in("README.md", text, ROOT, tree_files(), pytest_functions(), gtests()) == expected
