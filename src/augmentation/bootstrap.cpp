/*
 * Builds bootstrap replicates of a series by decomposing it once, then, for each seed, rebuilding
 * the residual from randomly started blocks of length block_size that are joined and cut at a
 * random offset. The rebuilt residual is added back to the unchanged trend and seasonal parts.
 * check_block_bootstrap must pass before block_bootstrap runs, because block_bootstrap checks no
 * bounds.
 */
#include "augmentation/bootstrap.hpp"

#include <algorithm>
#include <string>

#include "rng/rng.hpp"

namespace velmora {

Status check_block_bootstrap(std::size_t n, uint64_t block_size) {
  if (block_size < 2 || block_size > n) {
    return Status::error("block_size must be in [2, len(values)]");
  }
  // Keeping n within int32 range means the casts of n - b + 1 and b for the draws cannot wrap.
  if (n > kMaxBootstrapLength) {
    return Status::error("values must contain at most " + std::to_string(kMaxBootstrapLength) +
                         " observations for the block bootstrap");
  }
  return Status::ok();
}

void block_bootstrap(const Decomposition& d, std::size_t block_size, uint64_t seed, double* out) {
  const std::size_t n = d.residual.size();
  const std::size_t b = block_size;
  // The two extra blocks make the buffer longer than n + b. For example, n = 10 and b = 3 give 5
  // blocks and 15 values, so n values read from any offset up to b stay inside it.
  const std::size_t n_blocks = n / b + 2;
  const double* residual = d.residual.data();
  std::vector<double> buffer(n_blocks * b);
  Rng rng(seed);
  const auto start_limit = static_cast<int32_t>(n - b + 1);
  for (std::size_t k = 0; k < n_blocks; ++k) {
    const auto start = static_cast<std::size_t>(rng.int_range(0, start_limit));
    std::copy(residual + start, residual + start + b, buffer.begin() + static_cast<std::ptrdiff_t>(k * b));
  }
  const auto offset = static_cast<std::size_t>(rng.int_range(0, static_cast<int32_t>(b)));
  for (std::size_t k = 0; k < n; ++k) out[k] = d.trend[k] + d.seasonal[k] + buffer[offset + k];
}

Status moving_block_bootstrap(std::span<const double> x, uint64_t block_size,
                              std::span<const uint64_t> seeds, std::optional<uint64_t> period,
                              std::vector<std::vector<double>>& out) {
  Decomposition d;
  // Decomposition errors (too few values, non-finite values, a bad period) are reported before any
  // block-size error.
  if (Status s = classical_decomposition(x, period, d); !s) return s;
  if (Status s = check_block_bootstrap(x.size(), block_size); !s) return s;
  out.clear();
  out.reserve(seeds.size());
  for (uint64_t seed : seeds) {
    std::vector<double> series(x.size());
    block_bootstrap(d, static_cast<std::size_t>(block_size), seed, series.data());
    out.push_back(std::move(series));
  }
  return Status::ok();
}

}  // namespace velmora
