"""Generate a corpus on a dask.distributed cluster, one Parquet shard per range
of series, and check it against a single-process run.

Every series depends only on the corpus settings and its index (generator seed
= base seed + index), so the shards can be made on any worker in any order and
still equal the single-process corpus bit for bit.

Local run (starts a LocalCluster of worker processes on this machine):

    pip install 'velmora[cli]' 'dask[distributed]'
    python examples/distributed_dask.py corpus_shards --n-series 20000 --length 512

Several machines: start a scheduler on one machine and a worker on each
machine, all with the same velmora version installed, and give every worker
the same path to shared storage (an NFS mount, say):

    dask scheduler                                   # on the head node
    dask worker tcp://head:8786 --nthreads 1         # on every machine
    python examples/distributed_dask.py /shared/corpus --scheduler tcp://head:8786

Each worker writes its shards itself (atomically), so nothing large travels
through the scheduler. ``--nthreads 1`` leaves the cores to velmora's own
thread pool (``--engine-workers``, 0 = one thread per core).
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

from velmora import catalog, corpus


def build_spec(n_series: int, length: int, seed: int) -> corpus.CorpusSpec:
    kind = catalog.KINDS["seasonal"]
    params = catalog.kind_example_params(kind) | {"seasonality_period": 24, "noise_level": 0.3}
    flat = catalog.flatten(kind, params)
    return corpus.CorpusSpec(
        kind=kind.name,
        scalars=tuple(flat.scalars.tolist()),
        arrays=(),
        n_series=n_series,
        seed=seed,
        length=length,
        pi_config={"anomalies": True, "anomaly_types": ["spike", "dip"], "anomaly_fraction": 0.01,
                   "spike_magnitude": 5.0, "dip_magnitude": -5.0, "missing_data": True, "missing_rate": 0.02},
    )


def same_as_single_process(spec: corpus.CorpusSpec, shard_paths: list[str]) -> bool:
    _, rows = corpus.read(sorted(shard_paths))
    if len(rows) != spec.n_series:
        return False
    # The single-process run, chunk by chunk in its flat columnar form.
    for chunk in corpus.generate(spec):
        for i in range(len(chunk)):
            row = rows[chunk.start + i]
            if not all(np.array_equal(row[key], chunk.batch.column_item(key, i), equal_nan=True)
                       for key in ("values", "cp_indices", "anom_indices", "miss_indices")):
                return False
    return True


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out_dir", help="directory for the Parquet shards (shared storage on a real cluster)")
    ap.add_argument("--scheduler", help="address of a running scheduler; default: a local cluster")
    ap.add_argument("--processes", type=int, default=2, help="worker processes of the local cluster")
    ap.add_argument("--n-series", type=int, default=2000)
    ap.add_argument("--length", type=int, default=256)
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--shard-size", type=int, default=500, help="series per shard")
    ap.add_argument("--engine-workers", type=int, default=1, help="velmora threads per shard (0 = all cores)")
    ap.add_argument("--codec", choices=corpus.CODECS, default=corpus.DEFAULT_CODEC, help="Parquet compression")
    ap.add_argument("--float-encoding", choices=corpus.FLOAT_ENCODINGS, default=corpus.DEFAULT_FLOAT_ENCODING,
                    help="Parquet encoding of the values")
    ap.add_argument("--no-verify", action="store_true", help="skip the single-process comparison")
    args = ap.parse_args(argv)

    from dask.distributed import Client, LocalCluster

    os.makedirs(args.out_dir, exist_ok=True)
    spec = build_spec(args.n_series, args.length, args.seed)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.processes, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        paths = corpus.generate_sharded(client, spec, args.out_dir, args.shard_size, args.engine_workers,
                                        codec=args.codec, float_encoding=args.float_encoding)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"wrote {len(paths)} shards of {spec.kind} series to {args.out_dir}")
    if not args.no_verify:
        ok = same_as_single_process(spec, paths)
        print("identical to a single-process run" if ok else "MISMATCH with the single-process run")
        return 0 if ok else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
