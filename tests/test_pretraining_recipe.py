"""The shipped pretraining recipe: loads, and each frequency group makes usable training windows."""

import os

import numpy as np
import pytest

from velmora import recipes

PATH = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "recipes", "pretraining.toml")
# group -> (seasonal period, forecast horizon h); a training window needs 3h points (2h in, h out)
GROUPS = {"monthly": (12, 18), "quarterly": (4, 8), "daily": (7, 14), "yearly": (1, 6)}


@pytest.fixture(scope="module")
def recipe():
    return recipes.load(PATH)


def _group(name):
    return name.split("_", 1)[0]


def test_every_component_belongs_to_one_group(recipe):
    # benchmarks/downstream.py picks a group's components by this prefix
    assert {_group(c.name) for c in recipe.components} == set(GROUPS)
    assert recipes.loads(recipe.to_toml()) == recipe


@pytest.mark.parametrize("group", GROUPS)
def test_group_generates_finite_windows(recipe, group):
    period, h = GROUPS[group]
    data = recipe.to_dict()
    data["component"] = [c for c in data["component"] if _group(c["name"]) == group]
    sub = recipes.load(data)
    b = recipes.generate(sub, 60, seed=3)
    assert len(set(b.component.tolist())) == len(sub.components)
    assert b.lengths.min() >= 3 * h + period
    assert np.isfinite(b.values).all()
    # no component degenerates into flat series, which would teach nothing
    spread = np.array([np.ptp(b.series(i)) for i in range(len(b))])
    assert (spread > 0).all()


def test_seasonal_profiles_match_their_period(recipe):
    for c in recipe.components:
        if c.kind != "ets" or "seasonal_init" not in c.params:
            continue
        period = c.params["seasonal_period"].settings["value"]
        profiles = c.params["seasonal_init"].settings["values"]
        assert all(len(p) == period for p in profiles), c.name
        if c.params["seasonal"].settings["value"] == "multiplicative":
            # factors around 1: the level is not rescaled, only shaped
            assert all(abs(np.mean(p) - 1.0) < 0.01 and min(p) > 0 for p in profiles), c.name
