"""Mixup: convex mixtures of mean-scaled series with Dirichlet weights."""

import numpy as np
import pytest

from velmora import mixup

POOL = [np.arange(1.0, 41.0), np.full(30, 4.0), 2.0 + np.sin(np.arange(50) / 3.0), -np.ones(25), np.zeros(35)]


def test_each_mixture_is_the_weighted_sum_of_its_mean_scaled_sources():
    same = [p[:25] for p in POOL]  # equal lengths: every window starts at 0
    scale = np.array([np.abs(p).mean() or 1.0 for p in same])
    out = mixup.mixup(same, 200, k=3, alpha=0.7, seed=4)
    assert out.weights.shape == (200, 3)
    np.testing.assert_allclose(out.weights.sum(axis=1), 1.0, rtol=1e-12)
    assert ((out.weights > 0) == (out.sources >= 0)).all()
    for i in range(200):
        used = out.sources[i] >= 0
        assert len(set(out.sources[i][used])) == used.sum()  # distinct sources
        want = sum(w * same[s] / scale[s] for w, s in zip(out.weights[i][used], out.sources[i][used]))
        np.testing.assert_allclose(out[i], want, rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("pool", [POOL, [*POOL, np.ones(200), np.arange(1.0, 3.0)]], ids=["pool", "a short source"])
def test_a_mixture_is_as_long_as_its_shortest_source_and_uses_contiguous_windows(pool):
    out = mixup.mixup(pool, 100, k=3, seed=3)
    for i in range(100):
        used = out.sources[i] >= 0
        assert len(out[i]) == min(len(pool[s]) for s in out.sources[i][used])
        if used.sum() == 1:
            src = pool[out.sources[i][0]]
            s = src / (np.abs(src).mean() or 1.0)
            n = len(out[i])
            assert any(np.allclose(s[j:j + n], out[i], rtol=1e-12) for j in range(len(s) - n + 1))


def test_the_counts_and_weights_follow_their_laws():
    out = mixup.mixup(POOL, 4000, k=3, alpha=1.0, seed=1)
    counts = (out.sources >= 0).sum(axis=1)
    assert set(np.unique(counts)) == {1, 2, 3}
    assert np.abs(np.bincount(counts)[1:] / 4000 - 1 / 3).max() < 0.04
    # Dirichlet(1, 1): the first weight of a two-source mixture is uniform on (0, 1)
    two = out.weights[counts == 2, 0]
    assert abs(two.mean() - 0.5) < 0.03 and abs(two.var() - 1 / 12) < 0.01
    # every source is picked about equally often
    picks = np.bincount(out.sources[out.sources >= 0], minlength=len(POOL))
    assert picks.min() > 0.8 * picks.mean()


def test_mixtures_are_reproducible_per_id_whatever_the_batching():
    whole = mixup.mixup(POOL, 30, seed=7)
    tail = mixup.mixup(POOL, 10, seed=7, start=20)
    assert whole.values[whole.offsets[20]:].tobytes() == tail.values.tobytes()
    assert mixup.mixup(POOL, 30, seed=8).values.tobytes() != whole.values.tobytes()


@pytest.mark.parametrize(("args", "kw", "message"), [
    (([],), {}, "at least one series"),
    (([np.ones(3), np.empty(0)],), {}, "at least one value"),
    (([np.array([1.0, np.nan])],), {}, "finite"),
    ((POOL,), {"k": 0}, "k must be"),
    ((POOL,), {"alpha": 0.0}, "alpha must be"),
])
def test_invalid_input_is_a_clear_error(args, kw, message):
    with pytest.raises(ValueError, match=message):
        mixup.mixup(*args, 5, **kw)


RECIPE = {"name": "pool", "length": 60, "component": [
    {"name": "season", "kind": "seasonal"},
    {"name": "walk", "kind": "random_walk", "params": {"start_value": {"prior": "uniform", "low": 5, "high": 20}}},
]}


def test_mixtures_of_a_recipe_mix_its_series_and_are_reproducible_per_id():
    from velmora import recipes

    whole = mixup.mixup_recipe(RECIPE, 12, k=3, seed=5)
    tail = mixup.mixup_recipe(RECIPE, 4, k=3, seed=5, start=8)
    assert whole.values[whole.offsets[8]:].tobytes() == tail.values.tobytes()
    np.testing.assert_allclose(whole.weights.sum(axis=1), 1.0, rtol=1e-12)
    used = whole.sources >= 0
    assert (whole.sources[used] // 3 == np.nonzero(used)[0]).all()  # mixture i draws on series 3i … 3i + 2
    # a one-source mixture is its recipe series, mean-scaled
    i = int(np.flatnonzero(used.sum(axis=1) == 1)[0])
    src = recipes.generate(RECIPE, 1, seed=int(mixup.rd.keys(5, "mixup:sources", np.zeros(1, np.uint64))[0]),
                           start=int(whole.sources[i, 0])).series(0)
    np.testing.assert_allclose(whole[i], src / np.abs(src).mean(), rtol=1e-12)
