"""velmora._columnar: flat batches equal the list-returning batch entries bit
for bit (values and every injection list) for every kind and worker count,
fail with the same exceptions, and hand their buffers to Arrow without a copy."""

import numpy as np
import pytest

import velmora
from velmora import _columnar, catalog, columnar
from velmora._lib import batch

KINDS = sorted(catalog.KINDS.values(), key=lambda k: k.code)
INJECT_ALL = {"changepoints": True, "num_changepoints": 2, "changepoint_type": "mixed",
              "anomalies": True, "anomaly_types": ["spike", "dip", "level_shift"], "anomaly_fraction": 0.05,
              "spike_magnitude": 4.0, "dip_magnitude": -4.0, "level_shift_magnitude": 2.0,
              "level_shift_duration": 3, "missing_data": True, "missing_rate": 0.1}
CONFIGS = {"plain": {}, "all-injections": INJECT_ALL,
           "missing-block": {"missing_data": True, "missing_pattern": "block", "missing_rate": 0.2,
                             "missing_block_size": 3}}


def kind_args(kind, n=7, seed=2**64 - 3, config=None, n_workers=0):
    flat = catalog.flatten(kind, catalog.kind_example_params(kind))
    lengths = (20 + (np.arange(n) * 7) % 23).astype(np.int32)
    gen = (np.arange(n, dtype=np.uint64) + np.uint64(seed))
    pi = np.arange(3 * n, dtype=np.uint64) * np.uint64(0x9E3779B97F4A7C15)
    return (kind.code, flat.scalars, list(flat.arrays), lengths, gen, pi, dict(config or {}), n_workers)


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a.view(np.uint8), b.view(np.uint8))


def assert_equal_to_lists(cb, rows):
    assert isinstance(cb, columnar.ColumnarBatch) and len(cb) == len(rows)
    for key in columnar.COLUMNS:
        offsets = getattr(cb, "offsets" if key == "values" else key.replace("indices", "offsets"))
        assert offsets.dtype == np.int64 and offsets[0] == 0
        assert offsets[-1] == getattr(cb, key).size
    for i, row in enumerate(rows):
        for key in columnar.COLUMNS:
            assert same_bits(cb.column_item(key, i), row[key]), (i, key)


@pytest.mark.parametrize("n_workers", [0, 1, 2, 7])
@pytest.mark.parametrize("config", CONFIGS.values(), ids=CONFIGS.keys())
@pytest.mark.parametrize("kind", KINDS, ids=[k.name for k in KINDS])
def test_every_kind_equals_generate_batch(kind, config, n_workers):
    args = kind_args(kind, config=config, n_workers=n_workers)
    # The list entry on one worker is the reference (the flat entry on one worker for a kind the list
    # entry does not serve).
    if kind.package_only:
        rows = columnar.generate_batch(*args[:-1], 1).to_list()
    else:
        rows = batch.generate_batch(*args[:-1], 1)
    assert_equal_to_lists(columnar.generate_batch(*args), rows)


@pytest.mark.parametrize("n_workers", [0, 1, 2, 7])
def test_multi_batch_equals_generate_multi_batch(n_workers):
    specs = []
    for kind, config in [(catalog.KINDS["garch"], INJECT_ALL), (catalog.KINDS["seasonal"], {}),
                         (catalog.KINDS["mar"], CONFIGS["missing-block"])]:
        code, scalars, arrays, lengths, gen, pi, cfg, _ = kind_args(kind, n=5, seed=11, config=config)
        specs.append({"gen_type": code, "scalar_params": scalars, "array_params": arrays, "lengths": lengths,
                      "gen_seeds": gen, "pi_seeds": pi, "pi_config": cfg})
    # A spec with no series still gives its (empty) batch.
    specs.insert(1, dict(specs[0], lengths=np.empty(0, np.int32)))
    ref = batch.generate_multi_batch(specs, 1)
    got = columnar.generate_multi_batch(specs, n_workers)
    assert len(got) == len(ref) == 4 and len(got[1]) == 0
    for cb, rows in zip(got, ref):
        assert_equal_to_lists(cb, rows)
    assert columnar.generate_multi_batch([], n_workers) == []


def test_fewer_seeds_than_lengths_and_empty_batches():
    code, scalars, arrays, lengths, gen, pi, cfg, _ = kind_args(catalog.KINDS["random_walk"], n=6)
    cb = columnar.generate_batch(code, scalars, arrays, lengths, gen[:4], pi, INJECT_ALL, 2)
    assert_equal_to_lists(cb, batch.generate_batch(code, scalars, arrays, lengths, gen[:4], pi, INJECT_ALL, 1))
    assert len(cb) == 4
    # No lengths: an empty batch before any check, as the list entry returns [].
    empty = columnar.generate_batch(17, np.empty(0), [], np.empty(0, np.int32), gen, np.empty(0, np.uint64), {},
                                    10**6)
    assert len(empty) == 0 and empty.values.size == 0
    assert all(getattr(empty, k).tolist() == [0] for k in ("offsets", "cp_offsets", "anom_offsets", "miss_offsets"))


def _rw(**over):
    args = dict(gen_type=0, scalar_params=np.array([0.0, 1.0, 0.0, 0.0, 0.0]), array_params=[],
                lengths=np.full(6, 12, dtype=np.int32), gen_seeds=np.arange(6, dtype=np.uint64),
                pi_seeds=np.arange(18, dtype=np.uint64), pi_config_dict={}, n_workers=2)
    args.update(over)
    return args


ERROR_CASES = {
    "unknown kind": _rw(gen_type=17),
    "too few scalars": _rw(scalar_params=np.zeros(2)),
    "scalars wrong dtype": _rw(scalar_params=np.zeros(5, dtype=np.float32)),
    "arrays not a list": _rw(array_params=(np.zeros(2),)),
    "array item wrong dtype": _rw(array_params=[np.zeros(2, dtype=np.int64)]),
    "lengths wrong dtype": _rw(lengths=np.full(6, 12, dtype=np.int64)),
    "config not a dict": _rw(pi_config_dict=[]),
    "negative n_workers": _rw(n_workers=-1),
    "pool too large": _rw(n_workers=5000),
    "pi_seeds short": _rw(pi_seeds=np.arange(17, dtype=np.uint64)),
    # The lowest failing series decides the message, whatever the worker count.
    "negative lengths": _rw(lengths=np.array([3, 4, -2, 5, -9, 1], dtype=np.int32), n_workers=7),
    "abort in series": _rw(scalar_params=np.array([0.0, 1.0, 0.0, 1.0, 1.5])),
    "injection error": _rw(pi_config_dict={"anomalies": True, "anomaly_types": [], "anomaly_fraction": 0.2}),
    "changepoint error": _rw(pi_config_dict={"changepoints": True, "num_changepoints": -1}),
    "missingness abort": _rw(pi_config_dict={"missing_data": True, "missing_pattern": "block",
                                             "missing_block_size": 0, "missing_rate": 0.1}),
    "sarima layout": _rw(gen_type=2, scalar_params=np.array([-1.0, 0, 0, 0, 1, 0, 0, 0, 0]),
                         array_params=[np.zeros(1), np.zeros(1)]),
}


def outcome(fn, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    e = info.value
    return type(e), str(e), getattr(e, "__notes__", None)


@pytest.mark.parametrize("entry", [_columnar.generate_batch, columnar.generate_batch], ids=["native", "wrapper"])
@pytest.mark.parametrize("case", ERROR_CASES.values(), ids=ERROR_CASES.keys())
def test_errors_equal_generate_batch(case, entry):
    ref_args = dict(case, n_workers=1) if case["n_workers"] not in (-1, 5000) else case
    expected = outcome(batch.generate_batch, **ref_args)
    assert outcome(entry, **case) == expected
    assert outcome(entry, *case.values()) == expected


# Two bad lengths of 4000, told apart by their values: series 1998 is slow to
# fail (it comes after a long series in its chunk), 2001 quick.
N_RACE = 4000


def _race_lengths(lengths):
    lengths = np.array(lengths, dtype=np.int32)
    lengths[1998], lengths[2001] = -1, -2
    return lengths


def _columnar_race():
    lengths = _race_lengths(np.full(N_RACE, 16))
    lengths[1997] = 200_000
    _columnar.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [], lengths,
                             np.arange(N_RACE, dtype=np.uint64), np.zeros(3 * N_RACE, np.uint64), {}, 4)


def _recipe_race(monkeypatch):
    from velmora import _recipe_core, recipes

    plan = _recipe_core._plan

    def bad_plan(*args):
        p = plan(*args)
        p.lengths[:] = _race_lengths(p.lengths)
        p.lengths[1997] = 200_000
        return p

    monkeypatch.setattr(_recipe_core, "_plan", bad_plan)
    recipe = {"component": [{"name": "rw", "kind": "random_walk", "params": {}}]}
    recipes.generate(recipe, N_RACE, length=16, n_workers=4)


@pytest.mark.parametrize("race", [_columnar_race, _recipe_race], ids=["columnar", "recipe"])
def test_parallel_failure_names_the_lowest_series_in_every_run(race, monkeypatch):
    args = (monkeypatch,) if race is _recipe_race else ()
    for _ in range(20):
        with pytest.raises(ValueError, match=r"length must be >= 0, got -1$"):
            race(*args)


def test_list_batch_keeps_the_failure_stored_first():
    # velmora._lib states this rule: either bad series may be named.
    lengths = _race_lengths(np.full(N_RACE, 16))
    seen = set()
    for _ in range(5):
        with pytest.raises(ValueError, match=r"^random_walk: length must be >= 0, got -[12]$") as info:
            batch.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [], lengths,
                                 np.arange(N_RACE, dtype=np.uint64), np.zeros(3 * N_RACE, np.uint64), {}, 4)
        seen.add(str(info.value))
    assert seen


def test_signatures_equal_the_list_entries():
    import inspect

    for name in ("generate_batch", "generate_multi_batch"):
        assert inspect.signature(getattr(_columnar, name)) == inspect.signature(getattr(batch, name))


def test_binding_errors_and_internal_abort_class():
    args = list(_rw().values())
    for call in ([], args[:3], args + [0], ):
        assert outcome(_columnar.generate_batch, *call) == outcome(batch.generate_batch, *call)
    assert outcome(_columnar.generate_batch, *args, bogus=1) == outcome(batch.generate_batch, *args, bogus=1)
    with pytest.raises(velmora.InternalAbort, match="Student's t df must be > 2"):
        _columnar.generate_batch(**ERROR_CASES["abort in series"])


def _spec(**over):
    d = {"gen_type": 0, "scalar_params": np.array([0.0, 1.0, 0.0, 0.0, 0.0]), "array_params": [],
         "lengths": np.full(3, 8, dtype=np.int32), "gen_seeds": np.arange(3, dtype=np.uint64),
         "pi_seeds": np.arange(9, dtype=np.uint64), "pi_config": {}}
    d.update(over)
    return d


MULTI_ERROR_CASES = {
    "not a list": ((_spec(),), 0),
    "item not a dict": ([_spec(), 3], 0),
    "missing key": ([{k: v for k, v in _spec().items() if k != "lengths"}], 0),
    "bad gen_type": ([_spec(gen_type="x")], 0),
    "pi_seeds short in second": ([_spec(), _spec(pi_seeds=np.arange(8, dtype=np.uint64))], 0),
    "first failing series across specs": ([_spec(), _spec(lengths=np.array([4, -1, -3], np.int32)),
                                           _spec(gen_type=99)], 2),
    "pool too large": ([_spec()], 5000),
}


@pytest.mark.parametrize("case", MULTI_ERROR_CASES.values(), ids=MULTI_ERROR_CASES.keys())
def test_multi_batch_errors_equal(case):
    specs, n_workers = case
    expected = outcome(batch.generate_multi_batch, specs, 1 if n_workers != 5000 else n_workers)
    assert outcome(_columnar.generate_multi_batch, specs, n_workers) == expected
    assert outcome(columnar.generate_multi_batch, specs, n_workers) == expected


def test_arrow_shares_the_numpy_buffers():
    pa = pytest.importorskip("pyarrow")
    code, scalars, arrays, lengths, gen, pi, _, _ = kind_args(catalog.KINDS["seasonal"], n=9)
    cb = columnar.generate_batch(code, scalars, arrays, lengths, gen, pi, INJECT_ALL, 2)
    rb = cb.to_arrow()
    assert rb.schema.names == list(columnar.COLUMNS)
    for key in columnar.COLUMNS:
        col = rb.column(key)
        assert isinstance(col, pa.LargeListArray)
        offsets_key = "offsets" if key == "values" else key.replace("indices", "offsets")
        assert col.buffers()[1].address == getattr(cb, offsets_key).ctypes.data
        assert col.values.buffers()[1].address == getattr(cb, key).ctypes.data
        for i in range(len(cb)):
            assert col[i].values.to_numpy(zero_copy_only=False).tobytes() == cb.column_item(key, i).tobytes()
    # The Arrow PyCapsule interface: array and stream consumers get the same table, still uncopied.
    via_array = pa.record_batch(cb)
    via_stream = pa.RecordBatchReader.from_stream(cb).read_all()
    for got in (via_array, via_stream):
        assert got.schema == rb.schema and got.num_rows == len(cb)
        for key in columnar.COLUMNS:
            col = got.column(key)
            col = col.combine_chunks() if hasattr(col, "combine_chunks") else col
            data = col.values.buffers()[1]
            assert bytes(data)[:getattr(cb, key).nbytes] == getattr(cb, key).tobytes()
    assert via_array.column("values").values.buffers()[1].address == cb.values.ctypes.data
    # The buffers outlive the batch object that made them.
    values_address = cb.values.ctypes.data
    del cb
    assert rb.column("values").values.buffers()[1].address == values_address
    values = rb.column("values").values
    assert np.isfinite(values.to_numpy(zero_copy_only=False)).any()
    # NaN (the missing values) are nulls beside the shared buffer.
    assert values.null_count == np.count_nonzero(np.isnan(values.to_numpy(zero_copy_only=False))) > 0


def test_series_views_and_to_list():
    code, scalars, arrays, lengths, gen, pi, _, _ = kind_args(catalog.KINDS["random_walk"], n=5)
    cb = columnar.generate_batch(code, scalars, arrays, lengths, gen, pi, INJECT_ALL, 0)
    ref = batch.generate_batch(code, scalars, arrays, lengths, gen, pi, INJECT_ALL, 1)
    assert cb.lengths.tolist() == lengths.tolist()
    assert np.shares_memory(cb.series(-1), cb.values) and same_bits(cb.series(-1), ref[-1]["values"])
    for got, want in zip(cb.to_list(), ref):
        assert got.keys() == want.keys() and all(same_bits(got[k], want[k]) for k in want)
    with pytest.raises(IndexError):
        cb.series(5)
