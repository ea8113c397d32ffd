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
