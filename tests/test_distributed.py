"""A corpus made on a local dask cluster of worker processes, one Parquet shard
per series range, equals the single-process corpus."""

import os

import numpy as np
import pytest

from velmora import catalog, corpus

if os.environ.get("CI"):
    from dask.distributed import Client, LocalCluster  # CI installs the test extra: no skip there
else:
    distributed = pytest.importorskip("dask.distributed")
    pytest.importorskip("pyarrow")
    Client, LocalCluster = distributed.Client, distributed.LocalCluster


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    with Client(cluster) as c:
        yield c
    cluster.close()


def spec_for(kind_name, n_series, **overrides):
    kind = catalog.KINDS[kind_name]
    flat = catalog.flatten(kind, catalog.kind_example_params(kind))
    return corpus.CorpusSpec(kind=kind_name, scalars=tuple(flat.scalars.tolist()),
                             arrays=tuple(tuple(a.tolist()) for a in flat.arrays), n_series=n_series, **overrides)


@pytest.mark.parametrize("spec", [
    spec_for("seasonal", 37, seed=2**64 - 20, length=30, length_max=70,
             pi_config={"changepoints": True, "num_changepoints": 1, "missing_data": True, "missing_rate": 0.1}),
    spec_for("garch", 20, seed=5, length=64,
             pi_config={"anomalies": True, "anomaly_types": ["spike"], "anomaly_fraction": 0.05,
                        "spike_magnitude": 4.0}),
], ids=["seasonal-varied-lengths", "garch"])
@pytest.mark.parametrize("options", [{}, {"codec": "zstd", "float_encoding": "plain"}], ids=["default", "zstd-plain"])
def test_shards_from_worker_processes_equal_single_process_run(client, tmp_path, spec, options):
    worker_pids = set(client.run(os.getpid).values())
    assert len(worker_pids) == 2 and os.getpid() not in worker_pids

    paths = corpus.generate_sharded(client, spec, str(tmp_path), shard_size=8, **options)
    expected_ranges = corpus.shard_ranges(spec.n_series, 8)
    assert paths == [corpus.shard_path(str(tmp_path), lo, hi) for lo, hi in expected_ranges]
    assert sorted(os.listdir(tmp_path)) == [os.path.basename(p) for p in paths]

    read_spec, rows = corpus.read(paths)
    assert read_spec == spec
    single = [r for chunk in corpus.generate(spec) for r in chunk.results]
    assert [r["series"] for r in rows] == list(range(spec.n_series))
    assert len(single) == len(rows)
    for row, ref in zip(rows, single):
        np.testing.assert_array_equal(row["values"], ref["values"])
        for key in ("cp_indices", "anom_indices", "miss_indices"):
            np.testing.assert_array_equal(row[key], ref[key])
