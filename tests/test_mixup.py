"""Mixup: convex mixtures of mean-scaled series with Dirichlet weights."""

import json
import re

import numpy as np
import pytest

from velmora import _recipe_draw as rd
from velmora import mixup, recipes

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


# ------------------------------------------------------------- mixup components of a recipe

MIX_RECIPE = {"name": "mix", "length": 40, "component": [
    {"name": "a", "kind": "seasonal"},
    {"name": "b", "kind": "random_walk", "freq": "W"},
    {"name": "m", "kind": "mixup", "weight": 3.0, "length": {"prior": "int_range", "low": 20, "high": 60},
     "params": {"k": {"prior": "int_range", "low": 1, "high": 4},
                "alpha": {"prior": "log_uniform", "low": 0.01, "high": 3.0}}},
]}


def _with_mixup(**params):
    return {"name": "r", "component": [{"name": "a", "kind": "seasonal"}, {"name": "b", "kind": "random_walk"},
                                       {"name": "m", "kind": "mixup", "params": params}]}


@pytest.mark.parametrize(("params", "message"), [
    ({"sources": ["a", "zz"]}, "component 'm' (mixup), sources: no component 'zz'"),
    ({"sources": ["m"]}, "component 'm' (mixup), sources: a mixup cannot mix itself"),
    ({"sources": "a"}, "component 'm' (mixup), sources: a non-empty list"),
    ({"sources": []}, "component 'm' (mixup), sources: a non-empty list"),
    ({"k": 0}, "component 'm' (mixup), parameter 'k': whole numbers in [1, 16]"),
    ({"k": 2.5}, "component 'm' (mixup), parameter 'k': whole numbers"),
    ({"k": {"prior": "int_range", "low": 1, "high": 17}}, "parameter 'k': whole numbers in [1, 16]"),
    ({"alpha": 0.0}, "component 'm' (mixup), parameter 'alpha': the Dirichlet concentration"),
    ({"alpha": {"prior": "normal", "mean": 1, "std": 1}}, "parameter 'alpha': the Dirichlet concentration"),
    ({"beta": 1}, "component 'm' (mixup), parameter 'beta': unknown parameter"),
])
def test_a_mixup_component_with_bad_settings_is_an_error_at_load(params, message):
    with pytest.raises(recipes.RecipeError, match=re.escape(message)):
        recipes.load(_with_mixup(**params))


def test_a_mixup_of_a_mixup_or_of_missing_values_is_an_error_at_load():
    rec = _with_mixup()
    rec["component"].append({"name": "m2", "kind": "mixup", "params": {"sources": ["a", "m"]}})
    with pytest.raises(recipes.RecipeError, match=re.escape("component 'm2' (mixup), sources: 'm' is a mixup")):
        recipes.load(rec)
    rec = _with_mixup()
    rec["component"][0]["injections"] = {"missing_data": {"missing_rate": 0.1}}
    with pytest.raises(recipes.RecipeError, match="'a' injects missing values"):
        recipes.load(rec)
    rec = _with_mixup()
    rec["component"][2]["injections"] = {"anomalies": {}}
    with pytest.raises(recipes.RecipeError, match="a mixup takes no injections"):
        recipes.load(rec)


def test_mixup_series_are_reproducible_per_id_across_chunks_shards_and_workers():
    whole = recipes.generate(MIX_RECIPE, 30, seed=5)
    mixed = [i for i in range(30) if whole.kind_of(i) == "mixup"]
    assert len(mixed) >= 10 and whole.params["mixup.weights"].item(mixed[0]) is not None
    for start, n, workers in ((0, 30, 2), (7, 11, 1), (14, 1, 0), (3, 4, 0)):  # 14 and 3 … 6: mixups only
        part = recipes.generate(MIX_RECIPE, n, seed=5, start=start, n_workers=workers)
        for j in range(n):
            assert np.array_equal(part[j], whole[start + j])
            assert part.freq_of(j) == whole.freq_of(start + j)
        for col in ("mixup.weights", "mixup.sources"):
            assert [str(x) for x in part.params[col]] == [str(whole.params[col][start + j]) for j in range(n)]
    chunked = np.concatenate([b.values for b in recipes.chunks(recipes.load(MIX_RECIPE), 0, 30, seed=5,
                                                               chunk_series=4)])
    assert np.array_equal(chunked, whole.values)
    # a different seed mixes different series
    assert not np.array_equal(recipes.generate(MIX_RECIPE, 30, seed=6).values[:40], whole.values[:40])


def test_mixup_series_record_weights_summing_to_one_and_their_sources():
    b = recipes.generate(MIX_RECIPE, 60, seed=2)
    w, src = b.params["mixup.weights"], b.params["mixup.sources"]
    counts = set()
    for i in range(60):
        if b.kind_of(i) != "mixup":
            assert w.item(i) is None and src[i] == ""
            continue
        names = json.loads(src[i])
        assert len(names) == w.item(i).size and set(names) <= {"a", "b"}
        assert (w.item(i) >= 0).all() and w.item(i).sum() == pytest.approx(1.0, abs=1e-12)
        assert 20 <= b.lengths[i] <= 60  # the mixup's own length prior
        assert b.freq_of(i) == "D"  # the first source's frequency
        counts.add(len(names))
    assert counts == {1, 2, 3, 4}
    table = b.to_arrow()
    assert table.column("param.mixup.sources").null_count == int((b.component != 2).sum())


def test_a_mixup_of_one_source_with_k_1_is_that_source_mean_scaled():
    rec = {"name": "one", "length": 50, "component": [
        {"name": "a", "kind": "seasonal", "injections": {"anomalies": {"anomaly_fraction": 0.05, "anomaly_types": ["spike"], "spike_magnitude": 4.0}}},
        {"name": "m", "kind": "mixup", "freq": "h", "params": {"sources": ["a"], "k": 1, "alpha": 0.5}}]}
    alone = {"name": "alone", "length": 50, "component": [rec["component"][0]]}
    b = recipes.generate(rec, 12, seed=9)
    seen = 0
    for i in range(12):
        if b.kind_of(i) != "mixup":
            continue
        # the source: series id drawn from the mixup's own key, generated as component 'a' would make it
        key = rd.keys(9, "mixup:m", np.array([i], dtype=np.uint64))
        sid = int(rd.bits(key, 1)[0] >> np.uint64(1))
        source = recipes.generate(alone, 1, seed=9, start=sid)[0]
        assert np.array_equal(b[i], source / np.mean(np.abs(source)))
        assert b.params["mixup.weights"].item(i).tolist() == [1.0] and b.freq_of(i) == "h"
        assert b.positions("anomaly", i).size == 0  # the source's flags are not the mixture's
        seen += 1
    assert seen >= 3
