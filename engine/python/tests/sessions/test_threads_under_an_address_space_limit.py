"""Sessions evaluated on two threads of a process held to an address-space limit a little above what it has mapped:
the loops' pool may not start a worker it has no room for, since one that cannot map its stack throws out of the
scheduler's own thread, where nothing catches it and the process ends. Each evaluation gives its result or a refusal
that names what it could not have."""
import os

import pytest

from conftest import in_child

SANITIZED = bool(os.environ.get("ASAN_OPTIONS"))
PATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "examples", "patch", "patch.groom")

CHILD = """
import resource, threading, time

sessions = [q.GroomSession.from_groom_file(PATCH) for _ in range(4)]
for s in sessions:
    s.view(time=1 / 24.0)
page = resource.getpagesize()
used = int(open("/proc/self/statm").read().split()[0]) * page
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (used + (MARGIN << 20), hard))

stop = time.monotonic() + SECONDS
errors = {}
views = [0, 0]

def work(i):
    n = 0
    while time.monotonic() < stop:
        for s in sessions[i::2]:
            try:
                s.view(time=(n % 7 + 1) / 24.0)
                views[i] += 1
            except Exception as error:
                key = type(error).__name__ + ": " + str(error)
                errors[key] = errors.get(key, 0) + 1
        n += 1

threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
for error in sorted(errors):
    print("error", error)
print("views", views[0], views[1])
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory leaves no room for an address limit")
@pytest.mark.parametrize("margin", [96, 160, 320])
def test_two_threads_evaluating_under_an_address_space_limit_end_in_results_or_named_refusals(q, margin):
    code = CHILD.replace("PATCH", repr(PATCH)).replace("MARGIN", str(margin)).replace("SECONDS", "12")
    lines = in_child(q, code, timeout=300)
    assert lines[-1].startswith("views "), lines[-5:]
    for line in lines[:-1]:
        assert line.startswith("error "), line
        # A shortage is said in the step's words, never as a bare MemoryError.
        assert " needs " in line or "memory" in line or "address space" in line, line
        assert not line.startswith("error MemoryError: std::bad_alloc"), line
