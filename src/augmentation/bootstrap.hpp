// Moving block bootstrap: trend and seasonal kept, the residual resampled in
// randomly placed overlapping blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "augmentation/decompose.hpp"
#include "common/errors.hpp"

namespace velmora {

// Block starts and the offset are int32 draws, which bounds the length.
inline constexpr std::size_t kMaxBootstrapLength = 2147483647;

// 2 <= block_size <= n, and n within the draw range.
Status check_block_bootstrap(std::size_t n, uint64_t block_size);

// One bootstrap series of d (n values) into out; sizes already checked.
void block_bootstrap(const Decomposition& d, std::size_t block_size, uint64_t seed, double* out);

// Decomposes x once, then one series per seed, in seed order.
Status moving_block_bootstrap(std::span<const double> x, uint64_t block_size,
                              std::span<const uint64_t> seeds, std::optional<uint64_t> period,
                              std::vector<std::vector<double>>& out);

}  // namespace velmora
