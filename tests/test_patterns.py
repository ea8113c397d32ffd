"""The declared injection settings: the native reader takes exactly these keys,
and validate_injections refuses what the lenient native reader would drop."""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from velmora import catalog, corpus, patterns, sim
from velmora._lib import batch

LENGTHS = np.full(3, 60, dtype=np.int32)
SEEDS = np.arange(3, dtype=np.uint64)
PI_SEEDS = np.arange(100, 109, dtype=np.uint64)

CHANGEPOINTS = {"changepoints": True, "num_changepoints": 2, "changepoint_type": "mixed"}
ANOMALIES = {"anomalies": True, "anomaly_types": ["spike", "dip", "level_shift"], "anomaly_fraction": 0.1,
             "spike_magnitude": 5.0, "dip_magnitude": -5.0, "level_shift_magnitude": 2.0, "level_shift_duration": 3}
BLOCKS = {"missing_data": True, "missing_pattern": "block", "missing_rate": 0.2, "missing_block_size": 3}
SEASONAL = {"missing_data": True, "missing_pattern": "seasonal", "missing_rate": 0.2, "missing_seasonal_period": 4}

# One changed value per setting over a base where that setting matters.
CHANGES = {
    "changepoints": (CHANGEPOINTS, False),
    "num_changepoints": (CHANGEPOINTS, 3),
    "changepoint_type": (CHANGEPOINTS, "trend"),
    "changepoint_locations": (CHANGEPOINTS, [0.5, 0.2]),
    "changepoint_level_changes": (CHANGEPOINTS, [100.0]),
    "changepoint_trend_changes": (CHANGEPOINTS, [1.0]),
    "changepoint_variance_changes": (CHANGEPOINTS, [3.0]),
    "anomalies": (ANOMALIES, False),
    "anomaly_types": (ANOMALIES, ["dip"]),
    "anomaly_fraction": (ANOMALIES, 0.2),
    "spike_magnitude": (ANOMALIES, 7.0),
    "dip_magnitude": (ANOMALIES, -7.0),
    "level_shift_magnitude": (ANOMALIES, 4.0),
    "level_shift_duration": (ANOMALIES, 5),
    "missing_data": (BLOCKS, False),
    "missing_pattern": (BLOCKS, "random"),
    "missing_rate": (BLOCKS, 0.3),
    "missing_block_size": (BLOCKS, 5),
    "missing_seasonal_period": (SEASONAL, 7),
}


def run(config):
    out = batch.generate_batch(0, np.array([0.0, 1.0, 0.0, 0.0, 0.0]), [], LENGTHS, SEEDS, PI_SEEDS, config, 1)
    return [{k: np.asarray(v).tolist() for k, v in r.items()} for r in out]


def test_every_declared_setting_has_a_case():
    assert set(CHANGES) == set(patterns.SETTINGS_BY_NAME)


@pytest.mark.parametrize("key", list(CHANGES))
def test_native_reader_takes_every_declared_key(key):
    # A key missing from the generated table (or misnamed) would be ignored silently.
    base, value = CHANGES[key]
    changed = {**base, key: value}
    assert run(changed) != run(base)
    assert patterns.validate_injections(changed) == changed


def test_native_reader_stays_lenient():
    assert run({"missing_rate": "0.5", "missing_data": True, "anomaly_fracton": 0.5}) == \
        run({"missing_data": True})


@pytest.mark.parametrize("config, error, words", [
    ({"anomaly_fracton": 0.1}, ValueError, ["unknown injection setting 'anomaly_fracton'", "anomaly_fraction"]),
    ({1: True}, ValueError, ["unknown injection setting 1"]),
    ({"missing_rate": "0.5"}, TypeError, ["missing_rate must be a real number, got '0.5'"]),
    ({"missing_rate": math.nan}, ValueError, ["missing_rate", "in [0, 1]", "nan"]),
    ({"missing_rate": 1.5}, ValueError, ["missing_rate must be in [0, 1], got 1.5"]),
    ({"anomaly_fraction": -0.1}, ValueError, ["anomaly_fraction must be in [0, 1]"]),
    ({"spike_magnitude": np.inf}, ValueError, ["spike_magnitude must be finite, got inf"]),
    ({"changepoint_locations": [0.5, 1.2]}, ValueError, ["changepoint_locations[1] must be in [0, 1]"]),
    ({"changepoint_level_changes": [1.0, math.nan]}, ValueError, ["changepoint_level_changes[1] must be finite, got nan"]),
    ({"changepoint_variance_changes": [-1.0]}, ValueError, ["changepoint_variance_changes[0] must be >= 0"]),
    ({"changepoint_trend_changes": 0.5}, TypeError, ["changepoint_trend_changes", "sequence"]),
    ({"changepoint_trend_changes": np.zeros((2, 2))}, TypeError, ["changepoint_trend_changes", "one-dimensional"]),
    ({"changepoint_trend_changes": ["1"]}, TypeError, ["changepoint_trend_changes[0]", "real number"]),
    ({"anomaly_types": ["bogus"]}, ValueError, ["anomaly_types", "'bogus'", "spike, dip, level_shift"]),
    ({"anomaly_types": "spike"}, TypeError, ["anomaly_types", "sequence of names"]),
    ({"anomaly_types": [1]}, TypeError, ["each value of injection anomaly_types must be a name, got 1"]),
    ({"changepoint_type": "bogus"}, ValueError, ["changepoint_type must be one of 'level', 'trend', 'variance', 'mixed', got 'bogus'"]),
    ({"missing_pattern": 1}, TypeError, ["missing_pattern must be a string"]),
    ({"changepoints": 1}, TypeError, ["changepoints must be True or False"]),
    ({"num_changepoints": 2.0}, TypeError, ["num_changepoints must be an integer"]),
    ({"num_changepoints": True}, TypeError, ["num_changepoints must be an integer, got True"]),
    ({"num_changepoints": -1}, ValueError, ["num_changepoints must be >= 0, got -1"]),
    ({"missing_block_size": 2**31}, ValueError, ["missing_block_size must be in [-2**31, 2**31 - 1]"]),
    ({"missing_seasonal_period": 0}, ValueError, ["missing_seasonal_period must be >= 1, got 0"]),
    ({"anomalies": True, "anomaly_fraction": 0.1}, ValueError, ["anomaly_types is needed"]),
    # Labels that would lie: positions marked, no value changed.
    ({"anomalies": True, "anomaly_types": ["spike", "dip"], "anomaly_fraction": 0.1, "spike_magnitude": 5.0},
     ValueError, ["dip_magnitude must be non-zero when anomaly_types has 'dip'"]),
    ({"anomalies": True, "anomaly_types": ["spike"], "spike_magnitude": 0.0}, ValueError,
     ["spike_magnitude must be non-zero"]),
    ({"anomalies": True, "anomaly_types": ["level_shift"], "level_shift_magnitude": 2.0}, ValueError,
     ["level_shift_duration must be >= 1"]),
    ({"changepoints": True, "num_changepoints": 1, "changepoint_level_changes": [0.0]}, ValueError,
     ["changepoint 0 of type 'level' changes no value", "changepoint_level_changes[0] = 0"]),
    ({"changepoints": True, "changepoint_type": "variance", "changepoint_variance_changes": [2.0, 1.0]}, ValueError,
     ["changepoint 1 of type 'variance'"]),
    ({"changepoints": True, "changepoint_type": "mixed", "changepoint_level_changes": [0.0],
      "changepoint_trend_changes": [0.0], "changepoint_variance_changes": [1.0]}, ValueError,
     ["changepoint 0 of type 'mixed' changes no value"]),
])
def test_invalid_settings_name_the_key_and_its_range(config, error, words):
    with pytest.raises(error) as info:
        patterns.validate_injections(config)
    assert all(w in str(info.value) for w in words), str(info.value)
    with pytest.raises(error):
        sim.panel("random_walk", 2, 30, injections=config)


@pytest.mark.parametrize("config", [
    {"anomalies": False, "anomaly_types": ["spike"]},                     # switched off: nothing is marked
    {"anomaly_types": ["spike", "dip"], "spike_magnitude": 5.0},           # switch left out: off
    {"anomalies": True, "anomaly_types": ["dip"], "dip_magnitude": -3.0},
    {"changepoints": True, "num_changepoints": 2},                         # changes left out are drawn
    {"changepoints": True, "changepoint_type": "mixed", "changepoint_level_changes": [0.0],
     "changepoint_trend_changes": [0.0]},                                  # the variance factor is drawn
    {"changepoints": True, "changepoint_type": "trend", "changepoint_level_changes": [0.0]},  # not a trend change
])
def test_injections_that_change_values_pass(config):
    assert patterns.validate_injections(config) == config


@pytest.mark.parametrize("how", ["panel", "recipe", "cli"])
def test_a_null_anomaly_is_refused_the_same_everywhere(how, tmp_path, capsys):
    from velmora import cli, recipes

    words = "spike_magnitude must be non-zero when anomaly_types has 'spike'"
    if how == "panel":
        with pytest.raises(ValueError, match=words):
            sim.panel("seasonal", 2, 40, injections={"anomalies": True, "anomaly_types": ["spike"],
                                                    "anomaly_fraction": 0.1})
    elif how == "recipe":
        base = {"component": [{"name": "s", "kind": "seasonal", "injections": {"anomalies": {
            "anomaly_types": ["spike"], "anomaly_fraction": 0.1}}}]}
        with pytest.raises(recipes.RecipeError, match=f"component 's'.*{words}"):
            recipes.load(base)
        # a prior that can reach 0, or a choice holding 0, is refused too
        for prior in ({"prior": "uniform", "low": -1.0, "high": 1.0}, {"prior": "choice", "values": [4.0, 0.0]}):
            base["component"][0]["injections"]["anomalies"]["spike_magnitude"] = prior
            with pytest.raises(recipes.RecipeError, match=words):
                recipes.load(base)
        base["component"][0]["injections"]["anomalies"]["spike_magnitude"] = {"prior": "uniform", "low": 2.0,
                                                                              "high": 6.0}
        recipes.load(base)
    else:
        out = tmp_path / "a.parquet"
        assert cli.main(["generate", "seasonal", "-n", "2", "-i", "anomaly_fraction=0.1", "-i", "anomaly_types=spike",
                         "-o", str(out), "--no-progress"]) == 2
        assert words in capsys.readouterr().err and not out.exists()


def _lies(config):
    """An injection that marks positions and changes no value (the documented rule, restated)."""
    if config.get("anomalies"):
        for t in config.get("anomaly_types", ()):
            if config.get(patterns.ANOMALY_MAGNITUDES[t], 0.0) == 0:
                return True
            if t == "level_shift" and config.get("level_shift_duration", 0) < 1:
                return True
    if config.get("changepoints"):
        kind = config.get("changepoint_type", "level")
        used = {"level": [("changepoint_level_changes", 0.0)], "trend": [("changepoint_trend_changes", 0.0)],
                "variance": [("changepoint_variance_changes", 1.0)]}
        parts = used.get(kind) or [*used["level"], *used["trend"], *used["variance"]]
        given = [config.get(key, []) for key, _ in parts]
        for i in range(min(map(len, given))):
            if all(g[i] == null for g, (_, null) in zip(given, parts)):
                return True
    return False


def test_normalised_values_are_plain_python_in_the_given_order():
    got = patterns.validate_injections({"missing_rate": np.float32(0.25), "missing_block_size": np.int64(4),
                                        "anomaly_fraction": 0, "anomaly_types": np.array(["dip"]),
                                        "changepoint_locations": np.array([0.5]), "missing_data": np.bool_(True)})
    assert got == {"missing_rate": 0.25, "missing_block_size": 4, "anomaly_fraction": 0.0, "anomaly_types": ["dip"],
                   "changepoint_locations": [0.5], "missing_data": True}
    assert [type(v) for v in got.values()] == [float, int, float, list, list, bool]
    assert patterns.validate_injections(None) == {}
    with pytest.raises(TypeError, match="injections must be a mapping"):
        patterns.validate_injections([("missing_rate", 0.1)])


valid_value = {
    "bool": st.booleans(),
    "int": st.integers(0, 6),
    "float": st.floats(0.0, 1.0),
    "floats": st.lists(st.floats(0.0, 1.0), max_size=3),
}


def setting_values(s):
    if s.choices is not None:
        names = st.sampled_from(s.choices)
        return st.lists(names, min_size=1, max_size=3) if s.type == "strs" else names
    if s.rules == patterns.POSITIVE_COUNT:
        return st.integers(1, 6)
    return valid_value[s.type]


@settings(max_examples=40, deadline=None)
@given(st.fixed_dictionaries({}, optional={s.name: setting_values(s) for s in patterns.SETTINGS}))
def test_valid_settings_pass_unchanged_and_panel_matches_the_engine(config):
    if config.get("anomalies") and config.get("anomaly_fraction", 0) > 0 and "anomaly_types" not in config:
        with pytest.raises(ValueError, match="anomaly_types is needed"):
            patterns.validate_injections(config)
        return
    if _lies(config):
        with pytest.raises(ValueError, match="non-zero|must be >= 1|changes no value"):
            patterns.validate_injections(config)
        return
    checked = patterns.validate_injections(config)
    assert checked == config and list(checked) == list(config)
    p = sim.panel("random_walk", 3, 60, seed=4, injections=config)
    kind = catalog.KINDS["random_walk"]
    gen, pi = corpus.series_seeds(4, 0, 3)
    direct = batch.generate_batch(kind.code, catalog.flatten(kind, catalog.kind_example_params(kind)).scalars, [],
                                  LENGTHS, gen, pi, config, 1)
    for i, row in enumerate(direct):
        np.testing.assert_array_equal(p[i], row["values"])
        for flag, key in (("changepoint", "cp_indices"), ("anomaly", "anom_indices"), ("missing", "miss_indices")):
            np.testing.assert_array_equal(p.positions(flag, i), row[key])


ROOT = __import__("pathlib").Path(__file__).resolve().parents[1]


# The declared enumeration behind each native code constant's prefix.
NATIVE_CODES = {
    "kInnov": patterns.INNOVATION_LAWS, "kTcm(?!Attempts)": patterns.TCM_EDGE_KINDS, "kKernel": patterns.GP_KERNELS,
    "kFbm": patterns.FBM_METHODS, "kTsiTrend": patterns.TSI_TRENDS, "kTsiIrregular": patterns.TSI_IRREGULARS,
    "kHawkesKernel": patterns.HAWKES_KERNELS, "kHawkesOutput": patterns.HAWKES_OUTPUTS,
    "kChaotic": patterns.CHAOTIC_SYSTEMS, "kBounded": patterns.BOUNDED_MODELS, "kCopula": patterns.COPULA_TYPES,
    "kMarginal": patterns.COPULA_MARGINALS, "kDemandDist": patterns.DEMAND_DISTRIBUTIONS,
    "kDemandPattern": patterns.DEMAND_PATTERNS, "kInar": patterns.INAR_INNOVATIONS, "kLoad": patterns.LOAD_PROFILES,
    "kSensorFailure": patterns.SENSOR_FAILURES, "kClickstream": patterns.CLICKSTREAM_OUTPUTS,
    "kEtsError": patterns.ETS_ERRORS, "kEts(?!Error)": patterns.ETS_COMPONENTS,
    "kStochasticVol": {**patterns.STOCHASTIC_VOL_MODELS, **patterns.STOCHASTIC_VOL_OUTPUTS},
    "kCompositionKernel": patterns.COMPOSITION_KERNELS, "kCompositionOp": patterns.COMPOSITION_OPERATORS,
    "kStructuralTrend": patterns.STRUCTURAL_TRENDS, "kSeasonalMode": patterns.SEASONAL_MODES,
    "kStructuralNoise": patterns.STRUCTURAL_NOISES, "kCalendarStep": patterns.CALENDAR_STEPS,
}


@pytest.mark.skipif(not (ROOT / "src").exists(), reason="run from a source checkout")
def test_code_constants_are_defined_only_in_the_generated_header():
    import re

    pattern = re.compile(rf"constexpr\s+int32_t\s+(?:{'|'.join(NATIVE_CODES)})\w*\s*=")
    generated = ROOT / "src" / "common" / "generated" / "codes.hpp"
    hand_kept = [str(p.relative_to(ROOT)) for p in (ROOT / "src").rglob("*.[hc]pp")
                 if p != generated and pattern.search(p.read_text(encoding="utf-8"))]
    assert hand_kept == []
    assert len(pattern.findall(generated.read_text(encoding="utf-8"))) == sum(len(t) for t in NATIVE_CODES.values())
    # A generator header declares no code table of its own (any prefix).
    own = re.compile(r"constexpr\s+int32_t\s+k\w*\s*=\s*-?\d|^\s*enum\b", re.M)
    assert [str(p.relative_to(ROOT)) for p in (ROOT / "src" / "generators").rglob("*.hpp")
            if own.search(p.read_text(encoding="utf-8"))] == []


# The declared enumeration of every named choice of the front door, by
# (function or batch kind, native parameter).
FRONT_CHOICES = {
    ("statistical.ets", "error_type"): patterns.ETS_ERRORS,
    ("statistical.ets", "trend_type"): patterns.ETS_COMPONENTS,
    ("statistical.ets", "seasonal_type"): patterns.ETS_COMPONENTS,
    ("statistical.inar", "innov_type"): patterns.INAR_INNOVATIONS,
    ("stochastic.hawkes_process", "kernel_type"): patterns.HAWKES_KERNELS,
    ("stochastic.hawkes_process", "output_type"): patterns.HAWKES_OUTPUTS,
    ("stochastic.chaotic_system", "system_id"): patterns.CHAOTIC_SYSTEMS,
    ("stochastic.bounded_process", "model_id"): patterns.BOUNDED_MODELS,
    ("volatility.stochastic_volatility", "model_type"): patterns.STOCHASTIC_VOL_MODELS,
    ("volatility.stochastic_volatility", "output_type"): patterns.STOCHASTIC_VOL_OUTPUTS,
    ("multivariate.copula", "copula_type"): patterns.COPULA_TYPES,
    ("multivariate.copula", "marginal_distribution"): patterns.COPULA_MARGINALS,
    ("multivariate.fbm", "method"): patterns.FBM_METHODS,
    ("multivariate.gaussian_process", "kernel_id"): patterns.GP_KERNELS,
    ("domain.intermittent_demand", "demand_distribution"): patterns.DEMAND_DISTRIBUTIONS,
    ("domain.intermittent_demand", "intermittent_pattern"): patterns.DEMAND_PATTERNS,
    ("domain.energy_load", "load_type"): patterns.LOAD_PROFILES,
    ("domain.vital_signs", "vital_sign_type"): patterns.VITAL_SIGNS,
    ("domain.iot_sensor", "failure_mode"): patterns.SENSOR_FAILURES,
    ("domain.clickstream", "output_type"): patterns.CLICKSTREAM_OUTPUTS,
    ("tcm", "edge_kinds"): patterns.TCM_EDGE_KINDS,
    ("tcm", "noise_types"): patterns.INNOVATION_LAWS,
    ("tsi", "trend_types"): patterns.TSI_TRENDS,
    ("tsi", "irregular_types"): patterns.TSI_IRREGULARS,
    ("structural", "trend"): patterns.STRUCTURAL_TRENDS,
    ("structural", "seasonal_mode"): patterns.SEASONAL_MODES,
    ("structural", "noise_type"): patterns.STRUCTURAL_NOISES,
    ("structural", "step"): patterns.CALENDAR_STEPS,
}


def test_front_door_choices_equal_their_declared_enumeration():
    from velmora import _front

    tables = {(key, slot): arg.choices for key, extra in _front.EXTRA.items()
              for slot, arg in extra.args.items() if arg.choices is not None}
    # Every named choice has a declaration (a new one must be declared too) ...
    assert sorted(tables) == sorted(FRONT_CHOICES)
    # ... and is that declaration itself.
    for where, choices in tables.items():
        assert choices is FRONT_CHOICES[where], where  # the declared table itself, not a copy
    assert list(_front.NOISE.items()) == list(patterns.INNOVATION_LAWS.items())
