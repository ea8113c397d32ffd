#include "batch/batch.hpp"

#include <algorithm>
#include <string>

#include "parallel/pool.hpp"
#include "pattern_injection/pattern_injection.hpp"
#include "rng/rng.hpp"

namespace velmora {

Status check_pi_seeds(const BatchSpec& spec) {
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
    prepare_seeds(spec.gen_seeds.data() + i, std::min(kPreparedSeeds, spec.n_series() - i));
  }
  const int32_t length = spec.lengths[i];
  Status s = generate_series(spec.gen_type, spec.scalar_params, spec.array_params, length,
                             spec.gen_seeds[i], data, spec.package_kinds);
  if (!s) return s;

  // Fixed order, each injection with its own seed, so toggling one never
  // shifts the draws of another.
  const PatternConfig& c = spec.pattern;
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (c.changepoints) {
    cp = inject_changepoints(data, n, spec.pi_seeds[3 * i], c.num_changepoints, c.changepoint_locations,
                             c.changepoint_type, c.changepoint_level_changes, c.changepoint_trend_changes,
                             c.changepoint_variance_changes);
  }
  if (c.anomalies) {
    anom = inject_anomalies(data, n, spec.pi_seeds[3 * i + 1], c.anomaly_types, c.anomaly_fraction,
                            c.spike_magnitude, c.dip_magnitude, c.level_shift_magnitude,
                            c.level_shift_duration);
  }
  if (c.missing_data) {
    miss = inject_missingness(data, n, spec.pi_seeds[3 * i + 2], c.missing_pattern, c.missing_rate,
                              c.missing_block_size, c.missing_seasonal_period);
  }
  return Status::ok();
}

Status generate_one(const BatchSpec& spec, std::size_t i, SeriesResult& out) {
  const int32_t length = spec.lengths[i];
  out.values.assign(length > 0 ? static_cast<std::size_t>(length) : 0, 0.0);
  return generate_into(spec, i, out.values.data(), out.cp_indices, out.anom_indices, out.miss_indices);
}

namespace {

Status to_status(const std::optional<std::string>& error) {
  return error ? Status::error(*error) : Status::ok();
}

std::optional<std::string> generate_job(const BatchSpec& spec, std::size_t i, SeriesResult& out) {
  return as_message([&] { return generate_one(spec, i, out); });
}

}  // namespace

Status run_batch(const BatchSpec& spec, parallel::WorkerPool& pool, std::vector<SeriesResult>& out) {
  out.assign(spec.n_series(), SeriesResult{});
  return to_status(parallel::map_into(
      pool, out, [&](std::size_t i, SeriesResult& r) { return generate_job(spec, i, r); }));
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
  std::vector<SeriesResult> flat(jobs.size());
  Status status = to_status(parallel::map_into(pool, flat, [&](std::size_t j, SeriesResult& r) {
    return generate_job(specs[jobs[j].spec], jobs[j].series, r);
  }));
  out.clear();
  if (!status) return status;
  out.resize(specs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) out[jobs[j].spec].push_back(std::move(flat[j]));
  return status;
}

}  // namespace velmora
