"""Kernel compositions: the expression parser, the meaning of each kernel, and samples whose empirical
covariance is the composed kernel."""

import numpy as np
import pytest

from velmora import _columnar, catalog, kernels, sim

KIND = catalog.KINDS["kernel_composition"]


def _batch(n_series, length, composition=None, n_workers=1, seed0=0, **hyper):
    params = {**catalog.kind_example_params(KIND), **hyper}
    params["composition"] = kernels.kernel_codes("composition", composition)
    flat = catalog.flatten(KIND, params)
    out = _columnar.generate_batch(KIND.code, flat.scalars, flat.arrays, np.full(n_series, length, dtype=np.int32),
                                   np.arange(seed0, seed0 + n_series, dtype=np.uint64),
                                   np.zeros(3 * n_series, dtype=np.uint64), {}, n_workers)
    return out["values"].reshape(n_series, length)


@pytest.mark.parametrize(("text", "codes", "back"), [
    ("rbf", [1], "rbf"),
    ("rbf + periodic * rq", [1, 2, 3, -2, -1], "rbf + periodic * rq"),
    ("(linear + constant) * periodic", [0, 4, -1, 2, -2], "(linear + constant) * periodic"),
    ("  white+rbf*(rq+linear)  ", [5, 1, 3, 0, -1, -2, -1], "white + rbf * (rq + linear)"),
    ("((rbf))", [1], "rbf"),
])
def test_expressions_read_into_postfix_codes_and_back(text, codes, back):
    assert kernels.parse(text) == codes
    assert kernels.unparse(codes) == back


@pytest.mark.parametrize(("text", "message"), [
    ("", "empty"),
    ("rbf +", "expected a kernel or '\\(' at the end"),
    ("rbf rq", "unexpected 'rq' at position 4"),
    ("(rbf + rq", "expected '\\)' at the end"),
    ("matern", "unknown kernel 'matern' at position 0"),
    ("rbf - rq", "unexpected character '-'"),
    ("__import__", "unknown kernel '__import__'"),
    ("os.system", "unexpected character '.'"),
    ("rbf" + " + rbf" * 40, "more than 32 kernels"),
    ("(rbf + rq) * (rbf + rq) * (rbf + rq) * (rbf + rq) * (rbf + rq) * (rbf + rq) * (rbf + rq) * (rbf + rq) * rq + "
     "(rbf + rq) * (rbf + rq)", "more than 256 product terms"),
])
def test_an_invalid_expression_is_a_clear_error(text, message):
    with pytest.raises(ValueError, match=message):
        kernels.parse(text)
    with pytest.raises(ValueError, match="composition is not a valid kernel expression"):
        sim.kernel_composition(10, composition=text)


HYPER = {"rbf_length_scale": 4.0, "periodic_period": 7.5, "periodic_length_scale": 0.8, "rq_length_scale": 3.0,
         "rq_alpha": 0.7, "linear_sigma_0": 0.5, "linear_variance": 0.004, "constant_value": 0.6,
         "white_noise_level": 0.3, "rbf_variance": 1.5, "periodic_variance": 0.8, "rq_variance": 1.2}


@pytest.mark.parametrize("text", ["rbf + periodic * rq", "linear * rbf + white", "(linear + constant) * periodic",
                                  "linear * linear + rq", "periodic * periodic * rbf"])
def test_each_kernel_has_scikit_learns_meaning(text):
    t = np.arange(30, dtype=np.float64)[:, None]
    want = kernels.sklearn_kernel(text, **HYPER)(t)
    np.testing.assert_allclose(kernels.kernel_matrix(text, 30, **HYPER), want, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize(("text", "hyper", "n"), [
    ("rbf + periodic * rq", HYPER, 40),
    ("periodic", HYPER, 40),  # the Fourier series
    ("periodic + white", {**HYPER, "periodic_period": 12.0}, 40),  # an integer period: one cycle, repeated
    ("linear * rbf + white", HYPER, 40),  # closed-form linear factor times a circulant draw
    ("(linear + constant) * periodic", HYPER, 40),
    ("linear * linear + constant", HYPER, 40),  # no stationary part at all
    # no embedding is non-negative definite: the dense fallback
    ("rbf * rq", {**HYPER, "rbf_length_scale": 400.0, "rq_length_scale": 300.0, "rq_alpha": 0.05}, 12),
    ("periodic * rbf", {**HYPER, "periodic_length_scale": 0.1, "periodic_period": 5.3, "rbf_length_scale": 20.0}, 40),
])
def test_the_empirical_covariance_is_the_composed_kernel(text, hyper, n):
    draws = 4000
    x = _batch(draws, n, text, n_workers=2, **hyper)
    k = kernels.kernel_matrix(text, n, **hyper)
    emp = x.T @ x / draws
    # each entry of a Gaussian sample covariance has variance (K_ii K_jj + K_ij^2) / draws
    sd = np.sqrt((np.outer(k.diagonal(), k.diagonal()) + k * k) / draws)
    assert np.abs(emp - k).max() <= 5.5 * sd.max()
    assert np.abs(x.mean(axis=0)).max() <= 5.5 * np.sqrt(k.diagonal().max() / draws)


def test_series_are_reproducible_and_the_front_door_equals_the_batch():
    one = sim.kernel_composition(300, composition="rbf + periodic * rq", seed=11, rbf_length_scale=7.0)
    again = sim.kernel_composition(300, composition="rbf + periodic * rq", seed=11, rbf_length_scale=7.0)
    assert one.tobytes() == again.tobytes()
    batch = _batch(4, 300, "rbf + periodic * rq", n_workers=3, seed0=9, rbf_length_scale=7.0)
    assert batch[2].tobytes() == one.tobytes()


def test_without_a_composition_each_series_draws_its_own():
    x = _batch(64, 200, None, n_workers=2, max_kernels=4, linear_variance=1e-4)
    y = _batch(64, 200, None, n_workers=1, max_kernels=4, linear_variance=1e-4)
    assert x.tobytes() == y.tobytes()
    assert np.isfinite(x).all()
    # different compositions: the lag-one autocorrelation varies widely across series
    r1 = [np.corrcoef(s[:-1], s[1:])[0, 1] for s in x if s.std() > 0]
    assert np.ptp(r1) > 0.5


@pytest.mark.parametrize(("codes", "message"), [
    ([1, -1], "an operator lacks operands"),
    ([1, 2], "operands left over"),
    ([7], "kernel codes 0..5"),
    ([1.5], "kernel codes 0..5"),
    ([np.nan], "kernel codes 0..5"),
    ([1] * 64, "at most 63 codes"),
])
def test_the_engine_refuses_a_bad_code_array(codes, message):
    flat = catalog.flatten(KIND, catalog.kind_example_params(KIND))
    with pytest.raises(ValueError, match=f"^kernel_composition: .*{message}"):
        _columnar.generate_batch(KIND.code, flat.scalars, [np.array(codes, dtype=np.float64)],
                                 np.array([8], dtype=np.int32), np.zeros(1, dtype=np.uint64),
                                 np.zeros(3, dtype=np.uint64), {})


@pytest.mark.parametrize(("kw", "message"), [
    ({"rbf_length_scale": 0.0}, "rbf_length_scale"),
    ({"periodic_length_scale": 0.01}, "periodic_length_scale"),
    ({"max_kernels": 9}, "max_kernels"),
    ({"white_noise_level": -1.0}, "white_noise_level"),
    ({"composition": 3}, "composition"),
])
def test_the_front_door_refuses_values_outside_their_ranges(kw, message):
    with pytest.raises((ValueError, TypeError), match=message):
        sim.kernel_composition(10, **kw)
