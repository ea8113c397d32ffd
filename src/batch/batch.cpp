/*
 * Makes batches of series: each series comes from the registry's generate_series with its own
 * generator seed, then the enabled changepoint, anomaly and missing-data injections rewrite it in
 * place, each with its own seed. generate_one sizes a SeriesResult and fills it through
 * generate_into. run_batch maps generate_one over one spec on the worker pool. run_multi_batch
 * flattens several specs into one job list so all their series share the pool, then regroups the
 * results by spec. generate_into reads pi_seeds at 3*i to 3*i+2 with no check of its own;
 * check_pi_seeds is the test of that length.
 */
#include "batch/batch.hpp"

#include <algorithm>
#include <string>

#include "parallel/pool.hpp"
#include "pattern_injection/pattern_injection.hpp"
#include "rng/rng.hpp"

namespace velmora {

Status check_pi_seeds(const BatchSpec& spec) {
  // Three seeds per series, one per injection; for example, 4 series need 12.
  const std::size_t needed = spec.lengths.size() * 3;
  if (spec.pi_seeds.size() < needed) {
    return Status::error("pi_seeds length " + std::to_string(spec.pi_seeds.size()) + " < " +
                         std::to_string(needed) + " (n_series \xc3\x97 3)");
  }
  return Status::ok();
}

Status generate_into(const BatchSpec& spec, std::size_t i, double* data, std::vector<int64_t>& cp,
                     std::vector<int64_t>& anom, std::vector<int64_t>& miss) {
  // Seed this series and the next few together: a worker runs consecutive
  // series, and a seed prepared in vain costs a little time only.
  if (!seed_prepared(spec.gen_seeds[i])) {
    // The count is capped at n_series() - i, so the prepared range stops at the last series; at i
    // = n - 2, at most 2 seeds are prepared.
    prepare_seeds(spec.gen_seeds.data() + i, std::min(kPreparedSeeds, spec.n_series() - i));
  }
  const int32_t length = spec.lengths[i];
  Status s = generate_series(spec.gen_type, spec.scalar_params, spec.array_params, length,
                             spec.gen_seeds[i], data, spec.package_kinds);
  if (!s) return s;

  // Fixed order, each injection with its own seed, so toggling one never
  // shifts the draws of another.
  const PatternConfig& c = spec.pattern;
  // A negative length gives an empty span, so the injections see no values.
  const std::span<double> series(data, length > 0 ? static_cast<std::size_t>(length) : 0);
  if (c.changepoints) {
    if (Status st = inject_changepoints(series, spec.pi_seeds[3 * i], changepoint_params(c), cp); !st) return st;
  }
  if (c.anomalies) {
    if (Status st = inject_anomalies(series, spec.pi_seeds[3 * i + 1], anomaly_params(c), anom); !st) return st;
  }
  if (c.missing_data) {
    if (Status st = inject_missingness(series, spec.pi_seeds[3 * i + 2], missing_params(c), miss); !st) return st;
  }
  return Status::ok();
}

Status generate_one(const BatchSpec& spec, std::size_t i, SeriesResult& out) {
  const int32_t length = spec.lengths[i];
  out.values.assign(length > 0 ? static_cast<std::size_t>(length) : 0, 0.0);
  return generate_into(spec, i, out.values.data(), out.cp_indices, out.anom_indices, out.miss_indices);
}

Status run_batch(const BatchSpec& spec, parallel::WorkerPool& pool, std::vector<SeriesResult>& out) {
  // Pre-sizing lets each worker write only its own slot by index.
  out.assign(spec.n_series(), SeriesResult{});
  return parallel::map_into(pool, out, parallel::Keep::first_stored,
                            [&](std::size_t i, SeriesResult& r) { return generate_one(spec, i, r); });
}

Status run_multi_batch(const std::vector<BatchSpec>& specs, parallel::WorkerPool& pool,
                       std::vector<std::vector<SeriesResult>>& out) {
  struct Job {
    std::size_t spec;
    std::size_t series;
  };
  std::vector<Job> jobs;
  for (std::size_t s = 0; s < specs.size(); ++s) {
    for (std::size_t i = 0; i < specs[s].n_series(); ++i) jobs.push_back(Job{s, i});
  }
  // flat[j] belongs to jobs[j].
  std::vector<SeriesResult> flat(jobs.size());
  Status status = parallel::map_into(pool, flat, parallel::Keep::first_stored, [&](std::size_t j, SeriesResult& r) {
    return generate_one(specs[jobs[j].spec], jobs[j].series, r);
  });
  // out is cleared before the status check, so a failure leaves it empty, not partly filled.
  out.clear();
  if (!status) return status;
  out.resize(specs.size());
  // jobs were built spec by spec with ascending series, so pushing in j order keeps each spec's
  // series in index order.
  for (std::size_t j = 0; j < jobs.size(); ++j) out[jobs[j].spec].push_back(std::move(flat[j]));
  return status;
}

}  // namespace velmora
