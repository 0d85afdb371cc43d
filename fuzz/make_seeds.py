#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into a folder (one sub-folder
per target): pieces of a few KB cut from the real pages of the shared corpus,
and small hand-written inputs for every construct the targets know. The
option bytes in front of each seed follow the layouts described at the top of
each target and in fuzz_support.h.

usage: make_seeds.py OUT_DIR [PAGES_DIR]
"""
import hashlib
import os
import sys

PIECE_SIZE = 3000
PIECES_PER_PAGE = 6

# Option headers for fuzz_convert and fuzz_stream (12 bytes, see
# read_convert_options): none, plugins of every kind, clean flags, wrapping.
HEADERS = [
    bytes(12),
    bytes([0x01 | 0x02, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0]),           # filter, exclude .ad
    bytes([0x01 | 0x02 | 0x80, 0x01, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0]),    # include p, processChildren true
    bytes([0x01 | 0x04, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 0]),              # extraction p, my-note
    bytes([0x01 | 0x08, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0]),              # front matter, both field kinds
    bytes([0x01 | 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]),                 # isolateMain
    bytes([0x01 | 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]),                 # tailwind
    bytes([0x01 | 0x08, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0x04]),           # mainContent, front matter, fragments
    bytes([0x01 | 0x40, 0, 0, 0, 0, 0, 0, 0xFF, 0x3F, 0x9F, 0, 0]),        # every override, CDATA
    bytes([0, 0, 0, 0, 0xFF, 0x07, 0, 0, 0, 0, 0, 0]),                      # every clean flag, origin
    bytes([0, 0, 0, 0, 0, 0x04, 40, 0, 0, 0, 0, 0]),                        # wrap 40, origin
    bytes([0x7F | 0x80, 0x55, 0xAA, 0xFF, 0xFF, 0xFF, 12, 0xFF, 0xFF, 0xFF, 0, 3]),  # everything
]

HTML_SEEDS = [
    b"<h2>Title <b>bold</b></h2><p>Hello &amp; goodbye&nbsp;&#x1F600;</p>",
    b"<ul><li>one<li>two<ul><li>nested</ul></ul><ol start=3><li>a<li>b</ol>",
    b"<table><thead><tr><th align=right>h</th><th>i</th></tr></thead><tr><td>a|b</td><td>c</td></tr></table>",
    b"<a href=\"/x?utm_source=1&amp;id=2\" title='t'>link</a> <a href=#top>top</a> <a href=\"\"></a> <a href=u>u</a>",
    b"<img src=a.png alt=\"x\"><img src=\"\"><img alt=y>",
    b"<pre><code class=\"language-js\">let a = `b`;\n  x</code></pre><code>`c`</code>",
    b"<blockquote><p>q > r<blockquote>deep</blockquote></p></blockquote>",
    b"<script>var s = \"</script>\"; x = '<b>';</script><style>p{}</style><title>T</title>",
    b"<!-- comment --> a <!--> b <!---> c --> <!DOCTYPE html> <![CDATA[x < y]]> <? pi ?>",
    b"<div style=\"display:none\">hid</div><p hidden>h</p><p hidden=until-found>v</p>",
    b"<span class=\"font-bold italic md:line-through\">t</span><div class=\"hidden md:block\">v</div>",
    b"<head><title>Page</title><meta name=description content=\"D\"><meta property=og:title content=O></head><body>x",
    b"<header><h1>H</h1></header><main><h2 id=s>S</h2><p>body</p></main><footer>f</footer>",
    b"<my-note>note</my-note><x-img src=i><x-pre>p</x-pre><x-a href=l>x</x-a><x-script>\"</x-script>\"</x-script>",
    b"<x-table><tr><x-td>c</x-td></tr></x-table><x-li>i</x-li><x-h2>h</x-h2><x-plain>p</x-plain>",
    b"<div class=note id=main data-x=en-GB>text</div><p class=\"ad x\">ad</p>",
    b"<h1><a href=#h1>self</a></h1><a href=https://example.com>https://example.com</a>",
    b"<p>x<br>y<hr>z</p><details><summary>s</summary>d</details><dl><dt>t<dd>d</dl>",
    b"<p>a <3 b</p> x < y <a title=it's>q</a>' <div / > <br/> <textarea><b></textarea>",
    b"\xef\xbb\xbf<p>\xc3\xa9t\xc3\xa9 \xe2\x80\x83 \xe3\x80\x80 wide \xf0\x9f\x98\x80</p>",
    b"<table><tr><td><table><tr><td>nested</td></tr></table></td></tr></table>",
    b"<nav><a href=/>Home</a></nav><article><header><h1>T</h1><p class=byline>By A</p></header>"
    b"<div class=body><p>One, two, three, and more words.</p><div class=share><a href=/s>S</a></div>"
    b"<ul><li>i<div class=related>r</div></li></ul><pre>c</pre><p>Four, five, six.</p></article>"
    b"<div id=comments><p>Long comment, long comment, long comment.</p></div><footer>f</footer>",
    b"<p>" + b"word " * 60 + b"</p><blockquote>" + b"quoted " * 30 + b"</blockquote>",
    # Shapes that once made work or output grow faster than the input:
    # deep lists, nested matches, nested in-page links in a heading, many
    # head elements, long unclosed links, code and cells.
    b"<ul><li>x" * 400,
    b"<div>t" * 1000,
    b"<h2>" + b"<a href=\"#x\"><div>t" * 300,
    b"<head><meta name=description content=\"" + b"d" * 200 + b"\"></head>" + b"<head></head>" * 200,
    b"<p><a href=/x>" + b"word " * 2000,
    b"<pre>" + b"code line\n" * 1000,
    b"<table><tr><td>" + b"cell " * 2000,
]

MARKDOWN_SEEDS = [
    b"# T\nintro\n## A\na\n## B\nb\n",
    b"---\ntitle: x\n---\n## A\n```js\ncode\n# not heading\n```\n***\n## A\nmore\n",
    b"## **Bold** `x`\n" + b"word " * 300 + b"\n\npara\n\n" + b"\xc3\xa9" * 400,
    b"####### seven\n#nospace\n# \n### three\n___\n\xe2\x80\x83 line\r\nend",
    b"```python\n" + b"x = 1\n" * 200 + b"```\n" + b"tail " * 100,
    b"a\n\nb\n\n\nc\n" * 50,
]

SELECTOR_SEEDS = [
    b"div.note\ndiv\nclass=\"big note\" id=main",
    b"#main\nsection\nid=main",
    b"[href^=mailto]\na\nhref=mailto:x@y",
    b"[lang|=en]\np\nlang=en-GB",
    b"[class~=card]\ndiv\nclass='big card'",
    b"[ title = ' a b ' ]\na\ntitle=\" a b \"",
    b"a[href$=\".pdf\"][data-x*=y]\na\nhref=a.pdf DATA-X=xyz\nhref=a.pdf",
    b"[title=\"x^=y\"]\na\ntitle=x",
    b"div p, h1 > h2 ~ * :hover\ndiv\n",
    b"a[href\nmy-el\ndisabled value=1 disabled\nextra=1\nextra=2",
    b".a.b#c[d]\nspan\nclass=\"a b\" id=c d",
]

ENTITY_SEEDS = [
    b"a &amp; b &AMP; &lt;; &ampx; &amp",
    b"&#65;&#x41;&#X41;&#+65;&#x+41;&#-65;&#;&#x;&#1.5;&#65",
    b"&#000000065;&#0000000065;&#x00000041;&#x000000041;",
    b"&#0;&#xD800;&#xDFFF;&#x110000;&#999999999;&#xD7FF;&#xE000;&#x1F600;",
    b"&#150;&#129;&nbsp;&shy;&zwj;&apos;&thetasym;&lang;&rang;&&amp;",
    b"&" * 64 + b"&#" * 16 + b"&#x" * 16,
]


def pieces_of(page):
    """Up to PIECES_PER_PAGE pieces of about PIECE_SIZE bytes, spread over the
    page, each starting at a '<' and ending on a character boundary."""
    if len(page) <= PIECE_SIZE:
        return [page]
    out = []
    step = max(PIECE_SIZE, (len(page) - PIECE_SIZE) // PIECES_PER_PAGE)
    for start in range(0, len(page) - PIECE_SIZE + 1, step):
        lt = page.find(b"<", start, start + 200)
        begin = lt if lt >= 0 else start
        end = min(len(page), begin + PIECE_SIZE)
        while end < len(page) and (page[end] & 0xC0) == 0x80:
            end += 1
        while begin < end and (page[begin] & 0xC0) == 0x80:
            begin += 1
        out.append(page[begin:end])
        if len(out) == PIECES_PER_PAGE:
            break
    return out


def write(folder, data):
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def stream_cuts(i):
    """Piece-length bytes for fuzz_stream: one piece, single bytes, and a few
    irregular patterns (255 stands for an empty piece)."""
    patterns = [b"\x00", b"\x01\x00", b"\x03\x06\x0f\x3f", b"\x02\xff\x10", b"\x01\xc7"]
    return patterns[i % len(patterns)]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    pages_dir = sys.argv[2] if len(sys.argv) > 2 else None
    folders = {}
    for target in ("fuzz_convert", "fuzz_stream", "fuzz_split", "fuzz_selector", "fuzz_entities"):
        folders[target] = os.path.join(out, target)
        os.makedirs(folders[target], exist_ok=True)

    html = list(HTML_SEEDS)
    if pages_dir and os.path.isdir(pages_dir):
        for name in sorted(os.listdir(pages_dir)):
            with open(os.path.join(pages_dir, name), "rb") as f:
                html.extend(pieces_of(f.read()))

    for i, piece in enumerate(html):
        hand_written = i < len(HTML_SEEDS)
        headers = HEADERS if hand_written else [HEADERS[i % len(HEADERS)]]
        for j, header in enumerate(headers):
            write(folders["fuzz_convert"], header + piece)
            write(folders["fuzz_stream"], header + stream_cuts(i + j) + piece)

    for i, text in enumerate(MARKDOWN_SEEDS + html[: len(HTML_SEEDS)]):
        for size, overlap, flags in ((1000, 200, 0x04), (64, 16, 0x04), (30, 0, 0x06), (200, 50, 0x05), (100, 20, 0x18)):
            header = bytes([size & 0xFF, size >> 8, overlap & 0xFF, overlap >> 8, flags])
            if not flags & 0x04:
                header += bytes([7, 8, 9][: (flags >> 3) & 7])
            write(folders["fuzz_split"], header + text)

    for seed in SELECTOR_SEEDS:
        write(folders["fuzz_selector"], seed)
    for seed in ENTITY_SEEDS + HTML_SEEDS[:4]:
        write(folders["fuzz_entities"], seed)

    counts = ", ".join(f"{t}: {len(os.listdir(f))}" for t, f in folders.items())
    print(f"seeds written to {out} ({counts})")


if __name__ == "__main__":
    main()
