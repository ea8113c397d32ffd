// Batch adapters of the volatility generators.
#include "batch/generated/volatility_adapters.inc"
