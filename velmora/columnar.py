"""Batches as flat arrays: every series of a batch in one float64 buffer with
int64 offsets, and each injection's indices the same way.

    from velmora import columnar
    b = columnar.generate_batch(gen_type, scalar_params, array_params, lengths,
                                gen_seeds, pi_seeds, pi_config, n_workers)
    b.values, b.offsets          # series i is b.values[b.offsets[i]:b.offsets[i + 1]]
    b.series(i)                  # the same, as a view
    b.to_arrow()                 # pyarrow RecordBatch of LargeList columns, no copy

The arguments, the values (bit for bit) and the errors are those of
``velmora.batch.generate_batch`` / ``generate_multi_batch``; only the layout of
the result differs. The native module fills one buffer per column that NumPy
adopts, so no per-series object is made. A ColumnarBatch also speaks the Arrow
PyCapsule interface (``__arrow_c_array__``, ``__arrow_c_stream__``), so
polars, DuckDB and others that accept Arrow data take it directly; the
capsules come from pyarrow, which must be installed for them.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy as np

from velmora import _columnar

# Injection index columns, in the order of the list-returning batch dicts.
INDEX_KEYS = ("cp_indices", "anom_indices", "miss_indices")
COLUMNS = ("values", *INDEX_KEYS)


def _offsets_key(key: str) -> str:
    return "offsets" if key == "values" else key.replace("indices", "offsets")


class ColumnarBatch:
    """One batch: ``values``/``offsets`` and ``<inj>_indices``/``<inj>_offsets``
    for ``inj`` in cp, anom, miss (every offsets array has ``len(self) + 1``
    entries)."""

    __slots__ = ("values", "offsets", "cp_indices", "cp_offsets", "anom_indices", "anom_offsets",
                 "miss_indices", "miss_offsets")

    def __init__(self, arrays: Mapping[str, np.ndarray]):
        for name in self.__slots__:
            setattr(self, name, arrays[name])

    def __len__(self) -> int:
        return int(self.offsets.size) - 1

    def __repr__(self) -> str:
        return f"ColumnarBatch({len(self)} series, {self.values.size} values)"

    @property
    def lengths(self) -> np.ndarray:
        return np.diff(self.offsets)

    def series(self, i: int) -> np.ndarray:
        """Values of series ``i`` (a view into ``values``)."""
        return self.column_item("values", i)

    def column_item(self, key: str, i: int) -> np.ndarray:
        """Entry ``i`` of a list column (``values`` or one of INDEX_KEYS), as a view."""
        n = len(self)
        if not -n <= i < n:
            raise IndexError(f"series index {i} out of range for {n} series")
        i %= n
        off = getattr(self, _offsets_key(key))
        return getattr(self, key)[off[i]:off[i + 1]]

    def to_list(self) -> list[dict[str, np.ndarray]]:
        """The per-series dicts ``velmora.batch.generate_batch`` returns (copies)."""
        return [{key: self.column_item(key, i).copy() for key in COLUMNS} for i in range(len(self))]

    def arrow_column(self, key: str = "values") -> Any:
        """A pyarrow LargeListArray over the NumPy buffers of one column, without a copy."""
        import pyarrow as pa

        flat = getattr(self, key)
        offsets = getattr(self, _offsets_key(key))
        value_type = pa.float64() if key == "values" else pa.int64()
        child = pa.Array.from_buffers(value_type, flat.size, [None, pa.py_buffer(flat)])
        return pa.LargeListArray.from_buffers(pa.large_list(value_type), len(self),
                                              [None, pa.py_buffer(offsets)], children=[child])

    def to_arrow(self) -> Any:
        """A pyarrow RecordBatch with the columns values, cp_indices, anom_indices and
        miss_indices (LargeList), sharing the NumPy buffers."""
        import pyarrow as pa

        return pa.RecordBatch.from_arrays([self.arrow_column(k) for k in COLUMNS], names=list(COLUMNS))

    def __arrow_c_array__(self, requested_schema: Any = None) -> tuple[Any, Any]:
        return self.to_arrow().__arrow_c_array__(requested_schema)

    def __arrow_c_stream__(self, requested_schema: Any = None) -> Any:
        import pyarrow as pa

        rb = self.to_arrow()
        return pa.RecordBatchReader.from_batches(rb.schema, [rb]).__arrow_c_stream__(requested_schema)


def generate_batch(*args: Any, **kwargs: Any) -> ColumnarBatch:
    """``velmora.batch.generate_batch`` with the result as one ColumnarBatch.

    (gen_type, scalar_params, array_params, lengths, gen_seeds, pi_seeds, pi_config_dict, n_workers=0)
    """
    return ColumnarBatch(_columnar.generate_batch(*args, **kwargs))


def generate_multi_batch(*args: Any, **kwargs: Any) -> list[ColumnarBatch]:
    """``velmora.batch.generate_multi_batch`` with one ColumnarBatch per spec.

    (specs, n_workers=0)
    """
    return [ColumnarBatch(d) for d in _columnar.generate_multi_batch(*args, **kwargs)]
