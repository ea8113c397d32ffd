"""Domain simulators: energy load, IoT sensor, clickstream, daily active users,
vital signs and intermittent demand."""

import math
import re

import numpy as np
import pytest

import velmora
from velmora._lib import batch, domain

NO_HOLIDAYS = np.array([], dtype=np.int32)


def energy(length=96, base_load=100.0, load_type=0, daily_pattern=False, daily_amplitude=20.0,
           weekly_pattern=False, weekly_amplitude=15.0, yearly_pattern=False,
           yearly_amplitude=10.0, temperature_sensitive=False, temperature_sensitivity=0.0,
           base_temperature=18.0, morning_peak_hour=8, evening_peak_hour=19,
           peak_amplitude=30.0, holiday_effect=0.5, holiday_days=NO_HOLIDAYS,
           extreme_weather_prob=0.0, extreme_weather_impact=1.5, noise_std=0.0, step_hours=1.0,
           seed=1):
    return domain.energy_load(
        length, base_load, load_type, daily_pattern, daily_amplitude, weekly_pattern,
        weekly_amplitude, yearly_pattern, yearly_amplitude, temperature_sensitive,
        temperature_sensitivity, base_temperature, morning_peak_hour, evening_peak_hour,
        peak_amplitude, holiday_effect, holiday_days, extreme_weather_prob,
        extreme_weather_impact, noise_std, step_hours, seed)


def iot(length=200, base_value=20.0, trend=0.01, amplitude=3.0, period=24.0,
        measurement_noise=0.2, drift_rate=0.001, drift_noise=0.05, battery_degradation=False,
        battery_life=100.0, battery_degradation_rate=0.01, calibration_offset=0.5,
        failure_mode=0, failure_probability=0.0, failure_duration=3, stuck_value=None,
        spatial_correlation=0.0, seed=2):
    return domain.iot_sensor(
        length, base_value, trend, amplitude, period, measurement_noise, drift_rate, drift_noise,
        battery_degradation, battery_life, battery_degradation_rate, calibration_offset,
        failure_mode, failure_probability, failure_duration, stuck_value, spatial_correlation,
        seed)


def clicks(length=168, base_sessions=50.0, conversion_mult=1.0, bounce_mult=1.0,
           depth_mult=1.0, seasonality_amp=0.5, conversion_rate=0.05, bounce_rate=0.4,
           avg_session_depth=3.0, include_seasonality=True, include_bots=False,
           bot_fraction=0.1, output_type=0, seed=3):
    return domain.clickstream(
        length, base_sessions, conversion_mult, bounce_mult, depth_mult, seasonality_amp,
        conversion_rate, bounce_rate, avg_session_depth, include_seasonality, include_bots,
        bot_fraction, output_type, seed)


def dau(length=120, base_users=1000.0, growth_rate=0.01, weekend_factor=0.7,
        weekly_pattern=True, event_probability=0.0, event_impact_min=1.5,
        event_impact_max=2.0, event_decay_rate=0.3, noise_std=0.0, step_hours=24.0, seed=4):
    return domain.daily_active_users(
        length, base_users, growth_rate, weekend_factor, weekly_pattern, event_probability,
        event_impact_min, event_impact_max, event_decay_rate, noise_std, step_hours, seed)


def vitals(length=300, baseline_mean=70.0, baseline_std=5.0, min_val=-1e9, max_val=1e9,
           include_circadian=False, circadian_magnitude=5.0, include_hrv=False,
           include_events=False, event_probability=0.02, vital_sign_type=0, seed=5):
    return domain.vital_signs(
        length, baseline_mean, baseline_std, min_val, max_val, include_circadian,
        circadian_magnitude, include_hrv, include_events, event_probability, vital_sign_type,
        seed)


def demand(length=300, demand_probability=0.3, demand_distribution=0, demand_mean=5.0,
           demand_std=2.0, intermittent_pattern=0, cluster_size=3, seasonal_period=12,
           seasonal_peak_prob=0.8, min_demand=0.0, seed=6):
    return domain.intermittent_demand(
        length, demand_probability, demand_distribution, demand_mean, demand_std,
        intermittent_pattern, cluster_size, seasonal_period, seasonal_peak_prob, min_demand,
        seed)


def exact(message):
    return "^" + re.escape(message) + "$"


class TestEnergyLoad:
    def test_all_patterns_off_is_clamped_base_load(self):
        assert (energy(base_load=42.5) == 42.5).all()
        assert (energy(base_load=-3.0) == 0.0).all()

    @pytest.mark.parametrize("load_type", [0, 1, 2, 9])
    def test_noiseless_profile(self, load_type):
        # Noise 0 and no weather events leave the deterministic load alone.
        n, step = 24 * 400, 1.0
        out = energy(n, load_type=load_type, daily_pattern=True, weekly_pattern=True,
                     yearly_pattern=True, holiday_days=np.array([3, 200], dtype=np.int32))
        c = np.arange(n)
        h, d = c % 24, c // 24
        w, y = d % 7, d % 365
        if load_type == 0:
            prof = 30.0 * np.exp(-((h - 8) ** 2) * 0.125) + 30.0 * np.exp(-((h - 19) ** 2) * 0.125)
        elif load_type == 1:
            prof = 20.0 * np.exp(-((h - 14) ** 2) / 50)
        elif load_type == 2:
            prof = -20.0 * np.exp(-((h - 3) ** 2) / 20)
        else:
            prof = 0.0
        b = prof + 100.0
        if load_type in (0, 1):
            b = np.where((w == 5) | (w == 6), b - 15.0, b)
        else:
            b = b + 15.0 * np.sin(w * 2 * math.pi / 7)
        b = b + (np.cos(y * 2 * math.pi / 365) + 1) * 10.0
        b = np.where((y == 3) | (y == 200), b * 0.5, b)
        np.testing.assert_allclose(out, np.maximum(b, 0.0), rtol=1e-13)

    def test_step_hours_24_and_half(self):
        daily = energy(10, load_type=1, daily_pattern=True, weekly_pattern=True, step_hours=24.0)
        at_midnight = 100.0 + 20.0 * math.exp(-196 / 50)
        assert daily.tolist() == [at_midnight if i % 7 < 5 else at_midnight - 15.0
                                  for i in range(10)]
        half = energy(48, load_type=1, daily_pattern=True, step_hours=0.5)
        np.testing.assert_array_equal(half[0::2], half[1::2])
        np.testing.assert_array_equal(half[0::2], energy(24, load_type=1, daily_pattern=True))

    def test_coinciding_peaks_double(self):
        out = energy(24, daily_pattern=True, morning_peak_hour=12, evening_peak_hour=12)
        assert out[12] == 100.0 + 2 * 30.0

    def test_full_holiday_effect_zeroes_before_noise(self):
        out = energy(400, step_hours=24.0, holiday_effect=1.0,
                     holiday_days=np.array([2, 2, 364], dtype=np.int32))
        assert set(np.flatnonzero(out == 0.0)) == {2, 364, 367}
        assert (np.delete(out, [2, 364, 367]) == 100.0).all()

    def test_year_wraps_every_365_days(self):
        out = energy(400, yearly_pattern=True, step_hours=24.0)
        assert out[365] == out[0] and out[366] == out[1]

    def test_extreme_weather_multiplies(self):
        out = energy(50, extreme_weather_prob=1.0, extreme_weather_impact=1.5)
        assert (out == 150.0).all()

    def test_temperature_raises_load_both_ways(self):
        out = energy(500, temperature_sensitive=True, temperature_sensitivity=2.0)
        assert (out >= 100.0).all() and out.max() > 110.0
        # Sensitivity 0 still draws the temperatures, which moves the noise.
        quiet = energy(50, temperature_sensitive=True, noise_std=1.0, base_load=1e3)
        plain = energy(50, temperature_sensitive=False, noise_std=1.0, base_load=1e3)
        assert not np.array_equal(quiet, plain)

    @pytest.mark.parametrize("length, step, message", [
        (0, 0.0, "length must be > 0"),
        (5, 0.0, "step_hours must be > 0"),
        (5, -1.0, "step_hours must be > 0"),
    ])
    def test_validation(self, length, step, message):
        with pytest.raises(ValueError, match=exact(message)):
            energy(length, step_hours=step)

    @pytest.mark.parametrize("kw, name", [(dict(holiday_days=np.array([1, 2])), "holiday_days"),
                                          (dict(daily_pattern=1), "daily_pattern")])
    def test_argument_kinds(self, kw, name):
        with pytest.raises(TypeError) as exc:
            energy(**kw)
        assert exc.value.__notes__ == [f"while processing '{name}'"]

    def test_non_finite_noise_aborts(self):
        with pytest.raises(velmora.InternalAbort, match="invalid normal params"):
            energy(noise_std=math.inf)


class TestIotSensor:
    def test_dropout_with_certain_failure_is_all_nan(self):
        assert np.isnan(iot(failure_mode=1, failure_probability=1.0)).all()

    def test_stuck_reading_repeats_for_duration(self):
        out = iot(12, failure_mode=3, failure_probability=1.0, failure_duration=3)
        blocks = out.reshape(4, 3)
        assert (blocks == blocks[:, :1]).all()
        assert len(set(blocks[:, 0])) == 4
        given = iot(12, failure_mode=3, failure_probability=1.0, stuck_value=-7.0)
        assert (given == -7.0).all()

    def test_intermittent_gaps(self):
        out = iot(12, failure_mode=2, failure_probability=1.0, failure_duration=4)
        assert np.isnan(out).all()
        # Duration 0 or 1: one-reading failures, then a fresh check.
        for duration in (0, 1):
            a = iot(40, failure_mode=2, failure_probability=0.5, failure_duration=duration)
            b = iot(40, failure_mode=2, failure_probability=0.5, failure_duration=1)
            np.testing.assert_array_equal(a, b)

    def test_failure_modes_draw_one_uniform_per_healthy_step(self):
        ref = iot(failure_mode=1, failure_probability=0.0)
        for mode in (2, 3):
            np.testing.assert_array_equal(iot(failure_mode=mode, failure_probability=0.0), ref)
        assert not np.array_equal(iot(failure_mode=0), ref)

    def test_battery_from_start(self):
        out = iot(30, battery_degradation=True, battery_life=0.0, battery_degradation_rate=1.0)
        assert (out[10:] == 0.0).all() and (out[:10] != 0.0).all()

    def test_spatial_correlation_has_no_effect(self):
        np.testing.assert_array_equal(iot(spatial_correlation=0.0), iot(spatial_correlation=0.9))

    def test_noiseless_clean_signal(self):
        out = iot(48, measurement_noise=0.0, drift_rate=0.0, drift_noise=0.0)
        t = np.arange(48.0)
        np.testing.assert_allclose(out, 0.01 * t + 20.0 + np.sin(t * 2 * math.pi / 24) * 3 + 0.5,
                                   rtol=1e-14)

    def test_argument_errors(self):
        with pytest.raises(ValueError, match=exact("length must be > 0")):
            iot(0)
        with pytest.raises(TypeError) as exc:
            iot(stuck_value="x")
        assert exc.value.__notes__ == ["while processing 'stuck_value'"]

    @pytest.mark.parametrize("kw, length", [
        (dict(measurement_noise=math.nan), 1),
        (dict(drift_noise=math.inf), 2),
        (dict(battery_degradation=True, battery_life=1.0, battery_degradation_rate=math.inf), 2),
    ])
    def test_non_finite_scales_abort(self, kw, length):
        with pytest.raises(velmora.InternalAbort, match="invalid normal params"):
            iot(length, **kw)
        if length == 2:
            iot(1, **kw)  # checked only once the second reading needs it


class TestClickstream:
    def test_all_sessions_bounce(self):
        kw = dict(bounce_rate=0.5, bounce_mult=2.0, avg_session_depth=0.5)  # depth < 1 unused
        sessions = clicks(**kw)
        assert (clicks(output_type=2, **kw) == 0).all()
        np.testing.assert_array_equal(clicks(output_type=1, **kw), sessions)
        rate = clicks(output_type=3, **kw)
        assert set(rate[sessions > 0]) == {1.0} and (rate[sessions == 0] == 0).all()

    def test_bounce_rate_without_sessions_is_zero(self):
        sessions = clicks(base_sessions=1e-6, include_seasonality=False)
        rate = clicks(base_sessions=1e-6, include_seasonality=False, output_type=3)
        assert (sessions == 0).any() and not np.isnan(rate).any()
        assert (rate[sessions == 0] == 0).all()

    def test_output_views_share_draws(self):
        kw = dict(include_bots=True, length=150)
        sessions = clicks(**kw)
        views = clicks(output_type=1, **kw)
        conv = clicks(output_type=2, **kw)
        rate = clicks(output_type=3, **kw)
        np.testing.assert_array_equal(clicks(output_type=7, **kw), sessions)
        assert (sessions == np.round(sessions)).all()
        assert (views >= sessions).all()
        assert (conv <= sessions).all() and ((rate >= 0) & (rate <= 1)).all()

    def test_depth_at_most_one_aborts(self):
        with pytest.raises(velmora.InternalAbort,
                           match=re.escape("invalid negative binomial params: r > 0 and p in (0, 1)")):
            clicks(avg_session_depth=1.0)

    def test_session_floor(self):
        # base 0 gives Poisson(0.1) sessions: mostly zero, never negative.
        out = clicks(2000, base_sessions=0.0, include_seasonality=False)
        assert 0.05 < out.mean() < 0.15

    def test_length_must_be_positive(self):
        with pytest.raises(ValueError, match=exact("length must be > 0")):
            clicks(0)


class TestDailyActiveUsers:
    def test_noiseless_trend_with_weekend_dips(self):
        values, events = dau(21)
        d = np.arange(21)
        trend = np.array([(1.01 ** int(k)) * 1000.0 for k in d])
        trend = np.where(d % 7 >= 5, 0.7 * trend, trend)
        np.testing.assert_allclose(values, trend, rtol=1e-14)
        assert events.dtype == np.int32 and events.shape == (21,) and not events.any()

    def test_hourly_steps_are_stepwise_per_day(self):
        values, _ = dau(72, step_hours=1.0, weekly_pattern=False)
        assert len(set(values[:24])) == 1 and values[24] > values[23]

    def test_full_decay_keeps_boost_on_event_element(self):
        values, events = dau(200, growth_rate=0.0, weekly_pattern=False,
                             event_probability=0.4, event_decay_rate=1.0)
        assert events.any() and not events.all()
        assert (values[events == 0] == 1000.0).all()
        assert ((values[events == 1] >= 1500.0) & (values[events == 1] < 2000.0)).all()

    def test_boost_decays_geometrically(self):
        values, events = dau(60, growth_rate=0.0, weekly_pattern=False, event_probability=0.05,
                             event_impact_min=2.0, event_impact_max=2.0 + 1e-12,
                             event_decay_rate=0.5, seed=11)
        assert np.flatnonzero(events).tolist() == [13, 28]  # fixture
        assert (values[:13] == 1000.0).all()
        np.testing.assert_allclose(values[13:17], [2000.0, 1500.0, 1250.0, 1125.0])

    def test_noise_scales_with_level(self):
        values, _ = dau(2000, growth_rate=0.0, weekly_pattern=False, noise_std=0.1)
        assert values.std() == pytest.approx(100.0, rel=0.1)

    @pytest.mark.parametrize("length, step, message", [
        (0, 24.0, "length must be > 0"),
        (3, 0.0, "step_hours must be > 0"),
    ])
    def test_validation(self, length, step, message):
        with pytest.raises(ValueError, match=exact(message)):
            dau(length, step_hours=step)

    def test_equal_impact_bounds_abort(self):
        with pytest.raises(velmora.InternalAbort, match="invalid uniform params"):
            dau(10, event_probability=1.0, event_impact_min=2.0, event_impact_max=2.0)


class TestVitalSigns:
    @pytest.mark.parametrize("a, b", [
        (dict(vital_sign_type=3, include_hrv=True), dict(vital_sign_type=3, include_hrv=False)),
        (dict(vital_sign_type=5), dict(vital_sign_type=9)),
        (dict(vital_sign_type=0, include_hrv=True), dict(vital_sign_type=-4, include_hrv=True)),
        # With no events the coupled buffer is zero, whatever the type adds.
        (dict(vital_sign_type=1, event_probability=0.0), dict(vital_sign_type=5, event_probability=0.0)),
        (dict(vital_sign_type=4, event_probability=0.0), dict(vital_sign_type=6, event_probability=0.0)),
    ])
    def test_type_rules_equal(self, a, b):
        np.testing.assert_array_equal(vitals(**a), vitals(**b))

    @pytest.mark.parametrize("a, b", [
        (dict(vital_sign_type=2), dict(vital_sign_type=0)),  # coupled events without include_events
        (dict(vital_sign_type=2, include_hrv=True), dict(vital_sign_type=3, include_hrv=True)),
        (dict(vital_sign_type=5), dict(vital_sign_type=0)),  # coupled events still drawn
    ])
    def test_type_rules_differ(self, a, b):
        assert not np.array_equal(vitals(**a), vitals(**b))

    def test_type_four_only_lowers(self):
        base = vitals(vital_sign_type=6, event_probability=0.05)
        lowered = vitals(vital_sign_type=4, event_probability=0.05)
        assert (lowered <= base).all() and (lowered < base).any()

    def test_clamp(self):
        out = vitals(include_circadian=True, include_hrv=True, include_events=True,
                     vital_sign_type=1, min_val=69.0, max_val=71.0)
        assert out.min() >= 69.0 and out.max() <= 71.0
        assert (vitals(min_val=50.0, max_val=50.0) == 50.0).all()

    def test_zero_std_is_baseline_plus_circadian(self):
        out = vitals(1440, baseline_std=0.0, include_circadian=True, circadian_magnitude=2.0)
        angle = np.arange(1440) * 2 * math.pi / 1440
        np.testing.assert_allclose(
            out, 70.0 + (np.sin(2 * angle) * 0.3 + np.sin(angle - math.pi / 2)) * 2.0, rtol=1e-14)
        assert out[0] == 68.0

    @pytest.mark.parametrize("lo, hi", [(2.0, 1.0), (math.nan, 1.0), (0.0, math.nan)])
    def test_bounds_must_be_ordered(self, lo, hi):
        with pytest.raises(ValueError, match=exact("min_val must be <= max_val and neither may be NaN")):
            vitals(min_val=lo, max_val=hi)

    def test_errors(self):
        with pytest.raises(ValueError, match=exact("length must be > 0")):
            vitals(0, min_val=2.0, max_val=1.0)
        with pytest.raises(velmora.InternalAbort, match="invalid normal params"):
            vitals(baseline_std=math.inf)


class TestIntermittentDemand:
    def test_clustered_pattern(self):
        out = demand(2000, intermittent_pattern=1, demand_probability=0.2, cluster_size=3,
                     demand_mean=50.0, min_demand=1.0)
        occ = (out > 0).astype(int)
        assert occ[0] == 0 and occ.any()
        runs = np.diff(np.flatnonzero(np.diff(np.r_[0, occ, 0])))[::2]
        assert set(runs[:-1]) == {3}

    def test_seasonal_equal_probabilities_is_independent(self):
        np.testing.assert_array_equal(
            demand(intermittent_pattern=2, seasonal_peak_prob=0.3),
            demand(intermittent_pattern=0))

    def test_seasonal_peaks(self):
        out = demand(12 * 2000, intermittent_pattern=2, demand_probability=0.0,
                     seasonal_peak_prob=1.0, demand_mean=50.0)
        occ = (out > 0).reshape(-1, 12).mean(axis=0)
        assert occ[0] == 1.0 and occ[6] == 0.0

    def test_underdispersed_negative_binomial_is_poisson(self):
        np.testing.assert_array_equal(demand(demand_distribution=1, demand_std=2.0),
                                      demand(demand_distribution=0))

    @pytest.mark.parametrize("dist", [0, 1, 2, 3, -1, 7])
    def test_sizes_respect_floor(self, dist):
        out = demand(1000, demand_distribution=dist, demand_std=4.0, min_demand=2.5)
        nz = out[out != 0]
        assert nz.size and (nz >= 2.5).all()

    @pytest.mark.parametrize("dist, mean, var", [(1, 5.0, 16.0), (2, 5.0, 16.0), (3, 5.0, 16.0)])
    def test_size_moments(self, dist, mean, var):
        out = demand(60000, demand_probability=1.0, demand_distribution=dist, demand_std=4.0)
        assert out.mean() == pytest.approx(mean, rel=0.05)
        assert out.var() == pytest.approx(var, rel=0.1)

    def test_zero_floor_keeps_poisson_zeros(self):
        out = demand(500, demand_probability=1.0, demand_mean=0.5)
        assert (out == 0).any()

    def test_unknown_pattern_is_all_zero(self):
        assert (demand(intermittent_pattern=5, demand_probability=math.nan) == 0).all()

    def test_zero_probability_clusters_never_occur(self):
        assert (demand(intermittent_pattern=1, demand_probability=0.0) == 0).all()

    def test_seasonal_period_zero(self):
        with pytest.raises(ValueError, match=exact("seasonal_period must be non-zero for the seasonal pattern")):
            demand(intermittent_pattern=2, seasonal_period=0)
        demand(intermittent_pattern=0, seasonal_period=0)

    @pytest.mark.parametrize("kw, message", [
        (dict(demand_probability=1.5), "invalid bernoulli param"),
        (dict(intermittent_pattern=1, demand_probability=-0.1), "invalid geometric param"),
        (dict(demand_distribution=2, demand_mean=0.0), "invalid lognormal params"),
        (dict(demand_distribution=3, demand_std=0.0), "invalid gamma params"),
    ])
    def test_sampler_errors(self, kw, message):
        with pytest.raises(velmora.InternalAbort, match=re.escape(message)):
            demand(**kw)


def run_batch(gen_type, scalars, arrays, lengths, seeds=(21, 22)):
    n = len(lengths)
    return batch.generate_batch(gen_type, np.asarray(scalars, dtype=np.float64), list(arrays),
                                np.asarray(lengths, dtype=np.int32),
                                np.asarray(seeds[:n], dtype=np.uint64),
                                np.zeros(3 * n, dtype=np.uint64), {})


ENERGY_SCALARS = [100.0, 0.0, 1.0, 20.0, 1.0, 15.0, 1.0, 10.0, 1.0, 2.0, 18.0, 8.0, 19.0, 30.0,
                  0.4, 0.05, 1.6, 3.0, 1.0]


class TestBatch:
    @pytest.mark.parametrize("gen_type, scalars, direct", [
        (22, [0.3, 1, 5.0, 4.0, 0, 3, 12, 0.8, 1.0],
         lambda n, s: demand(n, 0.3, 1, 5.0, 4.0, 0, 3, 12, 0.8, 1.0, s)),
        (22, [0.3, 3.7, 5.0, 4.0, 2.2, 3, 12.9, 0.8, 1.0],
         lambda n, s: demand(n, 0.3, 3, 5.0, 4.0, 2, 3, 12, 0.8, 1.0, s)),
        (24, ENERGY_SCALARS,
         lambda n, s: energy(n, 100.0, 0, True, 20.0, True, 15.0, True, 10.0, True, 2.0, 18.0, 8,
                             19, 30.0, 0.4, NO_HOLIDAYS, 0.05, 1.6, 3.0, 1.0, s)),
        (25, [70.0, 5.0, 40.0, 180.0, 1.0, 5.0, math.nan, 1.0, 0.02, 2.0],
         lambda n, s: vitals(n, 70.0, 5.0, 40.0, 180.0, True, 5.0, True, True, 0.02, 2, s)),
        (27, [50.0, 1.0, 1.0, 1.0, 0.5, 0.05, 0.4, 3.0, 1.0, 1.0, 0.1, 1.0],
         lambda n, s: clicks(n, 50.0, 1.0, 1.0, 1.0, 0.5, 0.05, 0.4, 3.0, True, True, 0.1, 1, s)),
    ])
    def test_matches_direct(self, gen_type, scalars, direct):
        got = run_batch(gen_type, scalars, [], [300, 1])
        for res, length, seed in zip(got, [300, 1], [21, 22]):
            np.testing.assert_array_equal(res["values"], direct(length, seed))

    def test_energy_holidays_from_first_array(self):
        days = np.array([0.0, 5.9, -0.5, 364.0])
        got = run_batch(24, ENERGY_SCALARS[:18] + [24.0], [days, np.ones(3)], [400])
        want = energy(400, 100.0, 0, True, 20.0, True, 15.0, True, 10.0, True, 2.0, 18.0, 8, 19,
                      30.0, 0.4, np.array([0, 5, 0, 364], dtype=np.int32), 0.05, 1.6, 3.0, 24.0,
                      21)
        np.testing.assert_array_equal(got[0]["values"], want)

    @pytest.mark.parametrize("gen_type, scalars", [(22, [0.3, 0, 5.0, 4.0, 0, 3, 12, 0.8, 1.0]),
                                                   (24, ENERGY_SCALARS)])
    def test_empty_series_allowed(self, gen_type, scalars):
        assert run_batch(gen_type, scalars, [], [0])[0]["values"].shape == (0,)

    @pytest.mark.parametrize("gen_type, scalars", [
        (25, [70.0, 5.0, 40.0, 180.0, 0, 0, 0, 0, 0.0, 0]),
        (27, [50.0, 1, 1, 1, 0.5, 0.05, 0.4, 3.0, 1, 0, 0.1, 0]),
    ])
    def test_empty_series_rejected_where_one_value_is_needed(self, gen_type, scalars):
        with pytest.raises(ValueError, match="length must be > 0"):
            run_batch(gen_type, scalars, [], [0])

    def test_seasonal_period_zero_is_an_error(self):
        with pytest.raises(ValueError, match=exact(
                "intermittent_demand: seasonal_period must be non-zero for the seasonal pattern")):
            run_batch(22, [0.3, 0, 5.0, 4.0, 2, 3, 0.4, 0.8, 1.0], [], [10])

    def test_vital_bounds_are_not_checked_in_batch(self):
        # The batch path skips the Python checks; the clamp is still defined.
        got = run_batch(25, [70.0, 5.0, 80.0, 60.0, 0, 0, 0, 0, 0.0, 0], [], [5])
        assert (got[0]["values"] == 60.0).all()
