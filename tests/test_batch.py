"""Batch engine: registry dispatch, seeds, injection order, errors, pools."""

import threading

import numpy as np
import pytest

import velmora
from velmora._lib import batch, pattern_injection, statistical

RW = np.array([0.0, 1.0, 0.0, 0.0, 0.0])
SEASONAL = np.array([12.0, 2.0, 0.01, 0.5, 5.0, 0.0, 0.0])
FULL_CONFIG = {
    "changepoints": True,
    "num_changepoints": 2,
    "changepoint_type": "mixed",
    "anomalies": True,
    "anomaly_types": ["spike", "dip", "level_shift"],
    "anomaly_fraction": 0.05,
    "spike_magnitude": 6.0,
    "dip_magnitude": -6.0,
    "level_shift_magnitude": 2.0,
    "level_shift_duration": 10,
    "missing_data": True,
    "missing_pattern": "block",
    "missing_rate": 0.1,
    "missing_block_size": 5,
}


def run(gen_type=0, scalars=RW, arrays=(), lengths=(5, 3), seeds=(1, 2), pi_seeds=None,
        config=None, n_workers=0):
    lengths = np.asarray(lengths, dtype=np.int32)
    if pi_seeds is None:
        pi_seeds = np.arange(3 * len(lengths), dtype=np.uint64) + 100
    return batch.generate_batch(gen_type, np.asarray(scalars, dtype=np.float64), list(arrays), lengths,
                                np.asarray(seeds, dtype=np.uint64), np.asarray(pi_seeds, dtype=np.uint64),
                                {} if config is None else config, n_workers)


def as_bytes(results):
    return [[r[k].tobytes() for k in ("values", "cp_indices", "anom_indices", "miss_indices")]
            for r in results]


class TestBasics:
    def test_equals_direct_calls(self):
        out = run(pi_seeds=np.zeros(6, dtype=np.uint64))
        assert [list(r) for r in out] == [["values", "cp_indices", "anom_indices", "miss_indices"]] * 2
        np.testing.assert_array_equal(out[0]["values"], statistical.random_walk(5, 0.0, 1.0, 0.0, 1, 0, 0.0))
        np.testing.assert_array_equal(out[1]["values"], statistical.random_walk(3, 0.0, 1.0, 0.0, 2, 0, 0.0))
        for r in out:
            for key in ("cp_indices", "anom_indices", "miss_indices"):
                assert r[key].dtype == np.int64 and r[key].size == 0

    def test_seasonal_kind_equals_direct(self):
        out = run(1, SEASONAL, lengths=[40], seeds=[9])
        direct = statistical.seasonal(40, 12, 2.0, 0.01, 0.5, 5.0, 9, 0, 0.0)
        assert out[0]["values"].tobytes() == direct.tobytes()

    def test_extra_scalars_ignored_and_int_positions_truncate(self):
        scalars = [12.9, 2.0, 0.01, 0.5, 5.0, 4.7, 3.0, 99.0]
        out = run(1, scalars, lengths=[30], seeds=[9])
        direct = statistical.seasonal(30, 12, 2.0, 0.01, 0.5, 5.0, 9, 4, 3.0)
        assert out[0]["values"].tobytes() == direct.tobytes()

    def test_seasonal_period_zero_gives_nan(self):
        out = run(1, [0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0], lengths=[4], seeds=[1])
        assert np.isnan(out[0]["values"]).all()

    def test_empty_lengths_returns_empty_without_seed_check(self):
        assert run(lengths=[], seeds=[], pi_seeds=[]) == []

    def test_short_gen_seeds_truncate_the_batch(self):
        out = run(lengths=[4, 4, 4], seeds=[1, 2])
        assert len(out) == 2

    def test_zero_length_series(self):
        out = run(lengths=[0, 2], seeds=[1, 2])
        assert out[0]["values"].size == 0 and out[1]["values"].size == 2


class TestErrors:
    def test_pi_seeds_too_short(self):
        with pytest.raises(ValueError) as info:
            run(pi_seeds=np.zeros(5, dtype=np.uint64))
        assert str(info.value) == "pi_seeds length 5 < 6 (n_series \u00d7 3)"

    @pytest.mark.parametrize("code", [17, 18, 23, 26, 31, -1, 2**31 - 1])
    def test_unknown_kind(self, code):
        with pytest.raises(ValueError) as info:
            run(code)
        assert str(info.value) == f"unknown generator type: {code}"

    @pytest.mark.parametrize(
        "code, scalars, arrays, message",
        [
            (0, [0.0] * 4, [], "random_walk: expected >= 5 scalar params, got 4"),
            (1, [1.0] * 6, [], "seasonal: expected >= 7 scalar params, got 6"),
            (2, [0.0] * 9, [np.zeros(1)], "sarima: expected >= 2 array params, got 1"),
            (2, [0.0] * 8, [], "sarima: expected >= 9 scalar params, got 8"),
            (3, [0.0] * 14, [], "ets: expected >= 1 array params, got 0"),
        ],
    )
    def test_parameter_counts(self, code, scalars, arrays, message):
        with pytest.raises(ValueError) as info:
            run(code, scalars, arrays)
        assert str(info.value) == message

    def test_negative_length_is_value_error(self):
        with pytest.raises(ValueError, match="length must be >= 0, got -4"):
            run(lengths=[3, -4], seeds=[1, 2])

    def test_first_error_fails_whole_call(self):
        with pytest.raises(ValueError, match="length must be >= 0"):
            run(lengths=[10] * 50 + [-1] + [10] * 50, seeds=range(101), n_workers=2)

    def test_internal_abort_propagates(self):
        with pytest.raises(velmora.InternalAbort, match="Student's t df"):
            run(scalars=[0.0, 1.0, 0.0, 1.0, 1.5], lengths=[5] * 8, seeds=range(8))

    def test_injection_domain_errors_reported(self):
        config = {"anomalies": True, "anomaly_types": [], "anomaly_fraction": 0.5}
        with pytest.raises(ValueError, match="anomaly_types must not be empty"):
            run(config=config)

    def test_missing_block_size_zero_is_internal_abort(self):
        config = {"missing_data": True, "missing_pattern": "block", "missing_rate": 0.5,
                  "missing_block_size": 0}
        with pytest.raises(velmora.InternalAbort, match="missing_block_size must be > 0"):
            run(config=config)

    @pytest.mark.parametrize(
        "kwargs, exc, note",
        [
            (dict(lengths=np.array([5], dtype=np.int64)), TypeError, "lengths"),
            (dict(array_params=(np.zeros(2),)), TypeError, "array_params"),
            (dict(array_params=[[1.0]]), TypeError, "array_params"),
            (dict(pi_config_dict=[]), TypeError, "pi_config_dict"),
            (dict(n_workers=-1), OverflowError, "n_workers"),
        ],
    )
    def test_argument_kinds(self, kwargs, exc, note):
        args = dict(gen_type=0, scalar_params=RW, array_params=[], lengths=np.array([5], dtype=np.int32),
                    gen_seeds=np.array([1], dtype=np.uint64), pi_seeds=np.zeros(3, dtype=np.uint64),
                    pi_config_dict={})
        args.update(kwargs)
        with pytest.raises(exc) as info:
            batch.generate_batch(**args)
        assert info.value.__notes__ == [f"while processing '{note}'"]

    def test_absurd_worker_count(self):
        with pytest.raises(ValueError, match="^could not build the worker thread pool: "):
            run(n_workers=10**12)


class TestDeterminism:
    @pytest.mark.parametrize("n_workers", [0, 1, 2, 7])
    def test_independent_of_worker_count(self, n_workers):
        lengths = [50 + (i * 37) % 200 for i in range(40)]
        reference = run(1, SEASONAL, lengths=lengths, seeds=range(40), config=FULL_CONFIG, n_workers=1)
        out = run(1, SEASONAL, lengths=lengths, seeds=range(40), config=FULL_CONFIG, n_workers=n_workers)
        assert as_bytes(out) == as_bytes(reference)

    def test_injections_match_direct_functions_in_order(self):
        (r,) = run(lengths=[200], seeds=[5], pi_seeds=[11, 12, 13], config=FULL_CONFIG)
        values = statistical.random_walk(200, 0.0, 1.0, 0.0, 5, 0, 0.0)
        c = FULL_CONFIG
        _, cp = pattern_injection.add_changepoints(values, 11, 2, np.array([]), "mixed", np.array([]),
                                                   np.array([]), np.array([]))
        _, an = pattern_injection.add_anomalies(values, 12, c["anomaly_types"], 0.05, 6.0, -6.0, 2.0, 10)
        _, mi = pattern_injection.add_missingness(values, 13, "block", 0.1, 5, 1)
        assert r["values"].tobytes() == values.tobytes()
        np.testing.assert_array_equal(r["cp_indices"], cp["changepoint_indices"])
        np.testing.assert_array_equal(r["anom_indices"], an["anomaly_indices"])
        np.testing.assert_array_equal(r["miss_indices"], mi["missing_indices"])

    @pytest.mark.parametrize("disabled", ["changepoints", "anomalies", "missing_data"])
    def test_disabling_one_injection_keeps_the_others(self, disabled):
        config = dict(FULL_CONFIG, changepoint_type="trend")
        full = run(lengths=[300] * 4, seeds=range(4), config=config)
        partial = run(lengths=[300] * 4, seeds=range(4), config={**config, disabled: False})
        keys = {"changepoints": "cp_indices", "anomalies": "anom_indices", "missing_data": "miss_indices"}
        for f, p in zip(full, partial):
            assert p[keys[disabled]].size == 0
            for name, key in keys.items():
                if name != disabled:
                    np.testing.assert_array_equal(f[key], p[key])

    def test_missing_values_only_touch_listed_positions(self):
        config = {"missing_data": True, "missing_rate": 0.5}
        (clean,) = run(lengths=[100], seeds=[3])
        (holed,) = run(lengths=[100], seeds=[3], config=config)
        idx = holed["miss_indices"]
        assert np.isnan(holed["values"][idx]).all()
        keep = np.setdiff1d(np.arange(100), idx)
        np.testing.assert_array_equal(holed["values"][keep], clean["values"][keep])


class TestPatternConfig:
    @pytest.mark.parametrize(
        "config, expect_cp",
        [
            ({"changepoints": True, "num_changepoints": 2}, 2),
            ({"changepoints": 1, "num_changepoints": 2}, 0),
            ({"changepoints": True, "num_changepoints": 2.0}, 0),
            ({"changepoints": np.bool_(True), "num_changepoints": np.int64(3)}, 3),
            ({"changepoints": True, "num_changepoints": 2, "changepoint_locations": "0.5"}, 2),
            ({"changepoints": True, "num_changepoints": 1, "unrelated": object()}, 1),
        ],
    )
    def test_wrong_kinds_are_absent(self, config, expect_cp):
        (r,) = run(lengths=[50], seeds=[1], pi_seeds=[1, 2, 3], config=config)
        assert r["cp_indices"].size == expect_cp

    def test_list_values_accept_any_sequence(self):
        config = {"changepoints": True, "num_changepoints": 2, "changepoint_locations": (0.25, 0.5)}
        (r,) = run(lengths=[40], seeds=[1], pi_seeds=[1, 2, 3], config=config)
        assert r["cp_indices"].tolist() == [10, 20]

    def test_defaults(self):
        (r,) = run(lengths=[40], seeds=[1], pi_seeds=[1, 2, 3],
                   config={"missing_data": True, "missing_rate": 0.3, "anomalies": True})
        assert r["miss_indices"].size == 12  # "random" pattern by default
        assert r["anom_indices"].size == 0  # fraction 0.0 by default


class TestMultiBatch:
    def spec(self, gen_type=0, scalars=RW, lengths=(6, 4), seeds=(1, 2), config=None):
        n = len(lengths)
        return {"gen_type": gen_type, "scalar_params": np.asarray(scalars, dtype=np.float64),
                "array_params": [], "lengths": np.asarray(lengths, dtype=np.int32),
                "gen_seeds": np.asarray(seeds, dtype=np.uint64),
                "pi_seeds": np.arange(3 * n, dtype=np.uint64), "pi_config": config or {}}

    def test_each_spec_equals_single_batch(self):
        specs = [self.spec(config=FULL_CONFIG), self.spec(1, SEASONAL, (30, 20, 10), (4, 5, 6))]
        out = batch.generate_multi_batch(specs, 2)
        assert [len(x) for x in out] == [2, 3]
        for spec, got in zip(specs, out):
            single = batch.generate_batch(spec["gen_type"], spec["scalar_params"], spec["array_params"],
                                          spec["lengths"], spec["gen_seeds"], spec["pi_seeds"],
                                          spec["pi_config"])
            assert as_bytes(got) == as_bytes(single)

    def test_empty(self):
        assert batch.generate_multi_batch([]) == []

    @pytest.mark.parametrize(
        "key", ["gen_type", "scalar_params", "array_params", "lengths", "gen_seeds", "pi_seeds", "pi_config"]
    )
    def test_missing_keys_in_order(self, key):
        spec = self.spec()
        del spec[key]
        with pytest.raises(ValueError) as info:
            batch.generate_multi_batch([spec])
        assert str(info.value) == f"missing {key}"

    def test_only_gen_type(self):
        with pytest.raises(ValueError, match="^missing scalar_params$"):
            batch.generate_multi_batch([{"gen_type": 0}])

    @pytest.mark.parametrize(
        "specs, exc",
        [
            ((), TypeError),
            ([[]], TypeError),
            ([{"gen_type": 0, "scalar_params": [0.0] * 5}], TypeError),
        ],
    )
    def test_wrong_kinds(self, specs, exc):
        with pytest.raises(exc):
            batch.generate_multi_batch(specs)

    def test_unknown_kind_fails_whole_call(self):
        with pytest.raises(ValueError, match="^unknown generator type: 23$"):
            batch.generate_multi_batch([self.spec(), self.spec(gen_type=23)])

    def test_pi_seeds_checked_per_spec(self):
        bad = self.spec()
        bad["pi_seeds"] = np.zeros(5, dtype=np.uint64)
        with pytest.raises(ValueError, match="pi_seeds length 5 < 6"):
            batch.generate_multi_batch([self.spec(), bad])


class TestThreads:
    def test_concurrent_batches_equal_single_threaded(self):
        lengths = [200] * 30
        reference = as_bytes(run(lengths=lengths, seeds=range(30), config=FULL_CONFIG, n_workers=1))
        results, errors = [], []

        def worker(n_workers):
            try:
                for _ in range(3):
                    results.append(as_bytes(run(lengths=lengths, seeds=range(30), config=FULL_CONFIG,
                                                n_workers=n_workers)))
            except BaseException as e:  # noqa: BLE001
                errors.append(e)

        threads = [threading.Thread(target=worker, args=(w,)) for w in (0, 1, 2, 3, 2, 0)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors
        assert all(r == reference for r in results) and len(results) == 18



@pytest.mark.skipif(not hasattr(__import__("os"), "fork"), reason="needs os.fork")
def test_pools_work_in_forked_child():
    import os

    lengths = [100] * 20
    parent = as_bytes(run(lengths=lengths, seeds=range(20), config=FULL_CONFIG, n_workers=2))
    run(lengths=lengths, seeds=range(20), n_workers=0)  # make sure both pools exist before forking
    pid = os.fork()
    if pid == 0:  # child: inherited pools have no threads and must be rebuilt
        code = 1
        try:
            ok = all(
                as_bytes(run(lengths=lengths, seeds=range(20), config=FULL_CONFIG, n_workers=w)) == parent
                for w in (2, 0, 3)
            )
            code = 0 if ok else 1
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
