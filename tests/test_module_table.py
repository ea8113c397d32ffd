"""Registration order and text signatures of every function."""

import pytest

import velmora._lib as lib

TABLE = [
    ('augmentation', 'dtw_alignment', '(a, b, band=None)'),
    ('augmentation', 'dtw_distance', '(a, b, band=None)'),
    ('augmentation', 'nearest_dtw_neighbors', '(series, window_fraction, n_neighbors)'),
    ('augmentation', 'dba_barycenter', '(reference, neighbors, weights, n_iterations, band=None)'),
    ('augmentation', 'dba_barycenters', '(reference, neighbors, weights, n_iterations, band=None)'),
    ('augmentation', 'mar_features_batch', '(scalars, arrays, lengths, seeds, period=None, n_workers=0)'),
    ('augmentation', 'classical_decompose', '(values, period=None)'),
    ('augmentation', 'compute_features', '(values, period=None)'),
    ('augmentation', 'compute_feature_set', '(values, period=None, window_size=None)'),
    ('augmentation', 'compute_feature_set_batch', '(values, offsets, period=None, window_size=None, n_workers=0)'),
    ('augmentation', 'moving_block_bootstrap', '(values, block_size, seed, period=None)'),
    ('augmentation', 'moving_block_bootstrap_many', '(values, block_size, seeds, period=None)'),
    ('pattern_injection', 'add_changepoints', '(values, seed, num_changepoints, locations, changepoint_type, level_changes, trend_changes, variance_changes)'),
    ('pattern_injection', 'add_missingness', '(values, seed, pattern, missing_rate, missing_block_size, missing_seasonal_period)'),
    ('pattern_injection', 'add_anomalies', '(values, seed, anomaly_types, anomaly_fraction, spike_magnitude, dip_magnitude, level_shift_magnitude, level_shift_duration)'),
    ('distributions', 'norm_cdf', '(x)'),
    ('distributions', 'norm_ppf', '(p)'),
    ('distributions', 't_cdf', '(x, df)'),
    ('distributions', 'gamma_ppf', '(u, a, scale)'),
    ('distributions', 'expon_ppf', '(u, scale)'),
    ('distributions', 'lognorm_ppf', '(u, s, scale)'),
    ('distributions', 'uniform_ppf', '(u, loc, scale)'),
    ('statistical', 'random_walk', '(length, drift, volatility, start_value, seed, innov_dist, innov_param)'),
    ('statistical', 'seasonal', '(length, seasonality_period, seasonality_amplitude, trend, noise_level, base_level, seed, innov_dist=0, innov_param=0.0)'),
    ('statistical', 'sarima', '(length, full_ar_poly, full_ma_poly, d, seasonal_d, seasonal_period, mean, drift_val, noise_std, burn_in, seed, innov_dist, innov_param)'),
    ('statistical', 'ets', '(length, error_type, trend_type, seasonal_type, seasonal_period, level, trend_init, seasonal_init, alpha, beta_param, gamma, phi, damped, noise_std, seed, innov_dist, innov_param)'),
    ('statistical', 'inar', '(length, p, alpha_arr, innov_type, innov_mean, innov_dispersion, seed)'),
    ('stochastic', 'ornstein_uhlenbeck', '(length, theta, mu, sigma, initial_value, dt, seed, innov_dist, innov_param)'),
    ('stochastic', 'geometric_brownian_motion', '(length, mu, sigma, initial_value, dt, seed, innov_dist, innov_param)'),
    ('stochastic', 'jump_diffusion', '(length, mu, sigma, lambda_jump, jump_mean, jump_std, initial_value, dt, seed, innov_dist, innov_param)'),
    ('stochastic', 'poisson_process', '(length, lambda_rate, cumulative, seed)'),
    ('stochastic', 'cyclic', '(length, base_level, trend, cycle_period_mean, cycle_period_std, cycle_amplitude_mean, cycle_amplitude_std, num_cycles, noise_std, seed, innov_dist, innov_param)'),
    ('stochastic', 'garch', '(length, p, q, omega, alpha_arr, beta_arr, mu, initial_variance, seed, innov_dist, innov_param)'),
    ('stochastic', 'hawkes_process', '(length, baseline_intensity, excitation_amplitude, decay_rate, kernel_type, power_law_exponent, output_type, max_events, seed)'),
    ('stochastic', 'chaotic_system', '(length, system_id, sigma, rho, beta, dt, logistic_r, mg_beta, mg_gamma, mg_n, mg_tau, observation_noise, initial_perturbation, seed)'),
    ('stochastic', 'bounded_process', '(length, model_id, phi, omega, kappa, sigma_param, initial_value, lower, upper, seed)'),
    ('stochastic', 'levy_process', '(length, alpha, beta_skew, scale, location, cumulative, initial_value, seed)'),
    ('volatility', 'stochastic_volatility', '(length, model_type, initial_price, initial_vol, drift, mean_vol, vol_mean_reversion, vol_of_vol, correlation, beta_param, dt, output_type, seed, innov_dist, innov_param)'),
    ('volatility', 'regime_switching', '(length, n_regimes, regime_means, regime_variances, regime_ar_coeffs, transition_matrix, stationary_probs, initial_regime, seed, innov_dist, innov_param)'),
    ('multivariate', 'copula', '(length, n_variables, copula_type, df, correlation_matrix, marginal_distribution, marginal_param1, marginal_param2, seed)'),
    ('multivariate', 'var_process', '(length, n_variables, order, coef_matrices, intercept, innovation_cov, seed, innov_dist, innov_param)'),
    ('multivariate', 'state_space', '(length, state_dim, obs_dim, f_mat, h_mat, q_mat, r_mat, initial_state, initial_state_cov, seed, innov_dist, innov_param)'),
    ('multivariate', 'fbm', '(length, hurst, sigma, initial_value, cumulative, method, seed)'),
    ('multivariate', 'gaussian_process', '(length, kernel_id, length_scale, amplitude, period, mean, noise_variance, seed)'),
    ('domain', 'intermittent_demand', '(length, demand_probability, demand_distribution, demand_mean, demand_std, intermittent_pattern, cluster_size, seasonal_period, seasonal_peak_prob, min_demand, seed)'),
    ('domain', 'daily_active_users', '(length, base_users, growth_rate, weekend_factor, weekly_pattern, event_probability, event_impact_min, event_impact_max, event_decay_rate, noise_std, step_hours, seed)'),
    ('domain', 'energy_load', '(length, base_load, load_type, daily_pattern, daily_amplitude, weekly_pattern, weekly_amplitude, yearly_pattern, yearly_amplitude, temperature_sensitive, temperature_sensitivity, base_temperature, morning_peak_hour, evening_peak_hour, peak_amplitude, holiday_effect, holiday_days, extreme_weather_prob, extreme_weather_impact, noise_std, step_hours, seed)'),
    ('domain', 'vital_signs', '(length, baseline_mean, baseline_std, min_val, max_val, include_circadian, circadian_magnitude, include_hrv, include_events, event_probability, vital_sign_type, seed)'),
    ('domain', 'iot_sensor', '(length, base_value, trend, amplitude, period, measurement_noise, drift_rate, drift_noise, battery_degradation, battery_life, battery_degradation_rate, calibration_offset, failure_mode, failure_probability, failure_duration, stuck_value, spatial_correlation, seed)'),
    ('domain', 'clickstream', '(length, base_sessions, conversion_mult, bounce_mult, depth_mult, seasonality_amp, conversion_rate, bounce_rate, avg_session_depth, include_seasonality, include_bots, bot_fraction, output_type, seed)'),
    ('batch', 'generate_batch', '(gen_type, scalar_params, array_params, lengths, gen_seeds, pi_seeds, pi_config_dict, n_workers=0)'),
    ('batch', 'generate_multi_batch', '(specs, n_workers=0)'),
]

SUBMODULES = list(dict.fromkeys(sub for sub, _, _ in TABLE))


def test_submodules_in_creation_order():
    names = [n for n in vars(lib) if n in SUBMODULES]
    assert names == SUBMODULES


@pytest.mark.parametrize("submodule", SUBMODULES)
def test_functions_in_registration_order(submodule):
    expected = [name for sub, name, _ in TABLE if sub == submodule]
    module = getattr(lib, submodule)
    actual = [n for n in vars(module) if callable(getattr(module, n)) and not n.startswith("_")]
    assert actual == expected


@pytest.mark.parametrize("submodule, name, signature", TABLE)
def test_text_signature(submodule, name, signature):
    fn = getattr(getattr(lib, submodule), name)
    assert fn.__text_signature__ == signature
    assert fn.__name__ == name


DOCUMENTED = {"generate_batch", "generate_multi_batch", "mar_features_batch", "compute_feature_set_batch",
              "regime_switching"}


@pytest.mark.parametrize("submodule, name, signature", TABLE)
def test_only_five_functions_have_docstrings(submodule, name, signature):
    fn = getattr(getattr(lib, submodule), name)
    assert (fn.__doc__ is not None) == (name in DOCUMENTED)


def test_regime_switching_docstring():
    from velmora._lib.volatility import regime_switching

    assert regime_switching.__doc__ == (
        "`initial_regime < 0` draws the starting regime from `stationary_probs`\n"
        "(which must then have at least `n_regimes` entries)."
    )
