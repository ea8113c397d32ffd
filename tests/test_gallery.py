"""The demo gallery: every panel draws, one PNG per family and an index page
that shows them all with the feature tables."""

import os
import re

import pytest

from velmora import cli

if not os.environ.get("CI"):
    pytest.importorskip("matplotlib")

FAMILY_PNGS = ["statistical.png", "stochastic.png", "volatility.png", "multivariate.png", "domain.png",
               "batch_kinds.png", "pattern_injection.png", "distributions.png", "augmentation.png",
               "recipe_card.png", "recipe_components.png"]
# The data card figure comes with the small recipe corpus it describes and the card's markdown.
CARD_FILES = ["recipe_corpus.parquet", "recipe_card.md"]


@pytest.fixture(scope="module")
def gallery(tmp_path_factory):
    from velmora import gallery

    out = tmp_path_factory.mktemp("gallery")
    return gallery.build(str(out), seed=3)


def test_every_panel_draws(gallery):
    assert gallery.failures == []


def test_one_png_per_family_and_an_index_showing_them(gallery):
    files = sorted(os.listdir(gallery.out_dir))
    assert files == sorted(FAMILY_PNGS + CARD_FILES + ["index.html"])
    for name in FAMILY_PNGS:
        with open(os.path.join(gallery.out_dir, name), "rb") as fh:
            head = fh.read(8)
        assert head == b"\x89PNG\r\n\x1a\n"
        assert os.path.getsize(os.path.join(gallery.out_dir, name)) > 20_000
    page = open(os.path.join(gallery.out_dir, "index.html"), encoding="utf-8").read()
    assert sorted(re.findall(r'<img src="([^"]+)"', page)) == sorted(FAMILY_PNGS)
    assert "Panels that failed" not in page


def _png_pixels(path):
    from matplotlib import image

    with open(path, "rb") as fh:
        assert fh.read(8) == b"\x89PNG\r\n\x1a\n", path
    return image.imread(path)  # raises on a truncated or corrupt file


def test_every_link_and_image_exists_and_every_image_shows_something(gallery):
    """What a browser would show: no broken link or image, no blank picture, nothing wider than a
    1,280 px screen, each table once."""
    import numpy as np

    page = open(os.path.join(gallery.out_dir, "index.html"), encoding="utf-8").read()
    targets = re.findall(r'(?:src|href)="([^"]+)"', page)
    anchors = set(re.findall(r'id="([^"]+)"', page))
    assert targets
    for t in targets:
        if t.startswith("#"):
            assert t[1:] in anchors, t
        else:
            assert os.path.isfile(os.path.join(gallery.out_dir, t)), t
    card = open(os.path.join(gallery.out_dir, "recipe_card.md"), encoding="utf-8").read()
    for t in re.findall(r"\]\(([^)]+)\)", card):
        assert os.path.isfile(os.path.join(gallery.out_dir, t)), t
    for name in FAMILY_PNGS:
        px = _png_pixels(os.path.join(gallery.out_dir, name))
        assert px.shape[1] <= 1240, name  # the page's width: shown at full size on a 1,280 px screen
        # Not blank: many colours, and a good share of the picture away from the background.
        flat = px[..., :3].reshape(-1, 3)
        rgb = (flat * 255).astype(np.int64) @ np.array([65536, 256, 1])
        assert np.unique(rgb).size > 50, name
        assert np.mean(np.any(flat < 0.9, axis=1)) > 0.02, name
    titles = re.findall(r"<h2>([^<]+)</h2>", page)
    assert len(titles) == len(set(titles)) and page.count("<table>") == len(gallery.tables)


def test_feature_tables_hold_every_row(gallery):
    (title, features), (mar_title, mar), _ = gallery.tables
    assert "compute_feature_set_batch" in title and "mar_features_batch" in mar_title
    assert features.count("<tr>") == 1 + 8 and "crossing_<wbr>points" in features and "NaN" not in features
    assert "None (generation failed)" in mar and mar.count("<tr>") == 1 + 3 * 2 + 1


def test_the_card_describes_the_corpus_beside_it(gallery):
    from velmora import card
    from velmora import gallery as gallery_mod

    c = card.describe(os.path.join(gallery.out_dir, "recipe_corpus.parquet"), sample=gallery_mod.CARD_SERIES,
                      seed=gallery.seed)
    title, body = gallery.tables[2]
    assert title.startswith(f"Data card: injections in {c.title} ({c.n_series} series")
    # the general mix where the shipped recipes are at hand, else the gallery's own small one
    from velmora import _recipe_io

    assert len(c.components) >= (8 if _recipe_io.shipped() else len(gallery_mod._CARD_RECIPE["component"]))
    assert body.count("<tr>") == 1 + len(c.injections)
    for x in c.injections:
        assert f"<td>{x.name}</td><td>{x.drawn}</td><td>{x.marked}</td><td>{x.checked}</td>" in body
    # the component panel: one example per component, drawn from the card's examples
    assert all(ex is not None for ex, x in zip(c.examples, c.components) if x.count)
    md = open(os.path.join(gallery.out_dir, "recipe_card.md"), encoding="utf-8").read()
    assert md == c.to_markdown("recipe_card.png")


def test_demo_command_prints_the_table_and_writes_the_gallery(tmp_path, capsys):
    assert cli.main(["demo", "--length", "50", "--out", str(tmp_path / "g")]) == 0
    out = capsys.readouterr().out
    assert out.startswith("series ") and "batch #3" in out
    assert f"Gallery: {len(FAMILY_PNGS)} figures and 3 tables in {tmp_path / 'g' / 'index.html'}" in out

