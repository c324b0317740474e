"""Every link of the guide, the catalogue and the README reaches a page that exists and,
where it names one, a place on it: a heading, by the anchor a Markdown renderer gives it,
or an element's id."""
import re
from pathlib import Path

import pytest

from pages import GUIDE, states

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", ROOT / "docs" / "guide.md", ROOT / "docs" / "scripts.md"]
LINK = re.compile(r"\]\(([^)\s]+)\)")
CODE = re.compile(r"```.*?```", re.S)


def anchor_of(heading):
    """A heading's anchor: its text without Markdown's marks, in lower case, with
    everything but letters, digits, spaces, hyphens and underscores left out and each
    space a hyphen."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).replace("`", "").strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def places(page):
    text = CODE.sub("", page.read_text())
    found, seen = set(), {}
    for heading in re.findall(r"^#{1,6} (.+)$", text, re.M):
        a = anchor_of(heading)
        found.add(a if a not in seen else f"{a}-{seen[a]}")
        seen[a] = seen.get(a, 0) + 1
    return found | set(re.findall(r'<a id="([^"]+)"', text))


@pytest.mark.parametrize("heading, anchor", [
    ("A strategy: the classifier's trades", "a-strategy-the-classifiers-trades"),
    ("`display()` and `to_pine()`", "display-and-to_pine"),
    ("Checking: `sanity_check()`", "checking-sanity_check"),
    ("The change test: `Long()` after `CloseAll()` places nothing", "the-change-test-long-after-closeall-places-nothing"),
])
def test_a_heading_s_anchor(heading, anchor):
    assert anchor_of(heading) == anchor


@pytest.mark.parametrize("page", PAGES, ids=[p.name for p in PAGES])
def test_every_link_resolves(page):
    broken = []
    for target in LINK.findall(CODE.sub("", page.read_text())):
        if re.match(r"[a-z]+://", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists() or (anchor and anchor not in places(linked)):
            broken.append(target)
    assert broken == []


def test_the_checklist_comes_first_and_links_each_line_to_its_section():
    text = (ROOT / "docs" / "guide.md").read_text()
    headings = re.findall(r"^## (.+)$", CODE.sub("", text), re.M)
    assert headings[0] == "Before you trust a result"
    part = text.split("## Before you trust a result\n", 1)[1].split("\n## ", 1)[0]
    lines = re.findall(r"^- (.+?)(?=^- |\Z)", part, re.M | re.S)
    assert len(lines) == 13 and all(LINK.search(line) for line in lines)
    states(GUIDE, "Each of these gives a wrong number without a word")
    assert "docs/guide.md#before-you-trust-a-result" in (ROOT / "README.md").read_text()
