"""Many Python threads calling the extension at once: every result must equal
the single-threaded one, and a write that meets a running read must fail
cleanly with the borrow error instead of racing."""

import struct
import threading

import numpy as np
import pytest

from velmora._lib import augmentation, batch, distributions, multivariate, pattern_injection
from velmora._lib import statistical, stochastic

BORROWED = "The given array is already borrowed"
THREADS = 8
ROUNDS = 3

PI_CONFIG = {
    "changepoints": True, "num_changepoints": 2, "changepoint_type": "mixed",
    "anomalies": True, "anomaly_types": ["spike", "dip", "level_shift"], "anomaly_fraction": 0.05,
    "spike_magnitude": 6.0, "dip_magnitude": -6.0, "level_shift_magnitude": 2.0,
    "level_shift_duration": 5, "missing_data": True, "missing_pattern": "block",
    "missing_rate": 0.1, "missing_block_size": 4,
}

# Inputs shared by every thread; the jobs only read them.
SHARED_X = np.linspace(-3.0, 3.0, 5000)
SHARED_A = np.sin(np.arange(300.0) / 7.0)
SHARED_B = np.cos(np.arange(280.0) / 5.0)
SHARED_LOC = np.array([0.25, 0.5, 0.75])
SHARED_CHANGES = np.array([1.0, -2.0, 0.5])
BASE_SERIES = np.sin(np.arange(2000.0) / 13.0)


def canon(obj):
    """A comparable form of a result: arrays by dtype and bytes, floats by bits."""
    if isinstance(obj, np.ndarray):
        return ("a", obj.dtype.str, obj.tobytes())
    if isinstance(obj, float):
        return ("f", struct.pack("<d", obj))
    if isinstance(obj, (list, tuple)):
        return (type(obj).__name__, tuple(canon(x) for x in obj))
    if isinstance(obj, dict):
        return ("d", tuple((k, canon(v)) for k, v in obj.items()))
    return ("o", obj)


def outcome(job):
    try:
        return canon(job())
    except Exception as e:  # compared as well: a job must fail the same way every time
        return ("raised", type(e).__name__, str(e))


def run_batch(n_workers, gen_type=0, scalars=(0.0, 1.0, 0.0, 0.0, 0.0), n=24, length=300):
    return batch.generate_batch(gen_type, np.array(scalars), [], np.full(n, length, dtype=np.int32),
                                np.arange(n, dtype=np.uint64), np.arange(3 * n, dtype=np.uint64) + 7,
                                PI_CONFIG, n_workers)


def injection_jobs():
    def anomalies(seed):
        return pattern_injection.add_anomalies(BASE_SERIES.copy(), seed, ["spike", "level_shift"],
                                               0.05, 5.0, -5.0, 2.0, 10)

    def missing(seed):
        return pattern_injection.add_missingness(BASE_SERIES.copy(), seed, "random", 0.2, 3, 0)

    def changepoints(seed):  # private values, shared change arrays read in place
        return pattern_injection.add_changepoints(BASE_SERIES.copy(), seed, 3, SHARED_LOC, "mixed",
                                                  SHARED_CHANGES, SHARED_CHANGES * 1e-3,
                                                  SHARED_CHANGES + 2.0)

    return [lambda s=s: anomalies(s) for s in (1, 2)] + [lambda: missing(3), lambda: changepoints(4)]


def optional_jobs():
    """Jobs of functions that may not be registered yet; they join once they are."""
    aug = augmentation
    jobs = {
        "dtw_distance": lambda: aug.dtw_distance(SHARED_A, SHARED_B, 20),
        "dtw_alignment": lambda: aug.dtw_alignment(SHARED_A, SHARED_B),
        "dba_barycenter": lambda: aug.dba_barycenter(SHARED_A, [SHARED_B, SHARED_A[::-1].copy()],
                                                     np.array([0.5, 0.25, 0.25]), 3, None),
        "dba_barycenters": lambda: aug.dba_barycenters(SHARED_A, [SHARED_B] * 9,
                                                       [[0.1] * 10, [1.0] + [0.0] * 9], 2, 30),
        "nearest_dtw_neighbors": lambda: aug.nearest_dtw_neighbors(
            [SHARED_A, SHARED_B, SHARED_A[:200].copy(), SHARED_B[:150].copy()], 0.2, 2),
        "compute_feature_set_batch": lambda: aug.compute_feature_set_batch(
            np.concatenate([SHARED_A, SHARED_B]), np.array([0, 300, 580], dtype=np.int64), 12, None, 2),
        "compute_feature_set": lambda: aug.compute_feature_set(SHARED_A, 12, 10),
        "mar_features_batch": lambda: aug.mar_features_batch(
            [[2.0, 2.0, 0.0, 1.0, 0.5, 0.1, 1.0, 20.0, 1.0, 0.0, 0.0, 0.0]] * 3, [[]] * 3,
            [60, 80], [[1, 2], [3, 4], [5, 6]], None, 2),
        "moving_block_bootstrap_many": lambda: aug.moving_block_bootstrap_many(SHARED_A, 10,
                                                                               [1, 2, 3], 12),
    }
    return [job for name, job in jobs.items() if hasattr(aug, name)]


def all_jobs():
    jobs = [
        lambda: run_batch(0), lambda: run_batch(1), lambda: run_batch(2), lambda: run_batch(3),
        lambda: run_batch(2, gen_type=1, scalars=(12, 2.0, 0.01, 0.5, 5.0, 0, 0.0)),
        lambda: batch.generate_multi_batch(
            [{"gen_type": 0, "scalar_params": np.array([0.0, 1.0, 0.0, 0.0, 0.0]),
              "array_params": [], "lengths": np.full(10, 200, dtype=np.int32),
              "gen_seeds": np.arange(10, dtype=np.uint64),
              "pi_seeds": np.arange(30, dtype=np.uint64), "pi_config": PI_CONFIG}] * 3, 2),
        lambda: statistical.random_walk(5000, 0.01, 1.0, 0.0, 11, 1, 5.0),
        lambda: stochastic.garch(3000, 1, 1, 0.1, np.array([0.1]), np.array([0.8]), 0.0, 1.0, 5, 0, 0.0),
        lambda: multivariate.gaussian_process(200, 0, 5.0, 1.0, 10.0, 0.0, 0.01, 3),
        lambda: multivariate.fbm(1024, 0.7, 1.0, 0.0, True, 0, 9),
        lambda: distributions.norm_cdf(SHARED_X),
        lambda: distributions.t_cdf(SHARED_X, 4.5),
        lambda: distributions.gamma_ppf(np.abs(SHARED_X) / 3.1, 2.0, 1.5),
    ]
    return jobs + injection_jobs() + optional_jobs()


def test_threads_match_single_threaded():
    jobs = all_jobs()
    reference = [outcome(job) for job in jobs]
    failures, calls = [], [0] * THREADS

    def worker(t):
        try:
            for r in range(ROUNDS):
                for k in range(len(jobs)):
                    i = (k + 5 * t + r) % len(jobs)  # threads start at different jobs
                    calls[t] += 1
                    if outcome(jobs[i]) != reference[i]:
                        failures.append(f"thread {t}, job {i}: result differs")
        except BaseException as e:  # noqa: BLE001
            failures.append(f"thread {t}: {e!r}")

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, "\n".join(failures[:20])
    assert sum(calls) == THREADS * ROUNDS * len(jobs)
    print(f"{THREADS} threads x {ROUNDS * len(jobs)} calls, {len(jobs)} distinct jobs")


CP_ALIASES = [  # (values, locations, level, trend, variance) built from one buffer
    ("locations", lambda x: (x, x, x[:0], x[:0], x[:0]), True),
    ("level_changes", lambda x: (x, x[:3], x, x[:0], x[:0]), True),
    ("trend_changes overlapping view", lambda x: (x[:40], x[:0], x[:0], x[30:], x[:0]), True),
    ("variance_changes overlapping view", lambda x: (x[10:], x[:0], x[:0], x[:0], x[:20]), True),
    ("disjoint views", lambda x: (x[:40], x[40:43], x[50:53], x[60:63], x[70:73]), False),
]


@pytest.mark.parametrize("label, split, conflicts", CP_ALIASES, ids=[c[0] for c in CP_ALIASES])
def test_aliased_arguments_of_an_inplace_call(label, split, conflicts):
    buf = np.linspace(0.0, 1.0, 80)
    before = buf.copy()
    values, loc, level, trend, var = split(buf)
    if conflicts:
        with pytest.raises(TypeError, match=BORROWED):
            pattern_injection.add_changepoints(values, 1, 1, loc, "level", level, trend, var)
        np.testing.assert_array_equal(buf, before)  # nothing written
    else:
        pattern_injection.add_changepoints(values, 1, 1, loc, "level", level, trend, var)
    # Every borrow was given back, failed call or not.
    pattern_injection.add_anomalies(buf, 2, ["spike"], 0.1, 3.0, -3.0, 1.0, 2)


def test_writer_meets_running_reader():
    """Readers hold a shared borrow on `changes` while their core runs; writers
    of `changes` from other threads must then fail with the borrow error."""
    changes = np.array([0.5, -0.5, 0.25])
    big = np.sin(np.arange(1_000_000.0))
    stop = threading.Event()
    seen, errors = {"ok": 0, "conflict": 0, "reads": 0}, []

    def reader():
        try:
            while not stop.is_set():
                pattern_injection.add_changepoints(big.copy(), 3, 50, changes[:0], "mixed",
                                                   changes, changes, changes)
                seen["reads"] += 1
        except BaseException as e:  # noqa: BLE001
            errors.append(repr(e))

    def writer():
        for _ in range(20000):
            if seen["conflict"] >= 50:
                break
            try:
                pattern_injection.add_anomalies(changes, 1, ["spike"], 0.0, 0.0, 0.0, 0.0, 1)
                seen["ok"] += 1
            except TypeError as e:
                if str(e) != BORROWED:
                    errors.append(repr(e))
                    return
                seen["conflict"] += 1

    readers = [threading.Thread(target=reader) for _ in range(2)]
    writers = [threading.Thread(target=writer) for _ in range(2)]
    for t in readers + writers:
        t.start()
    for t in writers:
        t.join()
    stop.set()
    for t in readers:
        t.join()
    assert not errors, errors
    assert seen["conflict"] > 0 and seen["reads"] > 0
    # A zero-fraction injection never changes the values, whoever won.
    np.testing.assert_array_equal(changes, [0.5, -0.5, 0.25])
