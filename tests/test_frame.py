"""Call-frame rules shared by every function: binding, conversion, notes,
array checks, results and the internal-abort exception."""

import sys

import numpy as np
import pytest

import velmora
import velmora._lib as lib
from velmora import catalog
from velmora._lib import batch, pattern_injection, statistical

RW_ARGS = (10, 0.0, 1.0, 0.0, 1, 0, 0.0)
SUBMODULES = catalog.NATIVE_ORDER


def rw_with(**overrides):
    names = [p.name for p in catalog.FUNCTIONS["statistical.random_walk"].params]
    kwargs = dict(zip(names, RW_ARGS))
    kwargs.update(overrides)
    return statistical.random_walk(**kwargs)


class TestModuleTree:
    def test_submodules_in_sys_modules_and_attributes(self):
        for name in SUBMODULES:
            sub = getattr(lib, name)
            assert sub.__name__ == name
            assert sys.modules[f"velmora._lib.{name}"] is sub

    def test_direct_import_of_submodule(self):
        import velmora._lib.statistical as st
        from velmora._lib.statistical import seasonal

        assert st is lib.statistical
        assert seasonal is lib.statistical.seasonal

    def test_top_docstring_names_product(self):
        assert "Velmora" in lib.__doc__

    def test_text_signatures_and_docstrings(self):
        assert statistical.seasonal.__text_signature__ == (
            "(length, seasonality_period, seasonality_amplitude, trend, noise_level, base_level, "
            "seed, innov_dist=0, innov_param=0.0)"
        )
        assert statistical.random_walk.__doc__ is None
        assert batch.generate_batch.__doc__.splitlines()[0] == (
            "Generate multiple series of a single generator type in parallel."
        )
        assert batch.generate_multi_batch.__doc__.splitlines()[-1] == (
            "Returns list[list[dict]] \u2014 outer list per generator, inner per series."
        )

    def test_functions_bound_to_their_submodule(self):
        assert statistical.random_walk.__self__ is statistical
        assert statistical.random_walk.__module__ == "statistical"

    def test_internal_abort_is_base_exception_only(self):
        assert velmora.InternalAbort is lib.InternalAbort
        assert velmora.InternalAbort.__bases__ == (BaseException,)


class TestBinding:
    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda: statistical.random_walk(10, 0.0),
             "random_walk() missing 5 required positional arguments: 'volatility', 'start_value', "
             "'seed', 'innov_dist', and 'innov_param'"),
            (lambda: statistical.random_walk(*RW_ARGS[:6]),
             "random_walk() missing 1 required positional argument: 'innov_param'"),
            (lambda: statistical.random_walk(*RW_ARGS[:5], innov_param=0.0),
             "random_walk() missing 1 required positional argument: 'innov_dist'"),
            (lambda: statistical.random_walk(*RW_ARGS, 1),
             "random_walk() takes 7 positional arguments but 8 were given"),
            (lambda: statistical.seasonal(*range(10)),
             "seasonal() takes from 7 to 9 positional arguments but 10 were given"),
            (lambda: statistical.random_walk(*RW_ARGS, bogus=1),
             "random_walk() got an unexpected keyword argument 'bogus'"),
            (lambda: statistical.random_walk(*RW_ARGS, length=3),
             "random_walk() got multiple values for argument 'length'"),
        ],
    )
    def test_binding_errors(self, call, message):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message

    def test_keywords_fill_by_name(self):
        a = statistical.random_walk(*RW_ARGS)
        b = rw_with()
        np.testing.assert_array_equal(a, b)

    def test_defaults_equal_explicit(self):
        a = statistical.seasonal(20, 5, 1.0, 0.1, 0.5, 2.0, 9)
        b = statistical.seasonal(20, 5, 1.0, 0.1, 0.5, 2.0, 9, innov_dist=0, innov_param=0.0)
        np.testing.assert_array_equal(a, b)


class Indexable:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Floaty:
    def __float__(self):
        return 0.25


class TestConversions:
    @pytest.mark.parametrize(
        "param, value, exc, message",
        [
            ("seed", -1, OverflowError, None),
            ("seed", 2**64, OverflowError, None),
            ("seed", 1.0, TypeError, None),
            ("length", 10.0, TypeError, None),
            ("length", 2**31, OverflowError, None),
            ("length", -(2**31) - 1, OverflowError, None),
            ("length", "10", TypeError, None),
            ("drift", "x", TypeError, None),
            ("drift", None, TypeError, None),
            ("innov_dist", 1.5, TypeError, None),
        ],
    )
    def test_argument_errors_carry_note(self, param, value, exc, message):
        with pytest.raises(exc) as info:
            rw_with(**{param: value})
        assert info.value.__notes__ == [f"while processing '{param}'"]
        if message is not None:
            assert str(info.value) == message

    @pytest.mark.parametrize(
        "param, value",
        [
            ("seed", 2**64 - 1),
            ("seed", Indexable(7)),
            ("seed", np.uint64(7)),
            ("seed", True),
            ("length", Indexable(4)),
            ("length", np.int32(4)),
            ("drift", 1),
            ("drift", Floaty()),
            ("drift", np.float32(0.5)),
            ("innov_dist", -1),
        ],
    )
    def test_accepted_values(self, param, value):
        out = rw_with(**{param: value})
        assert out.dtype == np.float64

    def test_innov_dist_none_is_not_the_default(self):
        with pytest.raises(TypeError) as info:
            statistical.seasonal(10, 4, 1.0, 0.0, 1.0, 0.0, 1, innov_dist=None)
        assert info.value.__notes__ == ["while processing 'innov_dist'"]

    def test_minus_one_is_a_legitimate_int(self):
        # -1 is the error sentinel of the C conversion; it must not be mistaken for one.
        a = rw_with(innov_dist=-1)
        b = rw_with(innov_dist=0)
        np.testing.assert_array_equal(a, b)


class TestArrays:
    def inject(self, values):
        return pattern_injection.add_anomalies(values, 1, ["spike"], 0.0, 1.0, 1.0, 1.0, 1)

    @pytest.mark.parametrize(
        "bad, message",
        [
            ([1.0, 2.0], "'list' object is not an instance of 'ndarray'"),
            (None, "'None' is not an instance of 'ndarray'"),
            (np.zeros((2, 2)), "'ndarray' object is not an instance of 'ndarray'"),
            (np.zeros(3, dtype=np.int64), "'ndarray' object is not an instance of 'ndarray'"),
            (np.zeros(3, dtype=np.float32), "'ndarray' object is not an instance of 'ndarray'"),
            (np.zeros(3, dtype=">f8"), "'ndarray' object is not an instance of 'ndarray'"),
            (np.float64(1.0), "'float64' object is not an instance of 'ndarray'"),
            (np.arange(6.0)[::-1], "The given array is not contiguous or is misaligned."),
            (np.arange(6.0)[::2], "The given array is not contiguous or is misaligned."),
        ],
    )
    def test_rejected_arrays(self, bad, message):
        with pytest.raises(TypeError) as info:
            self.inject(bad)
        assert str(info.value) == message
        assert info.value.__notes__ == ["while processing 'values'"]

    def test_misaligned_array_rejected(self):
        raw = np.zeros(8 * 5 + 1, dtype=np.uint8)
        view = raw[1:].view(np.float64)
        assert not view.flags.aligned
        with pytest.raises(TypeError, match="not contiguous or is misaligned"):
            self.inject(view)

    def test_read_only_rejected_for_in_place_but_fine_for_reads(self):
        values = np.zeros(5)
        values.flags.writeable = False
        with pytest.raises(TypeError, match="The given array is not writeable"):
            self.inject(values)
        locations = np.array([0.5])
        locations.flags.writeable = False
        out, _ = pattern_injection.add_changepoints(
            np.zeros(5), 1, 1, locations, "level", np.array([1.0]), np.array([]), np.array([])
        )
        assert out[-1] == 1.0

    def test_ndarray_subclass_accepted(self):
        class Sub(np.ndarray):
            pass

        values = np.zeros(4).view(Sub)
        out, _ = pattern_injection.add_missingness(values, 1, "random", 1.0, 1, 1)
        assert out is values and np.isnan(values).all()


def _missing_enabled(flag):
    """Reads a bool through the batch config: a rejected value counts as absent."""
    results = batch.generate_batch(
        0,
        np.zeros(5),
        [],
        np.array([4], dtype=np.int32),
        np.array([1], dtype=np.uint64),
        np.zeros(3, dtype=np.uint64),
        {"missing_data": flag, "missing_rate": 1.0},
    )
    return bool(np.isnan(results[0]["values"]).all())


class TestBool:
    @pytest.mark.parametrize(
        "flag, enabled",
        [(True, True), (False, False), (np.bool_(True), True), (np.bool_(False), False), (1, False), ("yes", False)],
    )
    def test_bool_rule(self, flag, enabled):
        assert _missing_enabled(flag) is enabled

    def test_bool_argument_rejects_int(self):
        stochastic = pytest.importorskip("velmora._lib").stochastic
        if not hasattr(stochastic, "poisson_process"):
            pytest.skip("no function with a bool argument in this build")
        with pytest.raises(TypeError) as info:
            stochastic.poisson_process(5, 1.0, 1, 0)
        assert str(info.value) == "'int' object is not an instance of 'bool'"
        assert info.value.__notes__ == ["while processing 'cumulative'"]
        stochastic.poisson_process(5, 1.0, np.bool_(True), 0)


class TestResults:
    def test_result_is_writeable_owned_array(self):
        out = statistical.random_walk(*RW_ARGS)
        assert out.dtype == np.float64 and out.ndim == 1 and out.flags.writeable
        assert out.flags.c_contiguous
        out[:] = 0.0  # independent of every input
        again = statistical.random_walk(*RW_ARGS)
        assert not np.array_equal(out, again)

    def test_buffer_outlives_intermediate_references(self):
        arrays = [statistical.random_walk(1000, 0.0, 1.0, 0.0, s, 0, 0.0) for s in range(50)]
        firsts = [a[0] for a in arrays]
        del arrays
        fresh = [statistical.random_walk(1000, 0.0, 1.0, 0.0, s, 0, 0.0)[0] for s in range(50)]
        assert firsts == fresh


class TestInternalAbort:
    def test_not_caught_by_except_exception(self):
        caught = None
        try:
            try:
                statistical.random_walk(10, 0.0, 1.0, 0.0, 1, 1, 2.0)
            except Exception:  # noqa: BLE001 - must not catch it
                caught = "exception"
        except BaseException as e:  # noqa: BLE001
            caught = e
        assert isinstance(caught, velmora.InternalAbort)
        assert str(caught) == "Student's t df must be > 2 for finite variance"

    @pytest.mark.parametrize(
        "innov_dist, scale, prefix",
        [
            (0, float("nan"), "invalid normal params: std must be finite and >= 0: "),
            (0, float("inf"), "invalid normal params: std must be finite and >= 0: "),
            (2, -1.0, "invalid laplace param: scale must be > 0: "),
            (3, 0.0, "invalid uniform innovation param: scale must be > 0: "),
        ],
    )
    def test_abort_messages_have_condition(self, innov_dist, scale, prefix):
        with pytest.raises(velmora.InternalAbort) as info:
            statistical.random_walk(5, 0.0, scale, 0.0, 1, innov_dist, 0.0)
        assert str(info.value).startswith(prefix)
        assert len(str(info.value)) > len(prefix)
