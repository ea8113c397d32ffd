// Batch adapters of the stochastic-process generators.
#include "batch/generated/stochastic_adapters.inc"
