"""Calibration: series with target features, recipes fitted to a reference, coverage."""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from velmora import augmentation, calibrate, sim
from velmora import _featurespace as fs

FEATURES = calibrate.SCORING_FEATURES


def _features(x, period):
    return dict(zip(FEATURES, augmentation.compute_features(x, period=period)))


# Targets taken from velmora series of several shapes, so each is reachable.
REACHABLE = [
    pytest.param({"acf1": 0.5}, 100, None, id="acf1-only"),
    pytest.param({"spectral_entropy": 0.95, "acf1": 0.0}, 150, None, id="white-noise"),
    pytest.param(_features(sim.random_walk(120, seed=3), None), 120, None, id="random-walk"),
    pytest.param(_features(sim.seasonal(144, seasonality_period=12, seed=4), 12), 144, 12, id="seasonal"),
    pytest.param(_features(sim.mar(200, seed=11), 12), 200, 12, id="mar-random"),
    pytest.param({"trend_strength": 0.3, "seasonal_strength": 0.6, "acf1": 0.2}, 96, 4, id="quarterly-mix"),
]


@pytest.mark.parametrize("targets, length, period", REACHABLE)
def test_target_hits_every_returned_series(targets, length, period):
    out = calibrate.target(targets, 3, length, period=period, seed=5, tolerance=0.05)
    assert len(out) == 3
    for x in out:
        assert x.dtype == np.float64 and x.shape == (length,)
        got = _features(x, period)
        for k, t in targets.items():
            assert abs(got[k] - t) <= 0.05, (k, got[k], t)
    # distinct draws, not one series three times
    assert not np.array_equal(out[0], out[1]) and not np.array_equal(out[1], out[2])


@pytest.mark.parametrize("targets, length, period, message, named", [
    ({"seasonal_strength": 0.8}, 100, None, "outside the reachable range", ["seasonal_strength"]),
    ({"seasonal_strength": 0.8}, 100, 60, "outside the reachable range", ["seasonal_strength"]),
    ({"acf1": 1.5, "trend_strength": 0.2}, 100, None, "outside the reachable range", ["acf1"]),
    ({"spectral_entropy": -0.3}, 100, None, "outside the reachable range", ["spectral_entropy"]),
    # inside every range, but no series is both white and persistent
    ({"spectral_entropy": 0.99, "acf1": 0.95}, 100, None, "found 0 of 2", ["spectral_entropy", "acf1"]),
])
def test_unreachable_target_is_a_clear_error(targets, length, period, message, named):
    with pytest.raises(calibrate.TargetNotReached, match=message) as info:
        calibrate.target(targets, 2, length, period=period, budget=600)
    text = str(info.value)
    assert "missed by" in text
    assert set(info.value.missed) <= set(targets)
    assert any(k in text and k in info.value.missed for k in named)
    for k, (t, best, miss) in info.value.missed.items():
        assert t == targets[k] and miss == pytest.approx(abs(best - t))


@pytest.mark.parametrize("features, error, match", [
    ({"entropy": 0.5}, ValueError, "unknown feature name"),
    ({"acf1": 0.5, "lumpyness": 0.1}, ValueError, r"unknown feature name.*lumpyness"),
    ({}, ValueError, "at least one"),
    ({"acf1": float("nan")}, ValueError, "finite"),
    ([("acf1", 0.5)], TypeError, "mapping"),
])
def test_bad_feature_names_and_values(features, error, match):
    with pytest.raises(error, match=match):
        calibrate.target(features, 1, 50)


@pytest.mark.parametrize("kwargs, match", [
    ({"n_series": 0}, "n_series"), ({"length": 2}, "length"), ({"tolerance": 0.0}, "tolerance"),
    ({"period": 1}, "period"), ({"budget": 0}, "budget"),
])
def test_bad_arguments(kwargs, match):
    args = {"n_series": 1, "length": 50} | kwargs
    with pytest.raises(ValueError, match=match):
        calibrate.target({"acf1": 0.3}, args.pop("n_series"), args.pop("length"), **args)


@pytest.mark.parametrize("call", [
    lambda w: calibrate.target({"acf1": 0.3}, 1, 50, n_workers=w),
    lambda w: calibrate.coverage([np.sin(np.arange(40.0))] * 2, [np.cos(np.arange(40.0))], n_workers=w),
    lambda w: calibrate.fit([np.sin(np.arange(40.0) + k) for k in range(3)], n_workers=w),
])
@pytest.mark.parametrize("workers", [-1, 5000])
def test_worker_count_is_checked_before_the_pool(call, workers):
    # coverage passed -1 on to the native pool, an OverflowError there
    with pytest.raises(ValueError, match=r"n_workers must be in \[0, 4096\], got " + str(workers)):
        call(workers)


def test_target_deterministic_for_any_worker_count():
    t = {"spectral_entropy": 0.6, "trend_strength": 0.5, "seasonal_strength": 0.3, "acf1": 0.7}
    runs = [calibrate.target(t, 4, 120, period=12, seed=9, n_workers=w) for w in (1, 2, 1)]
    for other in runs[1:]:
        assert all(a.tobytes() == b.tobytes() for a, b in zip(runs[0], other))
    again = calibrate.target(t, 4, 120, period=12, seed=10, n_workers=2)
    assert not np.array_equal(again[0], runs[0][0])


def _known_reference(n=24, seed=0):
    """A reference drawn from a known velmora mix: seasonal, random-walk and MAR series."""
    out = []
    for i in range(n):
        length = 96 + 4 * (i % 24)
        if i % 3 == 0:
            out.append(sim.seasonal(length, seasonality_period=12, seasonality_amplitude=1.0 + (i % 8) / 8, seed=seed + i))
        elif i % 3 == 1:
            out.append(sim.random_walk(length, drift=0.05 * (i % 5), seed=seed + i))
        else:
            out.append(sim.mar(length, seed=seed + i))
    return out


def test_coverage_of_a_known_mix_by_more_of_the_same():
    ref = _known_reference()
    more = _known_reference(600, seed=1000)
    rep = calibrate.coverage(ref, more, period=12)
    assert rep.share >= 0.8
    assert rep.covered.shape == (len(ref),)
    # a set of a different shape entirely (fast white noise) covers little of it
    noise = [np.random.default_rng(i).standard_normal(120) for i in range(200)]
    assert calibrate.coverage(ref, noise, period=12).share <= 0.4


@pytest.mark.parametrize("make, expected", [
    (lambda ref: list(ref), 1.0),            # the reference itself: distance 0 beats every other series
    (lambda ref: [ref[0]], None),            # one synthetic series covers at most its twin
])
def test_coverage_definition(make, expected):
    ref = _known_reference(9)
    rep = calibrate.coverage(ref, make(ref), period=12)
    if expected is not None:
        assert rep.share == expected
    else:
        assert rep.covered[0] and rep.share <= 3 / 9


def _draw(recipe, n, seed):
    from velmora import recipes

    batch = recipes.generate(recipes.load(dict(recipe)), n, seed=seed)
    return [batch.series(i) for i in range(len(batch))]


def test_fit_covers_a_reference_from_a_known_recipe():
    ref = _known_reference()
    # nothing held out: the coverage is that of the whole reference, as measured in-sample
    recipe = calibrate.fit(ref, period=12, seed=2, max_clusters=8, sample_size=400, holdout=0)
    assert recipe.coverage is not None and recipe.coverage >= 0.75
    assert recipe.fidelity is None and recipe.holdout.size == 0
    assert f"{100 * recipe.coverage:.1f} %" in recipe["description"]
    # what the recipe draws covers the reference when measured afresh
    synthetic = _draw(recipe, 600, 3)
    assert calibrate.coverage(ref, synthetic, period=12).share >= 0.75
    lengths = [x.size for x in ref]
    assert recipe["length"] == {"prior": "int_range", "low": min(lengths), "high": max(lengths)}
    for c in recipe["component"]:
        assert c["kind"] in calibrate.FIT_KINDS and c["weight"] > 0


def test_fit_deterministic_for_any_worker_count():
    ref = _known_reference(9)
    a = calibrate.fit(ref, period=12, seed=4, kinds=["mar", "seasonal"], max_clusters=3, sample_size=0, n_workers=1)
    b = calibrate.fit(ref, period=12, seed=4, kinds=["mar", "seasonal"], max_clusters=3, sample_size=0, n_workers=2)
    assert a == b


def test_fit_makes_no_near_copies():
    """Differences of a synthetic series never correlate 0.9 or more with a reference series' differences."""
    ref = [x for x in _known_reference(12)]
    recipe = calibrate.fit(ref, period=12, seed=2, max_clusters=4, sample_size=0)
    synthetic = _draw(recipe, 300, 7)
    worst = 0.0
    for s in synthetic:
        ds = np.diff(s)
        for r in ref:
            n = min(ds.size, r.size - 1)
            a, b = ds[:n], np.diff(r)[:n]
            if a.std() > 0 and b.std() > 0:
                worst = max(worst, abs(float(np.corrcoef(a, b)[0, 1])))
    assert worst < 0.9


@pytest.mark.parametrize("kinds, match", [(["sarima"], "kinds"), ([], "kinds"), (["mar", "nope"], "nope")])
def test_fit_rejects_unknown_kinds(kinds, match):
    with pytest.raises(ValueError, match=match):
        calibrate.fit(_known_reference(3), kinds=kinds)


def test_reference_forms_agree(tmp_path):
    pd = pytest.importorskip("pandas")
    ref = _known_reference(5)
    rows = [pd.DataFrame({"unique_id": f"s{i}", "ds": np.arange(x.size)[::-1], "y": x[::-1]})
            for i, x in enumerate(ref)]
    table = pd.concat(rows[::-1], ignore_index=True)  # ids out of order, ds descending
    from_table = calibrate.reference_series(table)
    assert sorted(x.tobytes() for x in from_table) == sorted(x.tobytes() for x in ref)
    with pytest.raises(ValueError, match="unique_id"):
        calibrate.reference_series(table.rename(columns={"ds": "time"}))

    pytest.importorskip("pyarrow")
    from velmora import corpus

    spec = corpus.CorpusSpec("random_walk", (0.0, 1.0, 0.0, 0.0, 0.0), (), 6, seed=3, length=40, length_max=80)
    path = tmp_path / "c.parquet"
    corpus.write(path, spec, corpus.generate(spec))
    _, rows = corpus.read(path)
    got = calibrate.reference_series(path)
    assert [x.tobytes() for x in got] == [r["values"].tobytes() for r in rows]
    got_dir = calibrate.reference_series(tmp_path)
    assert [x.tobytes() for x in got_dir] == [x.tobytes() for x in got]


@pytest.mark.parametrize("bad, match", [
    ([np.array([1.0, 2.0])], "at least 3"), ([np.array([1.0, np.nan, 2.0])], "non-finite"),
    ([np.ones((3, 3))], "one-dimensional"), ([], "no series"),
])
def test_bad_reference(bad, match):
    with pytest.raises(ValueError, match=match):
        calibrate.reference_series(bad)


def test_feature_space_projection_and_plot(tmp_path):
    ref = _known_reference(12)
    rep = calibrate.coverage(ref, _known_reference(60, seed=50), period=12)
    xy = rep.space.reference_xy()
    assert xy.shape == (12, 2) and np.all(np.isfinite(xy))
    # the projection is the PCA of the standardised reference: axes orthonormal, variance ordered
    axes = rep.space.projection.axes
    assert np.allclose(axes @ axes.T, np.eye(2), atol=1e-12)
    assert np.var(xy[:, 0]) >= np.var(xy[:, 1])
    pytest.importorskip("matplotlib")
    share, fig = rep
    assert share == rep.share
    fig.savefig(tmp_path / "c.png")
    assert (tmp_path / "c.png").stat().st_size > 1000


def test_feature_matrix_short_series_drop_the_period():
    # a series shorter than two periods gets the non-seasonal features instead of NaN ones
    x = sim.mar(30, seed=1)
    rows = fs.feature_matrix([x, sim.mar(60, seed=2)], period=24)
    direct = augmentation.compute_feature_set(x, period=None)
    assert np.array_equal(rows[0], np.asarray(direct), equal_nan=True)
    assert math.isfinite(rows[1, 2])


def test_recipe_loads_and_round_trips_as_toml():
    from velmora import recipes

    recipe = calibrate.fit(_known_reference(6), period=12, seed=0, max_clusters=2, sample_size=0)
    loaded = recipes.load(dict(recipe))
    again = recipes.loads(loaded.to_toml())
    assert again.to_toml() == loaded.to_toml()
    batch = recipes.generate(loaded, 20, seed=1)
    assert len(batch) == 20


@settings(max_examples=60, deadline=None)
@given(genes=st.lists(st.floats(-4, 4), min_size=calibrate._N_GENES, max_size=calibrate._N_GENES),
       d=st.integers(0, 2), big_d=st.integers(0, 1), period=st.sampled_from([None, 2, 4, 7, 12]))
def test_searched_models_are_the_stated_polynomial_products(genes, d, big_d, period):
    """Each component's AR polynomial is AR(3) x seasonal AR(1) x (1 - B^period)^D x (1 - B)^d, and its
    AR(3) and seasonal factors are stationary, so only the differencing puts roots on the unit circle."""
    g = np.array(genes)
    model = calibrate._decode(g, d, big_d if period else 0, period)
    for c, coefs in enumerate(model.ar):
        comp = g[c * 6:(c + 1) * 6]
        pacf = 0.98 * np.tanh(comp[:3])
        phi = np.zeros(0)
        for k, r in enumerate(pacf):  # Durbin-Levinson, written out
            phi = np.concatenate([phi - r * phi[::-1], [r]]) if k else np.array([r])
        ar3 = np.concatenate([[1.0], -phi])
        # stationary: the roots of z^3 - phi_1 z^2 - phi_2 z - phi_3 lie inside the unit circle
        assert np.all(np.abs(np.roots(np.r_[1.0, -phi])) < 1.0)
        poly = ar3
        if period:
            s = np.zeros(period + 1)
            s[0], s[period] = 1.0, -0.98 * np.tanh(comp[3])
            poly = np.convolve(poly, s)
            for _ in range(big_d):
                poly = np.convolve(poly, np.r_[1.0, np.zeros(period - 1), -1.0])
        for _ in range(d):
            poly = np.convolve(poly, [1.0, -1.0])
        want = np.trim_zeros(np.round(-poly[1:], 6), "b")
        got = np.array(coefs)
        assert got.size == max(1, want.size)
        assert np.allclose(got[:want.size], want, atol=2e-6)
    assert sum(model.weights) == pytest.approx(1.0, abs=2e-6) and min(model.weights) > 0
    assert all(s > 0 for s in model.sigmas)


@pytest.mark.parametrize("targets, length, period", [
    pytest.param({"diff1_acf1": 0.3, "acf1": 0.6}, 120, None, id="diff1-with-scoring"),
    pytest.param({"hurst": 0.9, "crossing_rate": 0.1}, 150, None, id="extras-only"),
    pytest.param({"seasonal_acf1": 0.5, "seasonal_strength": 0.6}, 144, 12, id="seasonal"),
])
def test_target_on_any_features(targets, length, period):
    names = list(targets)
    out = calibrate.target(targets, 2, length, period=period, seed=3, tolerance=0.05)
    for x in out:
        got = fs.space_matrix([x], period, features=names)[0]
        assert np.all(np.abs(got - np.array(list(targets.values()))) <= 0.05), (got, targets)
    again = calibrate.target(targets, 2, length, period=period, seed=3, tolerance=0.05, n_workers=1)
    assert all(a.tobytes() == b.tobytes() for a, b in zip(out, again))


def test_target_on_an_unreachable_extra_feature():
    with pytest.raises(calibrate.TargetNotReached, match="outside the reachable range: arch_r2"):
        calibrate.target({"arch_r2": 1.5}, 1, 100)


def test_like_is_nearer_than_the_nearest_reference_neighbour():
    ref = _known_reference(24)
    x = sim.mar(130, seed=999)
    out = calibrate.like(x, 3, period=12, reference=ref, seed=2)
    assert len(out) == 3
    scaler = fs.Scaler.fit(fs.space_matrix(ref, 12, features=fs.FEATURE_SPACE))
    zx = scaler.transform(fs.space_matrix([x], 12, features=fs.FEATURE_SPACE))
    zr = scaler.transform(fs.space_matrix(ref, 12, features=fs.FEATURE_SPACE))
    near = fs.nearest_distances(zx, zr)[0]
    zo = scaler.transform(fs.space_matrix(out, 12, features=fs.FEATURE_SPACE))
    assert np.all(np.sqrt(((zo - zx) ** 2).sum(axis=1)) < near)
    for y in out:  # level and scale of the given series
        assert y.size == x.size and y.mean() == pytest.approx(x.mean()) and y.std() == pytest.approx(x.std())
    again = calibrate.like(x, 3, period=12, reference=ref, seed=2, n_workers=1)
    assert all(a.tobytes() == b.tobytes() for a, b in zip(out, again))


def test_like_without_reference_and_its_errors():
    x = sim.random_walk(100, seed=4)
    out = calibrate.like(x, 1, seed=1, features=None)
    assert out[0].shape == (100,)
    with pytest.raises(calibrate.TargetNotReached, match="found 0 of 1 series within distance 1e-09"):
        calibrate.like(x, 1, radius=1e-9, budget=200)
    with pytest.raises(ValueError, match="no series other than the given one"):
        calibrate.like(x, 1, reference=[x, x.copy()])
    with pytest.raises(ValueError, match="features must be"):
        calibrate.like(x, 1, features=["acf1", "bogus"])
    with pytest.raises(ValueError, match="radius"):
        calibrate.like(x, 1, radius=-1.0)


def test_fit_holds_out_part_of_the_reference_and_states_its_fidelity():
    ref = _known_reference(30)
    recipe = calibrate.fit(ref, period=12, seed=3, max_clusters=6, sample_size=300)
    held = recipe.holdout
    assert held.size == 6 and np.all(np.diff(held) > 0) and held.max() < 30
    f, base = recipe.fidelity, recipe.baseline
    assert f.n == 6 and f.n_reference == 6 and f.n_synthetic == 300 and base.n_synthetic == 24
    assert f.features == fs.FEATURE_SPACE
    text = recipe["description"]
    assert "24 reference series" in text and "6 more held out" in text
    assert f"density {f.density:.2f}, coverage {f.coverage:.2f}" in text and "6 series a side" in text
    assert f"{100 * recipe.coverage:.1f} % of the 6 held-out series" in text
    assert recipe.clusters.shape == (30,)
    # with nothing to measure, nothing is held out
    unmeasured = calibrate.fit(ref, period=12, seed=3, max_clusters=6, sample_size=0)
    assert unmeasured.holdout.size == 0 and "30 reference series" in unmeasured["description"]
    # what it states is what a fresh draw shows at that size, within the spread
    synthetic = _draw(recipe, 300, 3)
    again = calibrate.fidelity([ref[i] for i in held], synthetic, 12, k=3, features="all")
    assert abs(again.density - f.density) < 0.5


@pytest.mark.parametrize("holdout, match", [(1.0, "holdout"), (-0.1, "holdout"), (True, "holdout")])
def test_fit_rejects_bad_holdout(holdout, match):
    with pytest.raises(ValueError, match=match):
        calibrate.fit(_known_reference(3), holdout=holdout)


def test_near_twins_get_a_cluster_of_their_own():
    rng = np.random.default_rng(0)
    z = rng.standard_normal((40, 5)) * 3.0
    z[7] = z[3] + 1e-3  # a pair of twins
    z[20] = z[11] + 2e-3  # and a triple
    z[31] = z[11] - 2e-3
    radius = fs.nearest_distances(z, z, exclude_self=True)
    labels = calibrate._clusters(z, radius, 4, np.random.Generator(np.random.PCG64(1)))
    for group in ([3, 7], [11, 20, 31]):
        assert len(set(labels[group])) == 1
        assert np.count_nonzero(labels == labels[group[0]]) == len(group)
    assert labels.max() + 1 <= 4


def test_like_and_fit_on_series_too_short_for_some_features():
    """Twelve values leave several features undefined (NaN); they take the reference median on both
    sides instead of failing every draw."""
    ref = [sim.mar(12 + i % 5, seed=i) for i in range(24)]
    rows = fs.space_matrix(ref, None, features=fs.FEATURE_SPACE)
    assert np.isnan(rows).any()
    out = calibrate.like(sim.mar(12, seed=99), 1, reference=ref, seed=1)
    assert out[0].shape == (12,)
    recipe = calibrate.fit(ref, seed=1, max_clusters=3, sample_size=100)
    assert recipe.fidelity is not None and np.isfinite(recipe.fidelity.density)
