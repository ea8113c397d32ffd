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
    ...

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

class _Stochastic(ModuleType):
    # -- stochastic --
    ...

class _Volatility(ModuleType):
    # -- volatility --
    ...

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
    ...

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
