"""The user's guide and the script catalogue as the tests of their statements read them:
each page's text with its line breaks and runs of spaces made single spaces."""
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
GUIDE = " ".join((ROOT / "docs" / "guide.md").read_text().split())
CATALOGUE = " ".join((ROOT / "docs" / "scripts.md").read_text().split())


def states(page, text):
    """The page holds the text, its line breaks aside."""
    assert " ".join(text.split()) in page
