"""Structural series: trends, seasonal profiles, calendar effects and noise laws."""

import datetime

import numpy as np
import pytest

from velmora import _columnar, catalog, sim

KIND = catalog.KINDS["structural"]
QUIET = {"noise_scale": 0.0, "periods": [], "harmonics": [], "amplitudes": []}


def _batch(n_series, length, n_workers=1, **params):
    flat = catalog.flatten(KIND, {**catalog.kind_example_params(KIND), **params})
    out = _columnar.generate_batch(KIND.code, flat.scalars, flat.arrays, np.full(n_series, length, dtype=np.int32),
                                   np.arange(n_series, dtype=np.uint64), np.zeros(3 * n_series, dtype=np.uint64),
                                   {}, n_workers)
    return out["values"].reshape(n_series, length)


def test_series_are_reproducible_and_the_front_door_equals_the_batch():
    kw = {"periods": [24, 168], "harmonics": [3, 2], "amplitudes": [1.0, 0.4]}
    one = sim.structural(400, seed=3, step="hour", noise_type="weibull", **kw)
    assert one.tobytes() == sim.structural(400, seed=3, step="hour", noise_type="weibull", **kw).tobytes()
    batch = _batch(5, 400, n_workers=3, step=0, noise_type=2, **kw)
    assert batch[3].tobytes() == one.tobytes()


@pytest.mark.parametrize(("trend", "want"), [
    ("none", lambda t: np.full(t.size, 10.0)),
    ("damped", lambda t: 10.0 + 0.05 * 0.9 * (1 - 0.9 ** t) / (1 - 0.9)),
    ("logistic", lambda t: 10.0 + 20.0 / (1 + np.exp(-0.05 * (t - 0.5 * t.size)))),
])
def test_trends_without_noise_or_season_follow_their_formula(trend, want):
    x = sim.structural(200, trend=trend, damping=0.9, **QUIET)
    np.testing.assert_allclose(x, want(np.arange(200.0)), rtol=1e-12)


def test_the_piecewise_trend_bends_at_its_drawn_changepoints():
    x = sim.structural(300, trend="piecewise", changepoints=3, slope_change_std=0.2, seed=5, **QUIET)
    bends = np.flatnonzero(np.abs(np.diff(x, 2)) > 1e-9)
    # a changepoint between grid points shows in two neighbouring second differences
    assert 1 <= np.count_nonzero(np.diff(bends, prepend=-2) > 1) <= 3
    assert np.allclose(np.diff(x[: bends[0] + 1]), 0.05)


def test_a_seasonal_profile_has_its_amplitude_and_harmonics():
    x = sim.structural(24 * 50, trend="none", level=0.0, periods=[24], harmonics=[3], amplitudes=[2.0],
                       noise_scale=0.0, seed=9)
    assert x.std() == pytest.approx(2.0, rel=1e-9)
    spectrum = np.abs(np.fft.rfft(x))
    assert set(np.flatnonzero(spectrum > 1e-6 * spectrum.max())) <= {50, 100, 150}  # harmonics 1-3 of period 24


def test_a_multiplicative_season_grows_with_the_level():
    x = sim.structural(480, trend="logistic", level=1.0, capacity=50.0, slope=0.02, periods=[12], harmonics=[2],
                       amplitudes=[0.2], seasonal_mode="multiplicative", noise_scale=0.0, seed=2)
    early, late = x[:48].reshape(4, 12), x[-48:].reshape(4, 12)
    assert np.ptp(late, axis=1).mean() > 10 * np.ptp(early, axis=1).mean()


def test_calendar_effects_follow_the_dates():
    profile = [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0]  # Monday first
    x = sim.structural(800, trend="none", level=100.0, step="day", start_year=2023, start_month=3,
                       weekly_profile=profile, holiday_days=[1, 359], holiday_effect=50.0, **QUIET)
    days = [datetime.date(2023, 3, 1) + datetime.timedelta(days=i) for i in range(800)]
    want = [100.0 + d.weekday() + (50.0 if d.timetuple().tm_yday in (1, 359) else 0.0) for d in days]
    np.testing.assert_array_equal(x, want)
    hourly = sim.structural(72, trend="none", level=0.0, step="hour", start_year=2024, start_month=1,
                            weekly_profile=profile, **QUIET)
    np.testing.assert_array_equal(hourly, np.repeat([0.0, 1.0, 2.0], 24))  # 2024-01-01 was a Monday
    months = sim.structural(14, trend="none", level=1.0, step="month", start_year=2023, start_month=12,
                            month_length=True, **QUIET)
    assert months[2] * 30.4375 == pytest.approx(29.0)  # February 2024 is a leap month
    assert months[0] * 30.4375 == pytest.approx(31.0)


@pytest.mark.parametrize("noise", ["lognormal", "weibull"])
def test_multiplicative_noise_has_mean_one_and_scales_with_the_level(noise):
    x = _batch(200, 100, trend=0, level=10.0, noise_type={"lognormal": 1, "weibull": 2}[noise], noise_scale=0.3,
               weibull_shape=3.0, periods=[], harmonics=[], amplitudes=[])
    assert x.mean() == pytest.approx(10.0, rel=0.02)
    assert (x > 0).all()


@pytest.mark.parametrize(("kw", "message"), [
    ({"periods": [12, 24], "harmonics": [2], "amplitudes": [1.0]}, "same size"),
    ({"periods": [1.0]}, "periods"),
    ({"harmonics": [0]}, "harmonics"),
    ({"weekly_profile": [1.0, 2.0]}, "weekly_profile must hold 7"),
    ({"holiday_days": [0]}, "holiday_days"),
    ({"damping": 0.0}, "damping"),
    ({"start_month": 13}, "start_month"),
    ({"trend": "cubic"}, "trend"),
])
def test_invalid_settings_are_clear_errors(kw, message):
    with pytest.raises(ValueError, match=message):
        sim.structural(50, **kw)
