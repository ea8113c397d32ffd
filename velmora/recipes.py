"""Corpus recipes: diverse corpora from priors over kinds and parameters.

A recipe is a weighted mixture of components; a component is a batch kind
(any ``velmora.sim`` generator with a batch kind, ``mar``, ``tcm`` and ``tsi``
included) with a prior for each front-door parameter it sets, optionally a
length prior and injection priors.

    from velmora import recipes
    r = recipes.load("examples/recipes/general.toml")     # or a mapping
    b = recipes.generate(r, 10_000, seed=1, length=(64, 512))
    b.series(3), b.component_names[b.component[3]], b.params["noise_level"][3]
    b.freq_of(3), b.starts[3], b.period_of(3)             # its time axis
    b.to_arrow()                                          # one row per series
    b.to_pandas()                                         # unique_id (series id), ds, y
    recipes.write_dataset("corpus/", r, 10_000, seed=1)   # part files in parallel
    recipes.read("corpus/")                               # the same batch, every file checked

Series ``i`` depends on (recipe, seed, i) alone, whatever the worker count,
chunking or shard (``start``): see docs/recipes.md for the derivation.
"""

from __future__ import annotations

import operator
import os
from collections.abc import Mapping
from typing import Any

from velmora import _recipe_io
from velmora._recipe_core import (
    INJECTION_NUMBERS,
    INJECTIONS,
    LENGTH_DEFAULT,
    POINTS_PER_CHUNK,
    SCALAR_PRIORS,
    STRUCTURED_PRIORS,
    Column,
    Component,
    FrontParam,
    Prior,
    Ragged,
    Recipe,
    RecipeBatch,
    RecipeError,
    batch_kinds,
    catalog_int32_max,
    chunks,
    declared_range,
    draw_scalar,
    generate,
    kind_params,
    load,
    loads,
    metadata,
    provenance,
    recorded,
)
# Internals the tests and benchmarks reach through this module.
from velmora._recipe_core import (  # noqa: F401
    _INJECTION_INTS,
    _check_range,
    _defaults,
    _draw_structured,
    _lkj,
    _mean_length,
    _plan,
    _rows,
    _run_rows,
    _run_rows_by_specs,
)
from velmora._recipe_io import read, read_recipe

__all__ = [
    "INJECTIONS", "INJECTION_NUMBERS", "LENGTH_DEFAULT", "POINTS_PER_CHUNK", "SCALAR_PRIORS", "STRUCTURED_PRIORS",
    "Column", "Component", "FrontParam", "Prior", "Ragged", "Recipe", "RecipeBatch", "RecipeError",
    "batch_kinds", "catalog_int32_max", "chunks", "dask_dataset", "declared_range", "draw_scalar", "generate",
    "kind_params", "load", "loads", "metadata", "provenance", "read", "read_recipe", "recorded", "write_dataset",
    "write_parquet",
]


# ------------------------------------------------------------- files
# _recipe_io works on a range start … stop - 1 of a loaded recipe; these take a count from ``start``.

def write_parquet(path: str | os.PathLike[str], recipe: Recipe | Mapping[str, Any] | str, n_series: int, *,
                  seed: int = 0, length: Any = None, n_workers: int = 0, start: int = 0, **options: Any) -> int:
    """Series ``start`` … ``start + n_series - 1`` as one Parquet file (one row group per chunk, the
    recipe and seed in the metadata); returns the row count. ``options``: codec, float_encoding."""
    r = load(recipe)
    n, s = _check_range(n_series, start)
    return _recipe_io.write_parquet(path, r, s, s + n, seed=seed, length=length, n_workers=n_workers, **options)


def write_dataset(directory: str | os.PathLike[str], recipe: Recipe | Mapping[str, Any] | str, n_series: int, *,
                  seed: int = 0, length: Any = None, n_workers: int = 0, start: int = 0, **options: Any) -> list[str]:
    """The same rows as part files ``part-<start>-<stop>.parquet`` written in parallel; returns the paths.
    ``options``: parts, series_per_part, codec, float_encoding."""
    r = load(recipe)
    n, s = _check_range(n_series, start)
    return _recipe_io.write_dataset(directory, r, s, s + n, seed=seed, length=length, n_workers=n_workers, **options)


def dask_dataset(directory: str | os.PathLike[str], recipe: Recipe | Mapping[str, Any] | str, n_series: int, *,
                 seed: int = 0, length: Any = None, series_per_task: int = 100_000, client: Any = None) -> list[str]:
    """The corpus on Dask, one task (and part file) per range of ``series_per_task`` ids; the rows equal
    the local run's. Returns the paths."""
    return _recipe_io.dask_dataset(directory, load(recipe), operator.index(n_series), seed=seed, length=length,
                                   series_per_task=series_per_task, client=client)
