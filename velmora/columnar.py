"""Batches as flat arrays, and every tabular output of velmora.

Every series of a batch lives in one float64 buffer with int64 offsets, and each
injection's indices the same way:

    from velmora import columnar
    b = columnar.generate_batch(gen_type, scalar_params, array_params, lengths,
                                gen_seeds, pi_seeds, pi_config, n_workers)
    b.values, b.offsets          # series i is b.values[b.offsets[i]:b.offsets[i + 1]]
    b.series(i), b[i]            # the same, as a view (negative i counts from the end)
    b.to_arrow()                 # pyarrow RecordBatch of LargeList columns, no copy
    b.to_pandas()                # long table unique_id, ds, y

The arguments, the values (bit for bit) and the errors are those of
``velmora.batch.generate_batch`` / ``generate_multi_batch``; only the layout of
the result differs. The native module fills one buffer per column that NumPy
adopts, so no per-series object is made. A ColumnarBatch also speaks the Arrow
PyCapsule interface (``__arrow_c_array__``, ``__arrow_c_stream__``), so
polars (``pl.DataFrame(b)``), DuckDB and others that accept Arrow data take it
directly; the capsules come from pyarrow, which must be installed for them.

:class:`Panel` (what ``velmora.sim.panel`` returns) is the same type with the
kind's name and the long table as its default Arrow layout.

Table conventions, shared by every output here and by the corpus files:

- the long table is ``unique_id, ds, y``; the injection flags (``changepoint``,
  ``anomaly``, ``missing``) and per-series columns come only on request, so a
  forecasting library never takes them as regressors;
- in Arrow (and so in Parquet) a NaN value is a null in the validity bitmap,
  while the values buffer is still shared with NumPy; NumPy and pandas keep NaN;
- ``freq`` is any pandas frequency, for ``to_pandas``, ``to_arrow`` and
  ``to_gluonts`` alike.
"""

from __future__ import annotations

import operator
import warnings
from collections.abc import Mapping
from typing import Any

import numpy as np

from velmora import _columnar

# Injection index columns, in the order of the list-returning batch dicts.
INDEX_KEYS = ("cp_indices", "anom_indices", "miss_indices")
COLUMNS = ("values", *INDEX_KEYS)
# Their names as boolean columns of a long table.
FLAG_COLUMNS = ("changepoint", "anomaly", "missing")
_FLAG_KEYS = dict(zip(FLAG_COLUMNS, INDEX_KEYS, strict=True))
LAYOUTS = ("series", "long")
DEFAULT_START = "2000-01-01"
DEFAULT_FREQ = "D"
# Fixed steps the long table can be stamped with when pandas is not installed.
_NUMPY_STEPS = {"D": "D", "h": "h", "min": "m", "s": "s", "ms": "ms", "us": "us", "ns": "ns"}
# Stamps used to check that a frequency maps onto consecutive periods.
_PERIOD_PROBE = 64


def _offsets_key(key: str) -> str:
    return "offsets" if key == "values" else key.replace("indices", "offsets")


def _pandas() -> Any:
    try:
        import pandas
    except ImportError:  # pragma: no cover - depends on the environment
        raise ImportError("this needs pandas: pip install 'velmora[pandas]'") from None
    return pandas


def _series_index(i: Any, n: int) -> int:
    try:
        i = operator.index(i)
    except TypeError:
        raise TypeError(f"series index must be an integer, got {type(i).__name__}") from None
    if not -n <= i < n:
        span = "there are no series" if n == 0 else f"valid indices are {-n} … {n - 1}"
        raise IndexError(f"series index {i} out of range for {n} series: {span}")
    return i % n


# ------------------------------------------------------------------ Arrow pieces

def validity_bitmap(values: np.ndarray) -> tuple[Any, int]:
    """The Arrow validity bitmap of a float64 array that marks every NaN as null,
    and the null count; ``(None, 0)`` when there is no NaN (Arrow then needs no bitmap)."""
    import pyarrow as pa

    nan = np.isnan(values)
    nulls = int(np.count_nonzero(nan))
    if nulls == 0:
        return None, 0
    # Arrow bitmaps are least-significant bit first; inverting the packed bytes
    # costs an eighth of inverting the mask (the padding bits are never read).
    return pa.py_buffer(np.invert(np.packbits(nan, bitorder="little"))), nulls


def float_array(values: np.ndarray, *, nulls: bool = True) -> Any:
    """A pyarrow float64 array over ``values`` without copying them; NaN becomes null
    unless ``nulls`` is False."""
    import pyarrow as pa

    values = np.ascontiguousarray(values, dtype=np.float64)
    bitmap, count = validity_bitmap(values) if nulls else (None, 0)
    return pa.Array.from_buffers(pa.float64(), values.size, [bitmap, pa.py_buffer(values)], null_count=count)


def _int_array(values: np.ndarray) -> Any:
    import pyarrow as pa

    values = np.ascontiguousarray(values, dtype=np.int64)
    return pa.Array.from_buffers(pa.int64(), values.size, [None, pa.py_buffer(values)], null_count=0)


def list_array(flat: np.ndarray, offsets: np.ndarray, *, nulls: bool = True) -> Any:
    """A pyarrow LargeListArray of ``flat`` cut at ``offsets`` (int64, one more than
    the number of lists), sharing both buffers; float NaN items become null."""
    import pyarrow as pa

    child = float_array(flat, nulls=nulls) if flat.dtype == np.float64 else _int_array(flat)
    return pa.LargeListArray.from_buffers(pa.large_list(child.type), int(offsets.size) - 1,
                                          [None, pa.py_buffer(np.ascontiguousarray(offsets, dtype=np.int64))],
                                          children=[child])


# ----------------------------------------------------------------- time stamps

def _start_stamp(pd: Any, start: Any) -> Any:
    try:
        first = pd.Timestamp(start)
    except (TypeError, ValueError) as exc:
        raise ValueError(f"start must be a time stamp such as '2024-01-01', got {start!r}: {exc}") from None
    if first is pd.NaT:
        raise ValueError(f"start must be a time stamp such as '2024-01-01', got {start!r}")
    return first


def _offset(pd: Any, freq: Any) -> Any:
    try:
        off = pd.tseries.frequencies.to_offset(freq)
    except (TypeError, ValueError):
        off = None
    if off is None:
        raise ValueError(f"freq must be a pandas frequency such as 'D', 'h', 'W' or 'MS', got {freq!r}")
    if off.n <= 0:  # pandas would divide by a zero step, or count backwards
        raise ValueError(f"freq must be a positive frequency, got {freq!r}")
    return off


def _date_range(pd: Any, start: Any, freq: Any, n: int) -> Any:
    return pd.date_range(start=_start_stamp(pd, start), periods=n, freq=_offset(pd, freq))


def timestamps(start: Any, freq: Any, n: int) -> np.ndarray:
    """``n`` consecutive time stamps (datetime64[ns]) from ``start`` every ``freq``, as
    ``pandas.date_range`` makes them. Without pandas, ``freq`` must be a fixed step
    ("D", "h", "min", "s", "ms", "us", "ns") or a ``numpy.timedelta64``."""
    try:
        import pandas
    except ImportError:
        pandas = None
    if pandas is not None:
        return _date_range(pandas, start, freq, n).to_numpy(dtype="datetime64[ns]")
    if isinstance(freq, np.timedelta64):
        if not freq > np.timedelta64(0):
            raise ValueError(f"freq must be a positive frequency, got {freq!r}")
        step = freq
    elif isinstance(freq, str) and freq in _NUMPY_STEPS:
        step = np.timedelta64(1, _NUMPY_STEPS[freq])
    else:
        names = ", ".join(repr(f) for f in _NUMPY_STEPS)
        raise ValueError(f"freq must be one of {names} or a numpy.timedelta64 without pandas "
                         f"(pip install 'velmora[pandas]' for every pandas frequency), got {freq!r}")
    try:
        first = np.datetime64(start, "ns")
    except (TypeError, ValueError) as exc:
        raise ValueError(f"start must be a time stamp such as '2024-01-01', got {start!r}: {exc}") from None
    if np.isnat(first):
        raise ValueError(f"start must be a time stamp such as '2024-01-01', got {start!r}")
    return (first + np.arange(n) * step).astype("datetime64[ns]")


def period_freq(freq: Any, start: Any = DEFAULT_START) -> str:
    """The pandas period frequency that matches the time stamps of ``freq``: "M" for
    "MS" and "ME", "Q-DEC" for "QS", "h" for "h", ... GluonTS needs it for the
    ``start`` of an entry and as the ``freq`` of ``ListDataset`` and ``PandasDataset``.

    The stamps of ``freq`` from ``start`` must fall in consecutive periods; a frequency
    with no such period (semi-month "SMS", business hours "bh") is a ValueError."""
    pd = _pandas()
    stamps = _date_range(pd, start, freq, _PERIOD_PROBE)
    off = stamps.freq
    candidates: list[Any] = []
    # pandas deprecates business-day periods; this probe only asks whether one exists, so its warnings
    # are not the caller's to see
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        try:  # ticks, days, weeks and end-anchored offsets have a period of their own
            candidates.append(pd.PeriodDtype(off).freq)
        except (TypeError, ValueError, AttributeError):
            pass
        # begin-anchored and business offsets ("MS", "QS", "BMS", ...): the calendar period holding each stamp
        candidates += [f"{off.n}{code}" if off.n != 1 else code for code in ("M", "Q", "Y")]
        for cand in candidates:
            try:
                periods = stamps.to_period(cand)
            except (TypeError, ValueError):
                continue
            if (periods == pd.period_range(periods[0], periods=len(stamps), freq=periods.freq)).all():
                return periods.freqstr
    raise ValueError(f"freq {freq!r} has no pandas period frequency (its time stamps do not fall in "
                     "consecutive periods), which GluonTS needs for the start of a series")


def stamps_of(starts: np.ndarray, codes: np.ndarray, freqs: Any, owner: np.ndarray, pos: np.ndarray) -> np.ndarray:
    """Time stamps of points when every series has its own axis: point k belongs to series
    ``owner[k]`` at position ``pos[k]``; series i starts at ``starts[i]`` (datetime64[ns], on the grid of
    its frequency) and steps by ``freqs[codes[i]]``."""
    pd = _pandas()
    out = np.empty(pos.size, dtype="datetime64[ns]")
    point_codes = codes[owner]
    for k in np.unique(codes).tolist():
        sel = point_codes == k
        if not sel.any():
            continue
        off = _offset(pd, freqs[k])
        o, p = owner[sel], pos[sel]
        if isinstance(off, pd.offsets.Tick):  # a fixed step: plain arithmetic
            out[sel] = starts[o] + p * np.timedelta64(int(off.nanos), "ns")
            continue
        # A calendar step: one range covers every series that starts on its grid (a multiple of the
        # step, such as "2MS", runs from each start of its own).
        firsts = starts[o]
        for first in (np.unique(firsts) if off.n != 1 else [firsts.min()]):
            part = sel if off.n == 1 else sel & (starts[owner] == first)
            series_starts = starts[owner[part]]
            span = len(pd.date_range(pd.Timestamp(first), pd.Timestamp(series_starts.max()), freq=off))
            grid = pd.date_range(pd.Timestamp(first), periods=span + int(pos[part].max()) + 1,
                                 freq=off).to_numpy("datetime64[ns]")
            out[part] = grid[np.searchsorted(grid, series_starts) + pos[part]]
    return out


def to_series(values: Any, *, start: Any = DEFAULT_START, freq: Any = DEFAULT_FREQ, name: str | None = None) -> Any:
    """A series as a pandas Series with a DatetimeIndex.

    Parameters
    ----------
    values : array_like
        a one-dimensional series (for example the result of any generator here)
    start : str, datetime or pandas.Timestamp, default "2000-01-01"
        time stamp of the first value
    freq : str or pandas offset, default "D"
        spacing of the time stamps, any pandas frequency ("h", "D", "W", "MS", ...)
    name : str, optional
        name of the Series

    Returns
    -------
    pandas.Series
        the values (float64, not copied when already float64; NaN stays NaN) indexed by time

    Raises
    ------
    TypeError
        `values` is a single number, not a sequence.
    ValueError
        `values` is not one-dimensional; `start` is not a time stamp (``"NaT"``
        included); `freq` is not a pandas frequency.
    ImportError
        pandas is not installed (it is the optional extra ``velmora[pandas]``).

    Examples
    --------
    >>> from velmora import sim
    >>> s = sim.to_series(sim.random_walk(48, seed=1), start="2024-01-01", freq="h")
    >>> str(s.index[1])
    '2024-01-01 01:00:00'
    """
    pd = _pandas()
    arr = np.asarray(values)
    if arr.ndim == 0:
        raise TypeError(f"values must be a one-dimensional sequence of numbers, got {type(values).__name__}")
    if arr.ndim != 1:
        raise ValueError(f"values must be one-dimensional, got shape {arr.shape}")
    return pd.Series(arr, index=_date_range(pd, start, freq, arr.shape[0]), name=name)


def _pandas_column(pd: Any, arr: Any) -> Any:
    """A pyarrow array as pandas: integers with nulls stay integers (a nullable column), not float."""
    import pyarrow as pa

    if pa.types.is_integer(arr.type) and arr.null_count:
        values = arr.fill_null(0).to_numpy()
        return pd.arrays.IntegerArray(values, arr.is_null().to_numpy(zero_copy_only=False))
    return arr.to_pandas()


# ------------------------------------------------------------ the columnar type

class ColumnarBatch:
    """One batch: ``values``/``offsets`` and ``<inj>_indices``/``<inj>_offsets``
    for ``inj`` in cp, anom, miss (every offsets array has ``len(self) + 1``
    entries).

    Subclasses that carry one value per series (a component name, drawn
    parameters, ...) override :meth:`series_columns`; those columns then lead
    the one-row-per-series Arrow table and join the long table on request
    (``static=True``).
    """

    __slots__ = ("values", "offsets", "cp_indices", "cp_offsets", "anom_indices", "anom_offsets",
                 "miss_indices", "miss_offsets")
    # Layout of to_arrow() and of the Arrow capsules.
    layout = "series"

    def __init__(self, arrays: Mapping[str, np.ndarray]):
        for key in COLUMNS:
            setattr(self, key, arrays[key])
            setattr(self, _offsets_key(key), arrays[_offsets_key(key)])

    def __len__(self) -> int:
        return int(self.offsets.size) - 1

    def __repr__(self) -> str:
        return f"{type(self).__name__}({len(self)} series, {self.values.size} values)"

    def __getitem__(self, i: int) -> np.ndarray:
        return self.series(i)

    @property
    def lengths(self) -> np.ndarray:
        return np.diff(self.offsets)

    @property
    def unique_ids(self) -> np.ndarray:
        """The ``unique_id`` of every series in tables (int64, 0 … len - 1)."""
        return np.arange(len(self), dtype=np.int64)

    def series(self, i: int) -> np.ndarray:
        """Values of series ``i`` (a view into ``values``)."""
        return self.column_item("values", i)

    def column_item(self, key: str, i: int) -> np.ndarray:
        """Entry ``i`` of a list column (``values`` or one of INDEX_KEYS), as a view."""
        i = _series_index(i, len(self))
        off = getattr(self, _offsets_key(key))
        return getattr(self, key)[off[i]:off[i + 1]]

    def positions(self, flag: str, i: int) -> np.ndarray:
        """Positions in series ``i`` touched by ``flag`` ("changepoint", "anomaly" or "missing")."""
        if not isinstance(flag, str) or flag not in _FLAG_KEYS:
            names = ", ".join(repr(f) for f in FLAG_COLUMNS)
            raise ValueError(f"flag must be one of {names}; got {flag!r}")
        return self.column_item(_FLAG_KEYS[flag], i)

    def series_columns(self) -> dict[str, Any]:
        """Columns with one entry per series (NumPy or pyarrow arrays), in table order.
        None here; subclasses add theirs."""
        return {}

    def to_list(self) -> list[dict[str, np.ndarray]]:
        """The per-series dicts ``velmora.batch.generate_batch`` returns (copies)."""
        return [{key: self.column_item(key, i).copy() for key in COLUMNS} for i in range(len(self))]

    # ------------------------------------------------------------- conversions

    def arrow_column(self, key: str = "values", *, nulls: bool = True) -> Any:
        """A pyarrow LargeListArray over the NumPy buffers of one column, without a copy;
        NaN values are nulls (a validity bitmap beside the shared buffer) unless ``nulls`` is False."""
        return list_array(getattr(self, key), getattr(self, _offsets_key(key)), nulls=nulls)

    def _flag_masks(self) -> dict[str, np.ndarray]:
        lengths = self.lengths
        starts = self.offsets[:-1]
        masks = {}
        for name, key in _FLAG_KEYS.items():
            idx, off = getattr(self, key), getattr(self, _offsets_key(key))
            owner = np.repeat(np.arange(len(self)), np.diff(off))
            inside = idx < lengths[owner]  # an empty series still reports a changepoint at 0
            mask = np.zeros(self.values.size, dtype=bool)
            mask[(idx + starts[owner])[inside]] = True
            masks[name] = mask
        return masks

    def _long(self, start: Any, freq: Any, flags: bool, static: bool, y: Any) -> dict[str, Any]:
        lengths = self.lengths
        owner = np.repeat(np.arange(len(self), dtype=np.int64), lengths)
        pos = np.arange(self.values.size, dtype=np.int64) - self.offsets[:-1][owner]
        cols: dict[str, Any] = {"unique_id": self.unique_ids[owner], "ds": self._stamps(start, freq, owner, pos),
                                "y": y}
        if flags:
            cols.update(self._flag_masks())
        if static:
            for name, col in self.series_columns().items():
                cols[name] = np.repeat(col, lengths) if isinstance(col, np.ndarray) else col.take(owner)
        return cols

    def _stamps(self, start: Any, freq: Any, owner: np.ndarray, pos: np.ndarray) -> np.ndarray:
        """``ds`` of every point: the same axis for every series here; subclasses whose series carry
        their own frequency and start override it (see :func:`stamps_of`)."""
        lengths = self.lengths
        return timestamps(start, freq, int(lengths.max()) if lengths.size else 0)[pos]

    def to_pandas(self, *, start: Any = DEFAULT_START, freq: Any = DEFAULT_FREQ, flags: bool = False,
                  static: bool = False) -> Any:
        """Long table, one row per point: ``unique_id``, ``ds``, ``y``, as forecasting libraries
        read it (statsforecast, Darts, GluonTS's PandasDataset). ``y`` keeps NaN where a value is missing.

        ``flags=True`` adds one boolean column per injection (``changepoint``, ``anomaly``,
        ``missing``); ``static=True`` adds the per-series columns, repeated on every row. Both are
        off by default so that no library takes them as regressors. Every series starts at
        ``start``; ``freq`` is any pandas frequency."""
        pd = _pandas()
        cols = self._long(start, freq, flags, static, self.values)
        return pd.DataFrame({k: v if isinstance(v, np.ndarray) else _pandas_column(pd, v) for k, v in cols.items()})

    def to_arrow(self, *, layout: str | None = None, start: Any = DEFAULT_START, freq: Any = DEFAULT_FREQ,
                 flags: bool = False, static: bool = False) -> Any:
        """The batch in Arrow; NaN values are nulls, and the values buffer is shared with NumPy.

        ``layout="series"``: a RecordBatch with one row per series, the per-series columns then
        ``values``, ``cp_indices``, ``anom_indices`` and ``miss_indices`` as LargeList columns,
        without a copy. ``layout="long"``: the table of :meth:`to_pandas` as a ``pyarrow.Table``
        (pandas optional: without it ``freq`` must be a fixed step such as "D", "h", "min", "s"
        or a ``numpy.timedelta64``). The default is the class's ``layout``."""
        import pyarrow as pa

        layout = self.layout if layout is None else layout
        batch = self._record_batch(layout, start, freq, flags, static)
        return pa.Table.from_batches([batch]) if layout == "long" else batch

    def _record_batch(self, layout: str, start: Any = DEFAULT_START, freq: Any = DEFAULT_FREQ, flags: bool = False,
                      static: bool = False) -> Any:
        import pyarrow as pa

        if layout == "series":
            cols = dict(self.series_columns())
            cols.update((key, self.arrow_column(key)) for key in COLUMNS)
        elif layout == "long":
            cols = self._long(start, freq, flags, static, float_array(self.values))
            cols["unique_id"] = _int_array(cols["unique_id"])
        else:
            raise ValueError(f"layout must be one of {', '.join(repr(x) for x in LAYOUTS)}; got {layout!r}")
        return pa.RecordBatch.from_pydict(cols)

    def to_gluonts(self, *, start: Any = DEFAULT_START, freq: Any = DEFAULT_FREQ) -> list[dict[str, Any]]:
        """GluonTS entries ``{"start", "target", "item_id"}``, one per series.

        ``start`` is the ``pandas.Period`` that holds the first time stamp of :meth:`to_pandas`,
        in the period frequency matching ``freq`` (:func:`period_freq`: "M" for "MS" and "ME",
        "Q-DEC" for "QS", ...); give that frequency to ``ListDataset``. ``target`` is a view of
        the values (NaN where missing, which GluonTS reads as unobserved). No flags."""
        pd = _pandas()
        first = pd.Period(_date_range(pd, start, freq, 1)[0], freq=period_freq(freq, start))
        ids = self.unique_ids
        return [{"start": first, "target": self.series(i), "item_id": int(ids[i])} for i in range(len(self))]

    def __arrow_c_array__(self, requested_schema: Any = None) -> tuple[Any, Any]:
        return self._record_batch(self.layout).__arrow_c_array__(requested_schema)

    def __arrow_c_stream__(self, requested_schema: Any = None) -> Any:
        import pyarrow as pa

        rb = self._record_batch(self.layout)
        return pa.RecordBatchReader.from_batches(rb.schema, [rb]).__arrow_c_stream__(requested_schema)


class Panel(ColumnarBatch):
    """Many series of one kind as flat arrays, with the positions of every injection
    (what ``velmora.sim.panel`` returns).

    Series ``i`` (``unique_id`` ``i``) is ``values[offsets[i]:offsets[i+1]]`` (``panel[i]``);
    ``positions(flag, i)`` gives the positions touched by an injection, and ``flags[name]`` holds
    ``(indices, offsets)`` for each ("changepoint", "anomaly", "missing"). ``to_arrow()`` and
    the Arrow capsules give the long table.
    """

    __slots__ = ("kind",)
    layout = "long"

    def __init__(self, kind: str, arrays: Mapping[str, np.ndarray]):
        super().__init__(arrays)
        self.kind = kind

    def __repr__(self) -> str:
        return f"Panel({self.kind!r}, {len(self)} series, {self.values.size} values)"

    @property
    def flags(self) -> dict[str, tuple[np.ndarray, np.ndarray]]:
        return {name: (getattr(self, key), getattr(self, _offsets_key(key))) for name, key in _FLAG_KEYS.items()}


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
