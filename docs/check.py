"""Opens every page of the built site in headless Chromium and fails on a
page that does not load, a broken internal link (a missing page or anchor)
or an image that does not render; saves screenshots of the front page and
the tutorial.

    python docs/check.py docs/_build/html [--screenshots DIR]

Needs Debian's chromium and chromium-driver and the selenium package
(`make docs-check` installs them).
"""
import argparse
import pathlib
import sys
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service

SHOTS = {"index.html": "front-page.png", "tutorial.html": "tutorial.png"}


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,1000", "--allow-file-access-from-files"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def target(site, href):
    """(file, fragment) of an internal link, or None for an external one."""
    parts = urllib.parse.urlsplit(href)
    if parts.scheme != "file":
        return None
    path = pathlib.Path(urllib.parse.unquote(parts.path))
    if path.is_dir():
        path = path / "index.html"
    return path, parts.fragment


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("site")
    ap.add_argument("--screenshots", default=None)
    args = ap.parse_args()
    site = pathlib.Path(args.site).resolve()
    pages = sorted(p for p in site.rglob("*.html") if "_static" not in p.parts)
    if not pages:
        sys.exit(f"no page in {site}: build the site first (make docs)")
    problems, links, ids = [], [], {}
    shots = pathlib.Path(args.screenshots) if args.screenshots else None
    driver = browser()
    try:
        for page in pages:
            name = page.relative_to(site).as_posix()
            try:
                driver.get(page.as_uri())
            except WebDriverException as e:
                problems.append(f"{name}: does not load ({e.msg})")
                continue
            ready = driver.execute_script("return document.readyState")
            main_part = driver.execute_script(
                "return document.querySelector('article, [role=main]') !== null")
            if ready != "complete" or not main_part or not driver.title:
                problems.append(f"{name}: did not load as a page (state {ready!r})")
            broken = driver.execute_script(
                "return Array.from(document.images)"
                ".filter(i => !(i.complete && i.naturalWidth > 0))"
                ".map(i => i.getAttribute('src'))")
            problems += [f"{name}: image {src} does not render" for src in broken]
            ids[page] = set(driver.execute_script(
                "return Array.from(document.querySelectorAll('[id]')).map(e => e.id)"))
            for href in driver.execute_script(
                    "return Array.from(document.querySelectorAll('a[href]')).map(a => a.href)"):
                links.append((name, href))
            if shots is not None and name in SHOTS:
                shots.mkdir(parents=True, exist_ok=True)
                height = driver.execute_script("return document.documentElement.scrollHeight")
                driver.set_window_size(1280, min(max(height, 800), 6000))
                driver.save_screenshot(str(shots / SHOTS[name]))
                driver.set_window_size(1280, 1000)
    finally:
        driver.quit()
    internal = 0
    for name, href in links:
        where = target(site, href)
        if where is None:
            continue
        internal += 1
        path, fragment = where
        if not path.exists():
            problems.append(f"{name}: link to a missing page {href}")
        elif fragment and path.suffix == ".html" and path in ids and fragment not in ids[path]:
            problems.append(f"{name}: link to a missing anchor {href}")
    for p in problems:
        print(p)
    print(f"{len(pages)} pages, {internal} internal links checked: "
          f"{'ok' if not problems else str(len(problems)) + ' problems'}")
    if shots is not None:
        print("screenshots in", shots)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
