// Batch adapters of the domain generators.
#include "batch/generated/domain_adapters.inc"
