# Sourced by .ci/run and scripts/release.sh: lz77_venv DIR makes the virtual
# environment DIR on the host's python3 when it is missing, and activates
# it. Debian's python3 makes environments only with python3-venv installed,
# which this installs when it must (root).
lz77_venv() {
  python3 -m venv "$1" ||
    { apt-get update -q && apt-get install -y -q python3-venv && python3 -m venv --clear "$1"; }
  # shellcheck disable=SC1091
  . "$1/bin/activate"
}
