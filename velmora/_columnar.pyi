# Type stubs for velmora._columnar (see velmora/columnar.py for the wrapper).
from typing import Any

import numpy as np
import numpy.typing as npt

def generate_batch(
    gen_type: int,
    scalar_params: npt.NDArray[np.float64],
    array_params: list[npt.NDArray[np.float64]],
    lengths: npt.NDArray[np.int32],
    gen_seeds: npt.NDArray[np.uint64],
    pi_seeds: npt.NDArray[np.uint64],
    pi_config_dict: dict[str, Any],
    n_workers: int = 0,
) -> dict[str, np.ndarray]: ...
def generate_multi_batch(specs: list[dict[str, Any]], n_workers: int = 0) -> list[dict[str, np.ndarray]]: ...
