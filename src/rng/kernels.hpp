// The bulk steps of the MT19937-64 engine: twisting a range of state words
// and tempering them into outputs. Each has a portable version and an AVX2
// one picked at run time; both give the same words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::rng_kernels {

inline constexpr std::size_t kWords = 312;
inline constexpr std::size_t kShift = 156;

enum class Kernel { Portable, Avx2 };

// The fastest kernel this processor runs.
Kernel best_kernel();

// Twists words [begin, end) of a generation in place, exactly as the
// in-order loop over 0 … 311 does: word i reads word i + 1 (word 0 for the
// last) before it is twisted and word i ± kShift, already twisted when it
// lies below i. Words below begin must have been twisted already.
void twist_words(uint64_t* state, std::size_t begin, std::size_t end, Kernel kernel = best_kernel());

// out[i] = temper(state[i]) for i in [begin, end).
void temper_words(const uint64_t* state, uint64_t* out, std::size_t begin, std::size_t end,
                  Kernel kernel = best_kernel());

}  // namespace velmora::rng_kernels
