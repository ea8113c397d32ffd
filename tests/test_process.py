"""Process-level behaviour: SIGINT during a long DBA run, fork while the
worker pool is busy, and requests too large to allocate."""

import os
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import _fuzzkit as fk
import velmora._lib as lib
from velmora._lib import augmentation, batch

INTERRUPT_CHILD = textwrap.dedent("""
    import os, signal, threading, time
    import numpy as np
    from velmora._lib import augmentation as aug

    n = 1500
    ref = np.sin(np.arange(n) / 10.0)
    neighbors = [np.cos(np.arange(n) / (9.0 + k)) for k in range(16)]
    weights = [[1.0 / 17] * 17, [0.5] + [0.5 / 16] * 16]
    sent = []

    def fire():
        time.sleep(1.0)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=fire, daemon=True).start()
    try:
        aug.dba_barycenters(ref, neighbors, weights, 1000, None)
        print("COMPLETED")
    except KeyboardInterrupt:
        print("INTERRUPTED", time.perf_counter() - sent[0])
    # The module and its pool keep working after the interrupt.
    out = aug.dba_barycenters(ref[:50].copy(), [r[:50].copy() for r in neighbors[:3]],
                              [[0.25] * 4], 2, None)
    print("AFTER", len(out), out[0].shape[0])
""")


@pytest.mark.skipif(not hasattr(augmentation, "dba_barycenters"),
                    reason="dba_barycenters is not registered yet")
def test_sigint_interrupts_long_dba_barycenters():
    proc = subprocess.run([sys.executable, "-c", INTERRUPT_CHILD], capture_output=True, text=True,
                          timeout=300)
    lines = proc.stdout.split("\n")
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert lines[0].startswith("INTERRUPTED"), proc.stdout
    latency = float(lines[0].split()[1])
    print(f"interrupt latency {latency * 1000:.0f} ms")
    # The job would run for many minutes; the interrupt must end it within seconds.
    assert latency < (30.0 if fk.UNDER_ASAN else 5.0)
    assert lines[1] == "AFTER 1 50"


PI = {"anomalies": True, "anomaly_types": ["spike"], "anomaly_fraction": 0.05,
      "missing_data": True, "missing_rate": 0.1}


def run_batch(n_workers, n=16):
    out = batch.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [],
                               np.full(n, 400, dtype=np.int32), np.arange(n, dtype=np.uint64),
                               np.arange(3 * n, dtype=np.uint64), PI, n_workers)
    return [r["values"].tobytes() + r["anom_indices"].tobytes() for r in out]


def dtw_work():
    if hasattr(augmentation, "nearest_dtw_neighbors"):  # uses the default pool
        series = [np.sin(np.arange(120.0) / (3 + k)) for k in range(10)]
        return repr(augmentation.nearest_dtw_neighbors(series, 0.3, 3))
    return ""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
@pytest.mark.skipif(fk.UNDER_ASAN, reason="the sanitizer's allocator is not fork-safe: a child "
                    "forked while another thread allocates can block on its internal lock")
def test_fork_while_pools_are_busy():
    expected = {w: run_batch(w) for w in (0, 2, 3)}
    expected_dtw = dtw_work()
    stop = threading.Event()

    def busy(w):
        while not stop.is_set():
            run_batch(w, n=64)
            dtw_work()

    threads = [threading.Thread(target=busy, args=(w,)) for w in (0, 2)]
    for t in threads:
        t.start()
    try:
        time.sleep(0.2)
        pids = []
        for _ in range(3):  # fork at a few different moments of the busy loops
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    ok = all(run_batch(w) == expected[w] for w in (2, 0, 3))
                    code = 0 if ok and dtw_work() == expected_dtw else 1
                finally:
                    os._exit(code)
            pids.append(pid)
            time.sleep(0.05)
        statuses = []
        for pid in pids:
            deadline = time.monotonic() + (240 if fk.UNDER_ASAN else 60)
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    statuses.append(status)
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    statuses.append("hung")
                    break
                time.sleep(0.02)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert all(s != "hung" and os.WIFEXITED(s) and os.WEXITSTATUS(s) == 0 for s in statuses), statuses


# Requests whose buffers cannot be allocated (tens of GiB or more). They run
# in the crash-isolating worker under an address-space limit, so a request
# that did get its memory cannot take the machine's.
RW = "0.0, 1.0, 0.0, 3, 0, 0.0"
OVERSIZED = [
    f"statistical.random_walk(2**31 - 1, {RW})",
    "stochastic.ornstein_uhlenbeck(2**31 - 1, 1.0, 0.0, 1.0, 0.0, 0.1, 1, 0, 0.0)",
    "multivariate.gaussian_process(2**31 - 1, 0, 1.0, 1.0, 1.0, 0.0, 0.1, 1)",
    "multivariate.fbm(2**31 - 1, 0.7, 1.0, 0.0, True, 0, 1)",
    "multivariate.copula(2**31 - 1, 2**31 - 1, 0, 4.0, np.eye(2).ravel(), 0, 0.0, 1.0, 1)",
    "multivariate.var_process(2**31 - 1, 2**30, 2**30, np.zeros(4), np.zeros(2), np.eye(2).ravel(),"
    " 1, 0, 0.0)",
    "multivariate.state_space(2**31 - 1, 2**30, 2**30, np.eye(2).ravel(), np.eye(2).ravel(),"
    " np.eye(2).ravel(), np.eye(2).ravel(), np.zeros(2), np.eye(2).ravel(), 1, 0, 0.0)",
    "volatility.regime_switching(2**31 - 1, 2**31 - 1, np.zeros(2), np.ones(2), np.zeros(2),"
    " np.full(4, 0.5), np.full(2, 0.5), 0, 1, 0, 0.0)",
    "stochastic.cyclic(2**31 - 1, 0.0, 0.0, 10.0, 1.0, 1.0, 0.1, 3, 0.1, 1, 0, 0.0)",
    "domain.daily_active_users(2**31 - 1, 1000.0, 0.01, 0.8, True, 0.01, 0.1, 0.5, 0.1, 0.05, 24.0, 1)",
    "pattern_injection.add_changepoints(np.ones(50), 1, 2**31 - 1, np.empty(0), 'level',"
    " np.empty(0), np.empty(0), np.empty(0))",
    "batch.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [], np.full(4, 2**31 - 1, dtype=np.int32),"
    " np.arange(4, dtype=np.uint64), np.arange(12, dtype=np.uint64), {}, 1)",
    "batch.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [], np.full(2, 20, dtype=np.int32),"
    " np.arange(2, dtype=np.uint64), np.arange(6, dtype=np.uint64),"
    " {'changepoints': True, 'num_changepoints': 2**31 - 1}, 1)",
    "batch.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [], np.full(2, 20, dtype=np.int32),"
    " np.arange(2, dtype=np.uint64), np.arange(6, dtype=np.uint64), {}, 2**64 - 1)",
    "augmentation.dtw_alignment(np.zeros(400000), np.zeros(400000))",
    "augmentation.dba_barycenter(np.zeros(400000), [np.zeros(400000)], np.ones(2), 1, None)",
    "augmentation.moving_block_bootstrap(np.ones(10), 2**64 - 1, 1, None)",
    "augmentation.compute_feature_set_batch(np.ones(10), np.array([0, 2**62], dtype=np.int64), None,"
    " None, 0)",
    "augmentation.mar_features_batch([[2.0, 2.0, 0.0, 1.0, 0.5, 0.1, 1.0, 20.0, 1.0, 0.0, 0.0, 0.0]],"
    " [[]], [2**62], [[1]], None, 1)",
]


@pytest.fixture(scope="module")
def worker():
    w = fk.Worker()
    yield w
    w.close()


@pytest.mark.parametrize("expr", OVERSIZED, ids=[e.split("(")[0] for e in OVERSIZED])
def test_oversized_request_fails_cleanly(worker, expr):
    fn = expr.split("(")[0]
    sub, name = fn.split(".")
    if not hasattr(getattr(lib, sub), name):
        pytest.skip(f"{fn} is not registered yet")
    status, detail = worker.run(expr)
    assert status == "raised", fk.describe(expr, status, detail)
    assert detail.split(":")[0].split(" ")[0] in ("MemoryError", "ValueError"), \
        fk.describe(expr, status, detail)
