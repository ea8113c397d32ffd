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
        self, values: _F64, block_size: int, seeds: Sequence[int], period: int | None = None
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
    ...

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
    ...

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
