// Batch adapters of the multivariate generators.
#include "batch/generated/multivariate_adapters.inc"
