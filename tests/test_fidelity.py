"""Size-fair fidelity: k-NN precision/recall, density/coverage and the classifier AUC, at equal sizes."""

import os

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from velmora import _featurespace as fs
from velmora import calibrate, fidelity, sim


def _rows(seed, n, dims, shift=0.0, scale=1.0):
    return shift + scale * np.random.default_rng(seed).standard_normal((n, dims))


def _identical(seed, n, dims, k, classifier, repeats=2):
    rows = _rows(seed, n, dims)
    f = fidelity.compare(rows, rows.copy(), k=k, seed=seed, n_repeats=repeats, classifier=classifier)
    assert f.precision == 1.0 and f.recall == 1.0 and f.coverage == 1.0
    # each row sits in its own ball and in its k neighbours' balls at least
    assert f.density >= 1.0
    # equal score multisets: the copies cannot be told apart
    assert f.auc == pytest.approx(0.5, abs=1e-12)
    assert f.n == n and f.n_reference == n and f.n_synthetic == n


@settings(max_examples=25, deadline=None)
@given(seed=st.integers(0, 2 ** 32 - 1), n=st.integers(8, 60), dims=st.integers(1, 8), k=st.integers(1, 6))
def test_identical_sets(seed, n, dims, k):
    _identical(seed, n, dims, k, "knn")


@pytest.mark.skipif(os.environ.get("VELMORA_ASAN") == "1", reason="scikit-learn code only; slow to load under the sanitizer")
def test_identical_sets_forest():
    pytest.importorskip("sklearn")
    _identical(3, 16, 3, 3, "forest", repeats=1)


@settings(max_examples=25, deadline=None)
@given(seed=st.integers(0, 2 ** 32 - 1), n=st.integers(8, 60), m=st.integers(8, 90), dims=st.integers(1, 8),
       k=st.integers(1, 6))
def test_disjoint_sets(seed, n, m, dims, k):
    real = _rows(seed, n, dims)
    fake = _rows(seed + 1, m, dims, shift=1e3)
    f = fidelity.compare(real, fake, k=k, seed=seed, n_repeats=2)
    assert (f.precision, f.recall, f.density, f.coverage) == (0.0, 0.0, 0.0, 0.0)
    assert f.auc == 1.0
    assert f.n == min(n, m)


@settings(max_examples=15, deadline=None)
@given(seed=st.integers(0, 2 ** 32 - 1), dims=st.integers(2, 6), ratio=st.integers(2, 8))
def test_subsample_of_the_same_distribution(seed, dims, ratio):
    """A subsample of a large draw from the reference's own distribution: the larger side is cut to the
    smaller, and at that size the two cannot be told apart."""
    real = _rows(seed, 80, dims)
    fake = _rows(seed + 7, 80 * ratio, dims)
    f = fidelity.compare(real, fake, k=5, seed=seed, n_repeats=6)
    assert f.n == 80 and f.n_synthetic == 80 * ratio
    assert f.values.shape == (6, len(fidelity.METRICS))
    for m in ("precision", "recall", "coverage"):
        assert f.mean(m) >= 0.7, m
    assert 0.5 <= f.density <= 1.6
    assert 0.3 <= f.auc <= 0.7
    # a wider distribution: its rows leave the reference's balls, and the classifier sees it
    wide = fidelity.compare(real, _rows(seed + 7, 80 * ratio, dims, scale=3.0), k=5, seed=seed, n_repeats=6)
    assert wide.precision < f.precision and wide.density < f.density and wide.auc > f.auc


def test_equal_size_undoes_the_size_advantage():
    """Coverage at the synthetic set's full size grows with it; at equal size it does not."""
    real = _rows(1, 50, 4)
    small, large = _rows(2, 50, 4), _rows(3, 2000, 4)
    raw = [fidelity.manifold_metrics(real, s, 1)["coverage"] for s in (small, large)]
    fair = [fidelity.compare(real, s, k=1, seed=0, n_repeats=20).coverage for s in (small, large)]
    assert raw[1] - raw[0] > 0.2
    assert abs(fair[1] - fair[0]) < 0.1


@pytest.mark.parametrize("labels, scores, expected", [
    ([0, 0, 1, 1], [0.1, 0.2, 0.8, 0.9], 1.0),
    ([0, 0, 1, 1], [0.9, 0.8, 0.2, 0.1], 0.0),
    ([0, 1, 0, 1], [0.5, 0.5, 0.5, 0.5], 0.5),
    ([0, 0, 1, 1], [0.1, 0.5, 0.5, 0.9], 0.875),
])
def test_auc_with_ties(labels, scores, expected):
    assert fidelity.auc_score(np.array(labels), np.array(scores)) == expected


def _series(n, seed, length=120):
    return [sim.mar(length, seed=seed + i) for i in range(n)]


def test_series_front_door_components_and_plot(tmp_path):
    from velmora import recipes

    ref = _series(30, 0)
    same = calibrate.fidelity(ref, ref, period=12, n_repeats=2)
    assert same.coverage == 1.0 and same.auc == pytest.approx(0.5)
    assert same.features == fs.FEATURE_NAMES
    recipe = {"name": "two", "length": 120, "component": [
        {"name": "walk", "kind": "random_walk", "weight": 1.0, "params": {}},
        {"name": "mar", "kind": "mar", "weight": 1.0, "params": {}}]}
    batch = recipes.generate(recipes.load(recipe), 80, seed=3)
    f = calibrate.fidelity(ref, batch, period=12, features="all", n_repeats=3)
    assert f.n == 30 and f.n_synthetic == 80 and len(f.features) == len(fs.FEATURE_SPACE)
    assert set(f.components) == {"walk", "mar"}
    # the reference is MAR: the MAR component lies nearer its manifold than the random walks do
    assert f.components["mar"].density > f.components["walk"].density
    assert "both sets at 30 series: 30 reference, 80 synthetic" in str(f)
    pytest.importorskip("matplotlib")
    f.plot().savefig(tmp_path / "f.png")
    assert (tmp_path / "f.png").stat().st_size > 1000


def test_deterministic_from_seed():
    ref, syn = _series(20, 0), _series(50, 100)
    a = calibrate.fidelity(ref, syn, seed=4, n_repeats=3)
    b = calibrate.fidelity(ref, syn, seed=4, n_repeats=3, n_workers=1)
    c = calibrate.fidelity(ref, syn, seed=5, n_repeats=3)
    assert np.array_equal(a.values, b.values)
    assert not np.array_equal(a.values, c.values)


@pytest.mark.parametrize("kwargs, error, match", [
    ({"k": 0}, ValueError, "k must be"),
    ({"k": 12}, ValueError, "more than k = 12"),
    ({"n_repeats": 0}, ValueError, "n_repeats"),
    ({"features": ["acf1", "nope"]}, ValueError, "unknown"),
    ({"features": ["acf1", "acf1"]}, ValueError, "twice"),
    ({"features": []}, ValueError, "non-empty"),
    ({"classifier": "svm"}, ValueError, "classifier"),
    ({"k": 1.5}, TypeError, "k must be an integer"),
])
def test_bad_arguments(kwargs, error, match):
    with pytest.raises(error, match=match):
        calibrate.fidelity(_series(12, 0), _series(12, 50), **kwargs)


def test_extra_features_are_scale_free_and_declared_once():
    x = sim.mar(200, seed=1)
    a = fs.space_matrix([x, 5.0 * x + 3.0], 12, features=fs.FEATURE_SPACE)
    assert np.allclose(a[0], a[1], equal_nan=True)
    assert fs.FEATURE_SPACE[:12] == fs.FEATURE_NAMES and len(set(fs.FEATURE_SPACE)) == len(fs.FEATURE_SPACE)
    # rows in the order asked, equal to the twelve where they overlap
    picked = fs.space_matrix([x], 12, features=("hurst", "acf1"))
    assert picked[0, 1] == fs.feature_matrix([x], 12)[0, 3]
    # white noise: Hurst near 0.5, second differences' lag-1 autocorrelation near -2/3
    noise = np.random.default_rng(0).standard_normal(4000)
    row = dict(zip(fs.EXTRA_FEATURES, fs.extra_feature_matrix([noise], None)[0]))
    assert abs(row["hurst"] - 0.5) < 0.1 and abs(row["diff2_acf1"] + 2 / 3) < 0.05
    assert abs(row["crossing_rate"] - 0.5) < 0.05 and row["arch_r2"] < 0.01
    walk = np.cumsum(noise)
    wrow = dict(zip(fs.EXTRA_FEATURES, fs.extra_feature_matrix([walk], None)[0]))
    assert wrow["hurst"] > 0.85 and wrow["kpss_log"] > row["kpss_log"] + 2


def test_coverage_states_both_sizes():
    rep = calibrate.coverage(_series(10, 0), _series(40, 100))
    assert rep.n_reference == 10 and rep.n_synthetic == 40
    assert str(rep).startswith("40 synthetic series cover") and str(rep).endswith("of 10 reference series")
