"""The catalogue behind the CLI, the gallery and the reference pages matches
the extension: every function and batch kind, its parameter names and
defaults, runnable examples, and the type stubs."""

import ast
import importlib
import inspect
import pathlib

import numpy as np
import pytest

import velmora
from velmora import catalog
from velmora import _columnar
from velmora._lib import batch
from velmora._rules import Native

# velmora._lib's functions and those of the secondary modules (velmora._columnar, ...).
DECLARED = {**catalog.FUNCTIONS, **catalog.SECONDARY_FUNCTIONS}
FUNCTIONS = sorted(DECLARED)
STUBS = pathlib.Path(velmora.__file__).with_name("_lib.pyi")
SECONDARY = {m: importlib.import_module(f"velmora.{m}") for m in catalog.SECONDARY_MODULES}


def native(qualname):
    sub, name = qualname.split(".")
    return getattr(SECONDARY.get(sub) or getattr(velmora, sub), name)


@pytest.mark.parametrize("submodule", catalog.SUBMODULES)
def test_every_native_function_is_catalogued(submodule):
    mod = getattr(velmora, submodule)
    public = {n for n in dir(mod) if not n.startswith("_")}
    assert public == {f.name for f in catalog.functions_of(submodule)}


@pytest.mark.parametrize("qualname", FUNCTIONS)
def test_parameters_and_defaults_match_the_signature(qualname):
    sig = inspect.signature(native(qualname))
    fn = DECLARED[qualname]
    assert list(sig.parameters) == [p.name for p in fn.params]
    for p in fn.params:
        expected = inspect.Parameter.empty if p.default is catalog.REQUIRED else p.default
        assert sig.parameters[p.name].default == expected, p.name


@pytest.mark.parametrize("qualname", FUNCTIONS)
def test_documented_example_runs(qualname):
    fn = DECLARED[qualname]
    out = native(qualname)(*catalog.example_args(fn))
    assert out is not None
    # The one-line example shown in the docs evaluates to the same call.
    call = catalog.example_call(fn)
    assert call.startswith(f"{fn.submodule}.{fn.name}(")
    modules = {**{s: getattr(velmora, s) for s in catalog.SUBMODULES}, **SECONDARY}
    again = eval(call, {"np": np, **modules})  # noqa: S307
    if isinstance(out, np.ndarray):
        np.testing.assert_array_equal(again, out)


def test_kinds_cover_every_function_with_a_batch_code():
    with_kind = {k.function for k in catalog.KINDS.values() if k.function}
    generators = {q for q in catalog.FUNCTIONS if q.split(".")[0] in
                  ("statistical", "stochastic", "volatility", "multivariate", "domain")}
    assert with_kind | set(catalog.NO_BATCH_KIND) == generators
    assert not with_kind & set(catalog.NO_BATCH_KIND)
    # Every kind has its own code (KINDS_BY_CODE would keep only one of two).
    assert len(catalog.KINDS_BY_CODE) == len(catalog.KINDS)
    assert all(0 <= code < 2**31 for code in catalog.KINDS_BY_CODE)


# The gaps between the declared codes and the first code after them.
UNASSIGNED = sorted(set(range(max(catalog.KINDS_BY_CODE) + 2)) - set(catalog.KINDS_BY_CODE))


@pytest.mark.parametrize("code", UNASSIGNED)
def test_unassigned_codes_are_unknown_to_the_engine(code):
    with pytest.raises(ValueError, match=f"^unknown generator type: {code}$"):
        batch.generate_batch(code, np.zeros(30), [], np.array([3], dtype=np.int32), np.zeros(1, dtype=np.uint64),
                             np.zeros(3, dtype=np.uint64), {})


def _stub_methods():
    tree = ast.parse(STUBS.read_text())
    out = {}
    for cls in tree.body:
        if isinstance(cls, ast.ClassDef):
            for item in cls.body:
                if isinstance(item, ast.FunctionDef):
                    args = [a.arg for a in item.args.args]
                    assert args[0] == "self", item.name
                    out[item.name] = args[1:]
    return out


def test_type_stubs_cover_every_function_with_its_parameters():
    stubs = _stub_methods()
    for qualname, fn in catalog.FUNCTIONS.items():
        assert stubs.get(fn.name) == [p.name for p in fn.params], qualname


@pytest.mark.parametrize("module", catalog.SECONDARY_MODULES)
def test_secondary_module_stubs_declare_each_function_with_its_parameters(module):
    tree = ast.parse(STUBS.with_name(f"{module}.pyi").read_text())
    defs = {item.name: [a.arg for a in item.args.args] for item in tree.body if isinstance(item, ast.FunctionDef)}
    assert defs == {fn.name: [p.name for p in fn.params] for fn in catalog.secondary_functions_of(module)}


KIND_LIST = sorted(catalog.KINDS_BY_CODE.values(), key=lambda k: k.code)


def _run_kind(code, scalars, arrays, length=3):
    # velmora._lib.batch serves the kinds it always served; the package's own module serves every kind
    run = _columnar.generate_batch if catalog.KINDS_BY_CODE[code].package_only else batch.generate_batch
    return run(code, np.asarray(scalars, dtype=np.float64), arrays,
                                np.array([length], dtype=np.int32), np.zeros(1, dtype=np.uint64),
                                np.zeros(3, dtype=np.uint64), {})


@pytest.mark.parametrize("kind", KIND_LIST, ids=[k.name for k in KIND_LIST])
def test_engine_minimum_counts_follow_the_declaration(kind):
    # The engine's registry is generated from the same rows.
    short = np.zeros(len(kind.scalars) - 1)
    with pytest.raises(ValueError, match=f"^{kind.name}: expected >= {len(kind.scalars)} scalar params, "
                                         f"got {len(kind.scalars) - 1}$"):
        _run_kind(kind.code, short, [np.zeros(1)] * len(kind.arrays))
    if kind.required_arrays:
        with pytest.raises(ValueError, match=f"^{kind.name}: expected >= {kind.required_arrays} array params, "
                                             f"got {kind.required_arrays - 1}$"):
            _run_kind(kind.code, np.zeros(len(kind.scalars)), [np.zeros(1)] * (kind.required_arrays - 1))
    if kind.min_length:
        with pytest.raises(ValueError, match=f"^{kind.name}: length must be > 0$"):
            _run_kind(kind.code, np.zeros(len(kind.scalars)), [np.zeros(1)] * len(kind.arrays), length=0)


PACKAGE_ONLY = [k for k in KIND_LIST if k.package_only]


@pytest.mark.parametrize("kind", PACKAGE_ONLY, ids=[k.name for k in PACKAGE_ONLY])
def test_a_package_only_kind_stays_unknown_to_the_fixed_batch_interface(kind):
    params = catalog.flatten(kind, catalog.kind_example_params(kind))
    args = (np.array([5], dtype=np.int32), np.zeros(1, dtype=np.uint64), np.zeros(3, dtype=np.uint64), {})
    with pytest.raises(ValueError, match=f"^unknown generator type: {kind.code}$"):
        batch.generate_batch(kind.code, params.scalars, params.arrays, *args)
    spec = {"gen_type": kind.code, "scalar_params": params.scalars, "array_params": params.arrays,
            "lengths": args[0], "gen_seeds": args[1], "pi_seeds": args[2], "pi_config": {}}
    with pytest.raises(ValueError, match=f"^unknown generator type: {kind.code}$"):
        batch.generate_multi_batch([spec])
    assert _columnar.generate_batch(kind.code, params.scalars, params.arrays, *args)["values"].size == 5


NATIVE_RULES = [(fn.qualname, name, rule) for fn in catalog.FUNCTIONS.values()
                for name, rule in catalog.native_rules(fn)]


@pytest.mark.parametrize(("qualname", "name", "rule"), NATIVE_RULES)
def test_a_declared_native_rule_is_the_message_the_extension_raises(qualname, name, rule):
    # The marker declares the extension's own message, word for word, and stays out of the Python-side ranges.
    fn = catalog.FUNCTIONS[qualname]
    args = dict(zip([p.name for p in fn.params], catalog.example_args(fn)))
    args[name] = 0 if rule == "positive" else -1
    with pytest.raises(ValueError) as native_error:
        native(qualname)(*args.values())
    with pytest.raises(ValueError) as declared_error:
        Native(rule).check(args[name], name)
    assert str(native_error.value) == str(declared_error.value) == f"{name} must be {Native(rule).text()}"
    assert not any(isinstance(c, Native) for c in catalog.CONSTRAINTS.get(qualname, {}).get(name, ()))
