"""Kernel expressions of the ``kernel_composition`` kind.

An expression joins the kernels of the bank with ``+``, ``*`` and parentheses,
``*`` binding tighter: ``"rbf + periodic * rq"``, ``"(linear + constant) * periodic"``.
:func:`parse` reads it with a small parser of its own (never ``eval``) into
the postfix codes the native kind takes; :func:`unparse` writes codes back as
text. :func:`kernel_matrix` is the composed covariance on t = 0 … n - 1 and
:func:`sklearn_kernel` the same kernel built from scikit-learn's classes;
tests and benchmarks compare samples with both.
"""

from __future__ import annotations

import re
from typing import Any

import numpy as np

from velmora import patterns

# Codes of the bank and of the two operators, as the native kind reads them (declared in velmora.patterns).
BANK = patterns.COMPOSITION_KERNELS
ADD, MUL = patterns.COMPOSITION_OPERATORS["add"], patterns.COMPOSITION_OPERATORS["multiply"]
MAX_TOKENS = 63  # 32 kernels and 31 operators
MAX_TERMS = 256  # product terms after expanding products over sums

# Hyperparameters by kernel, with their defaults (the kind's).
HYPER = {
    "linear_sigma_0": 1.0, "linear_variance": 1.0,
    "rbf_length_scale": 10.0, "rbf_variance": 1.0,
    "periodic_period": 12.0, "periodic_length_scale": 1.0, "periodic_variance": 1.0,
    "rq_length_scale": 10.0, "rq_alpha": 1.0, "rq_variance": 1.0,
    "constant_value": 1.0, "white_noise_level": 1.0,
}

_TOKEN = re.compile(r"\s*(?:([A-Za-z_]\w*)|(\+|\*|\(|\)))")


def _tokens(text: str) -> list[tuple[str, int]]:
    out, pos = [], 0
    stripped = text.rstrip()
    while pos < len(stripped):
        m = _TOKEN.match(stripped, pos)
        if m is None:
            bad = stripped[pos:].lstrip()[:1]
            raise ValueError(f"unexpected character {bad!r} at position {len(stripped) - len(stripped[pos:].lstrip())}")
        out.append((m.group(1) or m.group(2), m.start(1) if m.group(1) else m.start(2)))
        pos = m.end()
    return out


def parse(text: str) -> list[int]:
    """Postfix codes of an expression; a ValueError says what is wrong and where."""
    if not isinstance(text, str):
        raise TypeError(f"a kernel expression must be a string, got {type(text).__name__}")
    tokens = _tokens(text)
    if not tokens:
        raise ValueError("the expression is empty")
    out: list[int] = []
    pos = 0

    def peek() -> str | None:
        return tokens[pos][0] if pos < len(tokens) else None

    def where() -> str:
        return f"at position {tokens[pos][1]}" if pos < len(tokens) else "at the end"

    def expr(depth: int) -> None:  # term ('+' term)*
        term(depth)
        while peek() == "+":
            advance()
            term(depth)
            out.append(ADD)

    def term(depth: int) -> None:  # factor ('*' factor)*
        factor(depth)
        while peek() == "*":
            advance()
            factor(depth)
            out.append(MUL)

    def factor(depth: int) -> None:
        nonlocal pos
        tok = peek()
        if tok == "(":
            if depth >= 32:
                raise ValueError("parentheses nest too deeply")
            advance()
            expr(depth + 1)
            if peek() != ")":
                raise ValueError(f"expected ')' {where()}")
            advance()
        elif tok is not None and tok in BANK:
            out.append(BANK[tok])
            advance()
        elif tok is None or tok in "+*)":
            raise ValueError(f"expected a kernel or '(' {where()}")
        else:
            raise ValueError(f"unknown kernel {tok!r} {where()} (the bank: {', '.join(BANK)})")

    def advance() -> None:
        nonlocal pos
        pos += 1

    expr(0)
    if pos != len(tokens):
        raise ValueError(f"unexpected {tokens[pos][0]!r} {where()}")
    if len(out) > MAX_TOKENS:
        raise ValueError(f"the expression has more than {(MAX_TOKENS + 1) // 2} kernels")
    if _terms(out) > MAX_TERMS:
        raise ValueError(f"the expression expands to more than {MAX_TERMS} product terms")
    return out


def _terms(codes: list[int]) -> int:
    stack: list[int] = []
    for c in codes:
        if c >= 0:
            stack.append(1)
        else:
            b, a = stack.pop(), stack.pop()
            stack.append(a + b if c == ADD else a * b)
    return stack[0]


def unparse(codes: Any) -> str:
    """The expression of postfix codes, with the parentheses it needs."""
    names = {v: k for k, v in BANK.items()}
    stack: list[tuple[str, int]] = []  # (text, precedence: 0 sum, 1 product, 2 atom)
    for c in (int(v) for v in codes):
        if c >= 0:
            stack.append((names[c], 2))
            continue
        (b, pb), (a, pa) = stack.pop(), stack.pop()
        if c == ADD:
            stack.append((f"{a} + {b}", 0))
        else:
            stack.append((f"{a if pa else f'({a})'} * {b if pb else f'({b})'}", 1))
    return stack[0][0]


def kernel_codes(name: str, value: Any) -> np.ndarray:
    """The front door's reading of ``composition``: None (drawn per series) or an expression."""
    if value is None:
        return np.empty(0, dtype=np.float64)
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a kernel expression (str) or None, got {type(value).__name__}")
    try:
        codes = parse(value)
    except ValueError as exc:
        raise ValueError(f"{name} is not a valid kernel expression: {exc}; got {value!r}") from None
    return np.array(codes, dtype=np.float64)


def _hyper(params: dict[str, float]) -> dict[str, float]:
    unknown = set(params) - set(HYPER)
    if unknown:
        raise TypeError(f"unknown hyperparameters {sorted(unknown)}")
    return {**HYPER, **params}


def _leaf(code: int, t: np.ndarray, h: dict[str, float]) -> np.ndarray:
    s, u = t[:, None], t[None, :]
    r = np.abs(s - u)
    if code == 0:
        return h["linear_variance"] * (h["linear_sigma_0"] ** 2 + s * u)
    if code == 1:
        return h["rbf_variance"] * np.exp(-0.5 * (r / h["rbf_length_scale"]) ** 2)
    if code == 2:
        a = np.sin(np.pi * r / h["periodic_period"]) / h["periodic_length_scale"]
        return h["periodic_variance"] * np.exp(-2.0 * a * a)
    if code == 3:
        a = h["rq_alpha"]
        return h["rq_variance"] * (1.0 + r * r / (2.0 * a * h["rq_length_scale"] ** 2)) ** -a
    if code == 4:
        return np.full_like(r, h["constant_value"])
    return h["white_noise_level"] * np.eye(t.size)


def kernel_matrix(expression: str, n: int, **hyper: float) -> np.ndarray:
    """The composed covariance matrix on t = 0 … n - 1."""
    h = _hyper(hyper)
    t = np.arange(n, dtype=np.float64)
    stack: list[np.ndarray] = []
    for c in parse(expression):
        if c >= 0:
            stack.append(_leaf(c, t, h))
        else:
            b, a = stack.pop(), stack.pop()
            stack.append(a + b if c == ADD else a * b)
    return stack[0]


def sklearn_kernel(expression: str, **hyper: float) -> Any:
    """The same kernel from scikit-learn's classes (fixed hyperparameters)."""
    from sklearn.gaussian_process import kernels as k

    h = _hyper(hyper)

    def scaled(v: float, kern: Any) -> Any:
        return kern if v == 1.0 else k.ConstantKernel(v, "fixed") * kern

    leaves = {
        0: lambda: scaled(h["linear_variance"], k.DotProduct(h["linear_sigma_0"], "fixed")),
        1: lambda: scaled(h["rbf_variance"], k.RBF(h["rbf_length_scale"], "fixed")),
        2: lambda: scaled(h["periodic_variance"], k.ExpSineSquared(h["periodic_length_scale"], h["periodic_period"],
                                                                   "fixed", "fixed")),
        3: lambda: scaled(h["rq_variance"], k.RationalQuadratic(h["rq_length_scale"], h["rq_alpha"], "fixed", "fixed")),
        4: lambda: k.ConstantKernel(h["constant_value"], "fixed"),
        5: lambda: k.WhiteKernel(h["white_noise_level"], "fixed"),
    }
    stack: list[Any] = []
    for c in parse(expression):
        if c >= 0:
            stack.append(leaves[c]())
        else:
            b, a = stack.pop(), stack.pop()
            stack.append(a + b if c == ADD else a * b)
    return stack[0]
