# Type stubs for the native extension velmora._neighbors.
from typing import Sequence

import numpy as np
import numpy.typing as npt

_F64 = npt.NDArray[np.float64]
_I64 = npt.NDArray[np.int64]
_Stats = tuple[int, int, int]

def knn(
    queries: Sequence[_F64],
    references: Sequence[_F64],
    window_fraction: float,
    n_neighbors: int,
    n_workers: int = 0,
    prune: bool = True,
    stats: bool = False,
) -> tuple[_I64, _F64] | tuple[tuple[_I64, _F64], _Stats]: ...
def _all_pairs(
    series: Sequence[_F64],
    window_fraction: float,
    n_neighbors: int,
    n_workers: int = 0,
    prune: bool = True,
    stats: bool = False,
) -> list[list[tuple[int, float]]] | tuple[list[list[tuple[int, float]]], _Stats]: ...
def _bounds(a: _F64, b: _F64, window_fraction: float) -> tuple[float, float | None, float | None]: ...
