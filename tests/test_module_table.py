"""Registration order, text signatures and docstrings of every function, as
the catalogue declares them (velmora._lib's and the secondary modules'), and
fingerprints that pin the interfaces."""

import hashlib
import importlib

import pytest

import velmora._lib as lib
from velmora import catalog

TABLE = [(sub, fn) for sub in catalog.NATIVE_ORDER for fn in catalog.functions_of(sub)]
IDS = [fn.qualname for _, fn in TABLE]

# sha256 of the lines "<submodule>.<name><text signature>|<repr(doc)>" in
# creation order. The interface is fixed: a change of any signature or
# docstring (in the catalogue and so in the generated tables) changes it.
INTERFACE_SHA256 = "3afe349e88ae9782be7c6b6588c9fec5fc40b835d21facc108d34eadd0db0e9f"


def _native_functions(module):
    return [n for n in vars(module) if callable(getattr(module, n)) and not n.startswith("_")]


def test_submodules_in_creation_order():
    names = [n for n in vars(lib) if n in catalog.NATIVE_ORDER]
    assert names == list(catalog.NATIVE_ORDER)


@pytest.mark.parametrize("submodule", catalog.NATIVE_ORDER)
def test_functions_in_registration_order(submodule):
    expected = [fn.name for fn in catalog.functions_of(submodule)]
    assert _native_functions(getattr(lib, submodule)) == expected


@pytest.mark.parametrize("submodule, fn", TABLE, ids=IDS)
def test_text_signature_and_docstring(submodule, fn):
    native = getattr(getattr(lib, submodule), fn.name)
    assert native.__text_signature__ == fn.text_signature
    assert native.__name__ == fn.name
    assert native.__doc__ == fn.docstring


def test_interface_fingerprint():
    lines = []
    for sub in [n for n in vars(lib) if n in catalog.NATIVE_ORDER]:
        module = getattr(lib, sub)
        for name in _native_functions(module):
            f = getattr(module, name)
            lines.append(f"{sub}.{name}{f.__text_signature__}|{f.__doc__!r}")
    assert len(lines) == 52
    assert hashlib.sha256("\n".join(lines).encode()).hexdigest() == INTERFACE_SHA256


DOCUMENTED = {"generate_batch", "generate_multi_batch", "mar_features_batch", "compute_feature_set_batch",
              "regime_switching"}


def test_only_five_functions_have_docstrings():
    assert {fn.name for _, fn in TABLE if fn.docstring is not None} == DOCUMENTED


def test_regime_switching_docstring():
    from velmora._lib.volatility import regime_switching

    assert regime_switching.__doc__ == (
        "`initial_regime < 0` draws the starting regime from `stationary_probs`\n"
        "(which must then have at least `n_regimes` entries)."
    )


# ------------------------------------------------------------ secondary modules

SECONDARY = [fn for module in catalog.SECONDARY_MODULES for fn in catalog.secondary_functions_of(module)]

# The same fingerprint over the secondary modules' functions (private ones
# included), "<module>.<name><text signature>|<repr(doc)>" in module order.
SECONDARY_SHA256 = "c0d761e06f4b0170c98145d5595ee29ba7218c84cea3617a0b7560fdd0fc0858"


def _module(name):
    return importlib.import_module(f"velmora.{name}")


def _all_functions(module):
    return [n for n in vars(module) if callable(getattr(module, n))]


@pytest.mark.parametrize("module", catalog.SECONDARY_MODULES)
def test_secondary_functions_in_registration_order(module):
    expected = [fn.name for fn in catalog.secondary_functions_of(module)]
    assert _all_functions(_module(module)) == expected


@pytest.mark.parametrize("fn", SECONDARY, ids=[fn.qualname for fn in SECONDARY])
def test_secondary_text_signature_and_docstring(fn):
    native = getattr(_module(fn.submodule), fn.name)
    assert native.__text_signature__ == fn.text_signature
    assert native.__name__ == fn.name
    assert native.__doc__ == fn.docstring


def test_secondary_interface_fingerprint():
    lines = []
    for name in catalog.SECONDARY_MODULES:
        module = _module(name)
        for fn_name in _all_functions(module):
            f = getattr(module, fn_name)
            lines.append(f"{name}.{fn_name}{f.__text_signature__}|{f.__doc__!r}")
    assert len(lines) == 6
    assert hashlib.sha256("\n".join(lines).encode()).hexdigest() == SECONDARY_SHA256
