"""The demo gallery: every panel draws, one PNG per family and an index page
that shows them all with the feature tables."""

import os
import re

import pytest

from velmora import cli

if not os.environ.get("CI"):
    pytest.importorskip("matplotlib")

FAMILY_PNGS = ["statistical.png", "stochastic.png", "volatility.png", "multivariate.png", "domain.png",
               "batch_kinds.png", "pattern_injection.png", "distributions.png", "augmentation.png", "features.png",
               "recipe_card.png"]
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


def test_feature_tables_hold_every_row(gallery):
    (title, features), (mar_title, mar), _ = gallery.tables
    assert "compute_feature_set_batch" in title and "mar_features_batch" in mar_title
    assert features.count("<tr>") == 1 + 8 and "crossing_points" in features and "NaN" not in features
    assert "None (generation failed)" in mar and mar.count("<tr>") == 1 + 3 * 2 + 1


def test_the_card_describes_the_corpus_beside_it(gallery):
    from velmora import card
    from velmora import gallery as gallery_mod

    c = card.describe(os.path.join(gallery.out_dir, "recipe_corpus.parquet"), sample=gallery_mod.CARD_SERIES,
                      seed=gallery.seed)
    title, body = gallery.tables[2]
    assert title.startswith(f"Data card: series per component of {c.title} ({c.n_series} series")
    # the general mix where the shipped recipes are at hand, else the gallery's own small one
    from velmora import _recipe_io

    assert body.count("<tr>") == 1 + len(c.components)
    assert len(c.components) >= (8 if _recipe_io.shipped() else len(gallery_mod._CARD_RECIPE["component"]))
    assert all(f"<td>{x.count}</td>" in body for x in c.components)
    md = open(os.path.join(gallery.out_dir, "recipe_card.md"), encoding="utf-8").read()
    assert md == c.to_markdown("recipe_card.png")


def test_demo_command_prints_the_table_and_writes_the_gallery(tmp_path, capsys):
    assert cli.main(["demo", "--length", "50", "--out", str(tmp_path / "g")]) == 0
    out = capsys.readouterr().out
    assert out.startswith("series ") and "batch #3" in out
    assert f"Gallery: {len(FAMILY_PNGS)} figures and 3 tables in {tmp_path / 'g' / 'index.html'}" in out

