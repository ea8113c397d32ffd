# Type stubs for the native extension velmora._lib. Each submodule is
# described as a module type whose methods are the submodule's functions.
from types import ModuleType
from typing import Any, Sequence

import numpy as np
from numpy.typing import NDArray

_F64 = NDArray[np.float64]
_I64 = NDArray[np.int64]
_I32 = NDArray[np.int32]
_U64 = NDArray[np.uint64]

class InternalAbort(BaseException): ...

class _Augmentation(ModuleType):
    # -- augmentation --
    def dtw_alignment(
        self, a: _F64, b: _F64, band: int | None = None
    ) -> tuple[float, list[tuple[int, int]]]: ...
    def dtw_distance(self, a: _F64, b: _F64, band: int | None = None) -> float: ...
    def nearest_dtw_neighbors(
        self, series: Sequence[_F64], window_fraction: float, n_neighbors: int
    ) -> list[list[tuple[int, float]]]: ...
    def dba_barycenter(
        self,
        reference: _F64,
        neighbors: Sequence[_F64],
        weights: _F64,
        n_iterations: int,
        band: int | None = None,
    ) -> _F64: ...
    def dba_barycenters(
        self,
        reference: _F64,
        neighbors: Sequence[_F64],
        weights: Sequence[Sequence[float]],
        n_iterations: int,
        band: int | None = None,
    ) -> list[_F64]: ...
    def mar_features_batch(
        self,
        scalars: Sequence[Sequence[float]],
        arrays: Sequence[Sequence[Sequence[float]]],
        lengths: Sequence[int],
        seeds: Sequence[Sequence[int]],
        period: int | None = None,
        n_workers: int = 0,
    ) -> list[list[list[float]] | None]: ...
    def classical_decompose(
        self, values: _F64, period: int | None = None
    ) -> tuple[_F64, _F64, _F64]: ...
    def compute_features(
        self, values: _F64, period: int | None = None
    ) -> tuple[float, float, float, float]: ...
    def compute_feature_set(
        self, values: _F64, period: int | None = None, window_size: int | None = None
    ) -> list[float]: ...
    def compute_feature_set_batch(
        self,
        values: _F64,
        offsets: _I64,
        period: int | None = None,
        window_size: int | None = None,
        n_workers: int = 0,
    ) -> _F64: ...
    def moving_block_bootstrap(
        self, values: _F64, block_size: int, seed: int, period: int | None = None
    ) -> _F64: ...
    def moving_block_bootstrap_many(
        self,
        values: _F64,
        block_size: int,
        seeds: Sequence[int],
        period: int | None = None,
    ) -> list[_F64]: ...

class _PatternInjection(ModuleType):
    # -- pattern_injection --
    def add_changepoints(
        self,
        values: _F64,
        seed: int,
        num_changepoints: int,
        locations: _F64,
        changepoint_type: str,
        level_changes: _F64,
        trend_changes: _F64,
        variance_changes: _F64,
    ) -> tuple[_F64, dict[str, _I64]]: ...
    def add_missingness(
        self,
        values: _F64,
        seed: int,
        pattern: str,
        missing_rate: float,
        missing_block_size: int,
        missing_seasonal_period: int,
    ) -> tuple[_F64, dict[str, _I64]]: ...
    def add_anomalies(
        self,
        values: _F64,
        seed: int,
        anomaly_types: Sequence[str],
        anomaly_fraction: float,
        spike_magnitude: float,
        dip_magnitude: float,
        level_shift_magnitude: float,
        level_shift_duration: int,
    ) -> tuple[_F64, dict[str, _I64]]: ...

class _Distributions(ModuleType):
    # -- distributions --
    def norm_cdf(self, x: _F64) -> _F64: ...
    def norm_ppf(self, p: _F64) -> _F64: ...
    def t_cdf(self, x: _F64, df: float) -> _F64: ...
    def gamma_ppf(self, u: _F64, a: float, scale: float) -> _F64: ...
    def expon_ppf(self, u: _F64, scale: float) -> _F64: ...
    def lognorm_ppf(self, u: _F64, s: float, scale: float) -> _F64: ...
    def uniform_ppf(self, u: _F64, loc: float, scale: float) -> _F64: ...

class _Statistical(ModuleType):
    # -- statistical --
    def random_walk(
        self,
        length: int,
        drift: float,
        volatility: float,
        start_value: float,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def seasonal(
        self,
        length: int,
        seasonality_period: int,
        seasonality_amplitude: float,
        trend: float,
        noise_level: float,
        base_level: float,
        seed: int,
        innov_dist: int = 0,
        innov_param: float = 0.0,
    ) -> _F64: ...
    def sarima(
        self,
        length: int,
        full_ar_poly: _F64,
        full_ma_poly: _F64,
        d: int,
        seasonal_d: int,
        seasonal_period: int,
        mean: float,
        drift_val: float,
        noise_std: float,
        burn_in: int,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def ets(
        self,
        length: int,
        error_type: int,
        trend_type: int,
        seasonal_type: int,
        seasonal_period: int,
        level: float,
        trend_init: float,
        seasonal_init: _F64,
        alpha: float,
        beta_param: float,
        gamma: float,
        phi: float,
        damped: bool,
        noise_std: float,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def inar(
        self,
        length: int,
        p: int,
        alpha_arr: _F64,
        innov_type: int,
        innov_mean: float,
        innov_dispersion: float,
        seed: int,
    ) -> _F64: ...

class _Stochastic(ModuleType):
    # -- stochastic --
    def ornstein_uhlenbeck(
        self,
        length: int,
        theta: float,
        mu: float,
        sigma: float,
        initial_value: float,
        dt: float,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def geometric_brownian_motion(
        self,
        length: int,
        mu: float,
        sigma: float,
        initial_value: float,
        dt: float,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def jump_diffusion(
        self,
        length: int,
        mu: float,
        sigma: float,
        lambda_jump: float,
        jump_mean: float,
        jump_std: float,
        initial_value: float,
        dt: float,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def poisson_process(
        self, length: int, lambda_rate: float, cumulative: bool, seed: int
    ) -> _F64: ...
    def cyclic(
        self,
        length: int,
        base_level: float,
        trend: float,
        cycle_period_mean: float,
        cycle_period_std: float,
        cycle_amplitude_mean: float,
        cycle_amplitude_std: float,
        num_cycles: int,
        noise_std: float,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def garch(
        self,
        length: int,
        p: int,
        q: int,
        omega: float,
        alpha_arr: _F64,
        beta_arr: _F64,
        mu: float,
        initial_variance: float,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def hawkes_process(
        self,
        length: int,
        baseline_intensity: float,
        excitation_amplitude: float,
        decay_rate: float,
        kernel_type: int,
        power_law_exponent: float,
        output_type: int,
        max_events: int,
        seed: int,
    ) -> _F64: ...
    def chaotic_system(
        self,
        length: int,
        system_id: int,
        sigma: float,
        rho: float,
        beta: float,
        dt: float,
        logistic_r: float,
        mg_beta: float,
        mg_gamma: float,
        mg_n: float,
        mg_tau: int,
        observation_noise: float,
        initial_perturbation: float,
        seed: int,
    ) -> _F64: ...
    def bounded_process(
        self,
        length: int,
        model_id: int,
        phi: float,
        omega: float,
        kappa: float,
        sigma_param: float,
        initial_value: float,
        lower: float,
        upper: float,
        seed: int,
    ) -> _F64: ...
    def levy_process(
        self,
        length: int,
        alpha: float,
        beta_skew: float,
        scale: float,
        location: float,
        cumulative: bool,
        initial_value: float,
        seed: int,
    ) -> _F64: ...

class _Volatility(ModuleType):
    # -- volatility --
    def stochastic_volatility(
        self,
        length: int,
        model_type: int,
        initial_price: float,
        initial_vol: float,
        drift: float,
        mean_vol: float,
        vol_mean_reversion: float,
        vol_of_vol: float,
        correlation: float,
        beta_param: float,
        dt: float,
        output_type: int,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def regime_switching(
        self,
        length: int,
        n_regimes: int,
        regime_means: _F64,
        regime_variances: _F64,
        regime_ar_coeffs: _F64,
        transition_matrix: _F64,
        stationary_probs: _F64,
        initial_regime: int,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...

class _Multivariate(ModuleType):
    # -- multivariate --
    def copula(
        self,
        length: int,
        n_variables: int,
        copula_type: int,
        df: float,
        correlation_matrix: _F64,
        marginal_distribution: int,
        marginal_param1: float,
        marginal_param2: float,
        seed: int,
    ) -> _F64: ...
    def var_process(
        self,
        length: int,
        n_variables: int,
        order: int,
        coef_matrices: _F64,
        intercept: _F64,
        innovation_cov: _F64,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def state_space(
        self,
        length: int,
        state_dim: int,
        obs_dim: int,
        f_mat: _F64,
        h_mat: _F64,
        q_mat: _F64,
        r_mat: _F64,
        initial_state: _F64,
        initial_state_cov: _F64,
        seed: int,
        innov_dist: int,
        innov_param: float,
    ) -> _F64: ...
    def fbm(
        self,
        length: int,
        hurst: float,
        sigma: float,
        initial_value: float,
        cumulative: bool,
        method: int,
        seed: int,
    ) -> _F64: ...
    def gaussian_process(
        self,
        length: int,
        kernel_id: int,
        length_scale: float,
        amplitude: float,
        period: float,
        mean: float,
        noise_variance: float,
        seed: int,
    ) -> _F64: ...

class _Domain(ModuleType):
    # -- domain --
    def intermittent_demand(
        self,
        length: int,
        demand_probability: float,
        demand_distribution: int,
        demand_mean: float,
        demand_std: float,
        intermittent_pattern: int,
        cluster_size: int,
        seasonal_period: int,
        seasonal_peak_prob: float,
        min_demand: float,
        seed: int,
    ) -> _F64: ...
    def daily_active_users(
        self,
        length: int,
        base_users: float,
        growth_rate: float,
        weekend_factor: float,
        weekly_pattern: bool,
        event_probability: float,
        event_impact_min: float,
        event_impact_max: float,
        event_decay_rate: float,
        noise_std: float,
        step_hours: float,
        seed: int,
    ) -> tuple[_F64, _I32]: ...
    def energy_load(
        self,
        length: int,
        base_load: float,
        load_type: int,
        daily_pattern: bool,
        daily_amplitude: float,
        weekly_pattern: bool,
        weekly_amplitude: float,
        yearly_pattern: bool,
        yearly_amplitude: float,
        temperature_sensitive: bool,
        temperature_sensitivity: float,
        base_temperature: float,
        morning_peak_hour: int,
        evening_peak_hour: int,
        peak_amplitude: float,
        holiday_effect: float,
        holiday_days: _I32,
        extreme_weather_prob: float,
        extreme_weather_impact: float,
        noise_std: float,
        step_hours: float,
        seed: int,
    ) -> _F64: ...
    def vital_signs(
        self,
        length: int,
        baseline_mean: float,
        baseline_std: float,
        min_val: float,
        max_val: float,
        include_circadian: bool,
        circadian_magnitude: float,
        include_hrv: bool,
        include_events: bool,
        event_probability: float,
        vital_sign_type: int,
        seed: int,
    ) -> _F64: ...
    def iot_sensor(
        self,
        length: int,
        base_value: float,
        trend: float,
        amplitude: float,
        period: float,
        measurement_noise: float,
        drift_rate: float,
        drift_noise: float,
        battery_degradation: bool,
        battery_life: float,
        battery_degradation_rate: float,
        calibration_offset: float,
        failure_mode: int,
        failure_probability: float,
        failure_duration: int,
        stuck_value: float | None,
        spatial_correlation: float,
        seed: int,
    ) -> _F64: ...
    def clickstream(
        self,
        length: int,
        base_sessions: float,
        conversion_mult: float,
        bounce_mult: float,
        depth_mult: float,
        seasonality_amp: float,
        conversion_rate: float,
        bounce_rate: float,
        avg_session_depth: float,
        include_seasonality: bool,
        include_bots: bool,
        bot_fraction: float,
        output_type: int,
        seed: int,
    ) -> _F64: ...

class _Batch(ModuleType):
    # -- batch --
    def generate_batch(
        self,
        gen_type: int,
        scalar_params: _F64,
        array_params: list[_F64],
        lengths: _I32,
        gen_seeds: _U64,
        pi_seeds: _U64,
        pi_config_dict: dict[str, Any],
        n_workers: int = 0,
    ) -> list[dict[str, Any]]: ...
    def generate_multi_batch(
        self, specs: list[dict[str, Any]], n_workers: int = 0
    ) -> list[list[dict[str, Any]]]: ...

augmentation: _Augmentation
pattern_injection: _PatternInjection
distributions: _Distributions
statistical: _Statistical
stochastic: _Stochastic
volatility: _Volatility
multivariate: _Multivariate
domain: _Domain
batch: _Batch
