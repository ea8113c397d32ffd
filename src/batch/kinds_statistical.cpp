// Batch adapters of the statistical generators.
#include "batch/generated/statistical_adapters.inc"
