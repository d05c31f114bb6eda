#!/usr/bin/env bash
# Builds the module's wheel and sdist into dist/ with the active Python (in
# CI the host's 3.11: the wheel is cp311-abi3, one file for every later
# CPython) and checks that each carries the licence. Installs `build` from
# PyPI into the active environment for the sdist.
#
# Usage: scripts/wheel.sh        (then scripts/repair-wheel.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python}
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

rm -rf dist
"$python" -m pip install --quiet build
"$python" -m pip wheel --quiet --no-deps . -w dist
"$python" -m build --sdist --outdir dist . >/dev/null

# Prints the one file that matches $1, or fails.
only() {
  local matches=($1)
  if ((${#matches[@]} != 1)) || [[ ! -f "${matches[0]}" ]]; then
    echo "wheel.sh: expected one file $1, found: ${matches[*]}" >&2
    return 1
  fi
  echo "${matches[0]}"
}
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
