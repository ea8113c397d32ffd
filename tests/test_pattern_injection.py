"""The in-place injection functions: borrows, identity, messages, results."""

import threading

import numpy as np
import pytest

from velmora._lib import pattern_injection as pi

EMPTY = np.array([])


def anomalies(values, **kw):
    args = dict(seed=3, anomaly_types=["spike"], anomaly_fraction=0.2, spike_magnitude=5.0,
                dip_magnitude=-5.0, level_shift_magnitude=2.0, level_shift_duration=3)
    args.update(kw)
    return pi.add_anomalies(values, **args)


def changepoints(values, **kw):
    args = dict(seed=3, num_changepoints=2, locations=EMPTY, changepoint_type="level",
                level_changes=EMPTY, trend_changes=EMPTY, variance_changes=EMPTY)
    args.update(kw)
    return pi.add_changepoints(values, **args)


class TestResults:
    @pytest.mark.parametrize(
        "call, key",
        [
            (lambda v: anomalies(v), "anomaly_indices"),
            (lambda v: pi.add_missingness(v, 1, "random", 0.3, 1, 1), "missing_indices"),
            (lambda v: changepoints(v), "changepoint_indices"),
        ],
    )
    def test_returns_same_object_and_index_dict(self, call, key):
        values = np.zeros(50)
        out, info = call(values)
        assert out is values
        assert list(info) == [key]
        assert info[key].dtype == np.int64

    def test_changes_land_in_the_array(self):
        values = np.zeros(20)
        _, info = anomalies(values, anomaly_fraction=0.25)
        idx = info["anomaly_indices"]
        assert len(idx) == 5 and len(set(idx.tolist())) == 5
        np.testing.assert_array_equal(np.flatnonzero(values), np.sort(idx))
        assert (values[idx] == 5.0).all()

    def test_missing_indices_sorted_unique(self):
        values = np.arange(100.0)
        _, info = pi.add_missingness(values, 7, "block", 0.3, 8, 1)
        idx = info["missing_indices"]
        assert (np.diff(idx) > 0).all()
        np.testing.assert_array_equal(np.flatnonzero(np.isnan(values)), idx)

    def test_same_seed_same_result(self):
        a, b = np.arange(300.0), np.arange(300.0)
        changepoints(a, changepoint_type="mixed", seed=11)
        changepoints(b, changepoint_type="mixed", seed=11)
        assert a.tobytes() == b.tobytes()

    def test_level_shift_with_huge_duration_runs_to_end(self):
        values = np.zeros(10)
        _, info = anomalies(values, anomaly_types=["level_shift"], anomaly_fraction=0.1,
                            level_shift_duration=2**31 - 1)
        p = int(info["anomaly_indices"][0])
        assert (values[p:] == 2.0).all() and not values[:p].any()


class TestErrors:
    @pytest.mark.parametrize(
        "pattern, block, period, message",
        [
            ("block", 0, 1, "missing_block_size must be > 0 for block pattern"),
            ("seasonal", 1, 0, "missing_seasonal_period must be > 0 for seasonal pattern"),
        ],
    )
    def test_missingness_pattern_checks_before_any_change(self, pattern, block, period, message):
        values = np.arange(5.0)
        with pytest.raises(ValueError) as info:
            pi.add_missingness(values, 1, pattern, 0.0, block, period)
        assert str(info.value) == message
        np.testing.assert_array_equal(values, np.arange(5.0))

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda v: anomalies(v, anomaly_fraction=-0.5), "anomaly_fraction must be >= 0"),
            (lambda v: anomalies(v, anomaly_types=[]),
             "anomaly_types must not be empty when anomalies are injected"),
            (lambda v: anomalies(v, level_shift_duration=-1), "level_shift_duration must be >= 0"),
            (lambda v: changepoints(v, num_changepoints=-1), "num_changepoints must be >= 0"),
        ],
    )
    def test_out_of_domain_inputs_rejected_unchanged(self, call, message):
        values = np.arange(10.0)
        with pytest.raises(ValueError) as info:
            call(values)
        assert str(info.value) == message
        np.testing.assert_array_equal(values, np.arange(10.0))

    @pytest.mark.parametrize(
        "bad, exc, note",
        [
            ("spike", TypeError, "anomaly_types"),
            ([1, 2], TypeError, "anomaly_types"),
            (42, TypeError, "anomaly_types"),
        ],
    )
    def test_anomaly_types_must_be_str_sequence(self, bad, exc, note):
        with pytest.raises(exc) as info:
            anomalies(np.zeros(5), anomaly_types=bad)
        assert info.value.__notes__ == [f"while processing '{note}'"]

    def test_tuple_of_str_accepted(self):
        _, info = anomalies(np.zeros(10), anomaly_types=("dip",), anomaly_fraction=0.5)
        assert len(info["anomaly_indices"]) == 5

    def test_pattern_must_be_str(self):
        with pytest.raises(TypeError) as info:
            pi.add_missingness(np.zeros(5), 1, b"random", 0.5, 1, 1)
        assert str(info.value) == "'bytes' object is not an instance of 'str'"
        assert info.value.__notes__ == ["while processing 'pattern'"]


class TestBorrows:
    def test_conflicting_borrow_from_second_thread(self):
        """While one call reads an array in place, an in-place call on the same
        memory must fail cleanly rather than race."""
        import time

        values = np.zeros(100_000)
        stop = threading.Event()
        errors = []

        # add_changepoints reads `locations` in place under a shared borrow for
        # its whole core run; the reader repeats it until the writer has met it.
        locations = values[:1]

        def long_reader():
            while not stop.is_set():
                try:
                    changepoints(np.zeros(200_000), num_changepoints=10, locations=locations,
                                 changepoint_type="variance")
                except TypeError as e:
                    # Without a global lock the reader may meet the writer's borrow too.
                    if str(e) != "The given array is already borrowed":
                        errors.append(e)
                        return
                except Exception as e:  # pragma: no cover - reported below
                    errors.append(e)
                    return

        t = threading.Thread(target=long_reader)
        t.start()
        seen_conflict = False
        deadline = time.monotonic() + 30.0
        try:
            while time.monotonic() < deadline and not errors:
                try:
                    pi.add_missingness(values, 1, "random", 0.0, 1, 1)
                except TypeError as e:
                    assert str(e) == "The given array is already borrowed"
                    seen_conflict = True
                    break
        finally:
            stop.set()
            t.join()
        assert not errors
        assert seen_conflict
        # once the reader is gone the writer succeeds again
        pi.add_missingness(values, 1, "random", 0.0, 1, 1)

    def test_same_array_twice_conflicts(self):
        values = np.zeros(10)
        with pytest.raises(TypeError, match="The given array is already borrowed"):
            changepoints(values, locations=values)
        # the failed call gave back its borrows
        changepoints(values)
