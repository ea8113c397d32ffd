"""The shipped pretraining recipe: loads, and each frequency group makes usable training windows."""

import os

import numpy as np
import pytest

from velmora import _timeaxis, recipes

PATH = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "recipes", "pretraining.toml")
# group -> (seasonal period, forecast horizon h); a training window needs 3h points (2h in, h out)
GROUPS = {"monthly": (12, 18), "quarterly": (4, 8), "daily": (7, 14), "yearly": (1, 6)}
# benchmarks/downstream.py picks a group's series by their frequency; daily markets trade on business days
FREQS = {"monthly": {"MS"}, "quarterly": {"QS"}, "daily": {"D", "B"}, "yearly": {"YS"}}


@pytest.fixture(scope="module")
def recipe():
    return recipes.load(PATH)


def _group(name):
    return name.split("_", 1)[0]


def _in_group(freq, group):
    # "QS" is kept as "QS-JAN"
    return any(_timeaxis.same_freq(freq, f) for f in FREQS[group])


def test_every_component_has_its_groups_frequency(recipe):
    # the name prefix documents the group; the frequency is what selects the series
    assert {_group(c.name) for c in recipe.components} == set(GROUPS)
    for c in recipe.components:
        assert c.freq is not None, c.name
        assert _in_group(recipe.freq_of(c), _group(c.name)), c.name
    assert recipes.loads(recipe.to_toml()) == recipe


@pytest.mark.parametrize("group", GROUPS)
def test_group_generates_finite_windows(recipe, group):
    period, h = GROUPS[group]
    data = recipe.to_dict()
    data["component"] = [c for c in data["component"] if _group(c["name"]) == group]
    sub = recipes.load(data)
    b = recipes.generate(sub, 60, seed=3)
    assert len(set(b.component.tolist())) == len(sub.components)
    assert all(_in_group(f, group) for f in b.by_freq())
    assert b.lengths.min() >= 3 * h + period
    assert np.isfinite(b.values).all()
    # no component degenerates into flat series, which would teach nothing
    spread = np.array([np.ptp(b.series(i)) for i in range(len(b))])
    assert (spread > 0).all()
    # named seasonalities resolve to the group's period where a series records one
    recorded = {b.period_of(i) for i in range(len(b)) if b.kind_of(i) in ("ets", "sarima")} - {None}
    assert recorded <= {period}


def test_seasonal_profiles_match_their_period(recipe):
    for c in recipe.components:
        if c.kind != "ets" or "seasonal_init" not in c.params:
            continue
        period = _timeaxis.resolve_period(c.params["seasonal_period"].settings["value"], recipe.freq_of(c), c.name)
        profiles = c.params["seasonal_init"].settings["values"]
        assert all(len(p) == period for p in profiles), c.name
        if c.params["seasonal"].settings["value"] == "multiplicative":
            # factors around 1: the level is not rescaled, only shaped
            assert all(abs(np.mean(p) - 1.0) < 0.01 and min(p) > 0 for p in profiles), c.name
