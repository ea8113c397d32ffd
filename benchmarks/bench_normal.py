"""Raw standard-normal throughput: seasonal() with period 1 and no signal
returns the draws themselves; compared with NumPy's Generator."""

import numpy as np

from _common import best_of, report
from velmora._lib import statistical

N = 1_000_000


def main() -> None:
    rng = np.random.default_rng(1)
    ours = best_of(lambda: statistical.seasonal(N, 1, 0.0, 0.0, 1.0, 0.0, 7))
    peer = best_of(lambda: rng.standard_normal(N))
    report([(f"standard normal, n={N:,}", ours, peer)])


if __name__ == "__main__":
    main()
