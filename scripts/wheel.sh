#!/usr/bin/env bash
# Builds the module's wheel and sdist into dist/ with the active Python (in
# CI the host's 3.11: the wheel is cp311-abi3, one file for every later
# CPython), checks that each carries the licence, and that the sdist holds
# the project and nothing else: the files that git tracks, plus the PKG-INFO
# that the build backend writes. An untracked file (a virtual environment
# made at the root, an editor's backup) fails the check; ignore it in
# .gitignore, which the backend follows, or remove it. Outside a git
# checkout (from an unpacked sdist) that check is left out. Installs
# `build` from PyPI into the active environment for the sdist.
#
# In a git checkout the files' times in both are the commit's
# (SOURCE_DATE_EPOCH), so any clone of one commit builds the same bytes.
#
# Usage: scripts/wheel.sh    (scripts/rows.sh repairs the wheel and tests it)
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python}
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

# shellcheck source=scripts/common.sh
. scripts/common.sh
lz77_source_date .

mkdir -p dist
rm -f dist/qel_lz77-*.whl dist/qel_lz77-*.tar.gz
"$python" -m pip install --quiet build
"$python" -m pip wheel --quiet --no-deps . -w dist
"$python" -m build --sdist --outdir dist . >/dev/null

wheel="$(only 'dist/qel_lz77-*.whl')"
sdist="$(only 'dist/qel_lz77-*.tar.gz')"

# The licence travels with both: in the wheel's dist-info, at the sdist's root.
"$python" - "$wheel" "$sdist" <<'PY'
import sys, tarfile, zipfile
from pathlib import Path

licence = Path("LICENSE").read_bytes()
wheel, sdist = sys.argv[1:]
with zipfile.ZipFile(wheel) as z:
    found = [n for n in z.namelist() if n.endswith(".dist-info/licenses/LICENSE")]
    assert len(found) == 1 and z.read(found[0]) == licence, f"{wheel}: no LICENSE in dist-info"
with tarfile.open(sdist) as t:
    found = [m for m in t.getmembers() if m.name.count("/") == 1 and m.name.endswith("/LICENSE")]
    assert len(found) == 1 and t.extractfile(found[0]).read() == licence, f"{sdist}: no LICENSE"
print(f"{wheel} and {sdist} carry LICENSE")
PY

# The sdist against the files git tracks (those still in the work tree).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  "$python" - "$sdist" <(git ls-files -z) <<'PY'
import os, sys, tarfile

sdist, listing = sys.argv[1:]
with open(listing) as f:
    tracked = {name for name in f.read().split("\0") if name and os.path.isfile(name)}
generated = {"PKG-INFO"}
with tarfile.open(sdist) as t:
    members = {m.name.split("/", 1)[1] for m in t.getmembers() if not m.isdir() and "/" in m.name}


def listed(names):
    shown = names[:20] + ([f"... and {len(names) - 20} more"] if len(names) > 20 else [])
    return "".join(f"\n  {name}" for name in shown)


extra = sorted(members - tracked - generated)
missing = sorted(tracked - members)
if extra or missing:
    sys.exit(f"wheel.sh: {sdist} holds files that git does not track ({len(extra)}):{listed(extra)}\n"
             f"and lacks tracked files ({len(missing)}):{listed(missing)}")
print(f"{sdist}: the {len(tracked)} files that git tracks, and {', '.join(sorted(generated))}")
PY
else
  echo "wheel.sh: not a git checkout; the sdist's files are not checked against git"
fi
