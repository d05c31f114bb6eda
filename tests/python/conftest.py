import os
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

# The helper module viz_stream sits beside the tests; subprocesses that the
# tests start find it through PYTHONPATH (see the `helper_env` fixture).
HERE = Path(__file__).resolve().parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

settings.register_profile(
    "suite",
    max_examples=300,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.register_profile(
    "thorough",
    parent=settings.get_profile("suite"),
    max_examples=3000,
)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "suite"))


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "slow: takes many seconds or gigabytes; deselect with -m 'not slow'")
    # The core's heavy inputs give the same answer on every interpreter:
    # CI runs them on one wheel's row and leaves them out of the others
    # (-m 'not core'), which test what differs between interpreters.
    config.addinivalue_line(
        "markers", "core: the compression core on heavy inputs, alike on every interpreter")


@pytest.fixture
def helper_env() -> dict[str, str]:
    """The environment for a subprocess that imports viz_stream."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HERE), env.get("PYTHONPATH")]))
    return env
