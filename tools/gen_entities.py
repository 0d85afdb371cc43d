#!/usr/bin/env python3
"""Writes core/src/entities_table.inc: the named character references the
decoder knows, sorted byte-wise for binary search, and the replacement table
for numeric references 0x80..0x9F (their Windows-1252 meanings).

Run by hand from the repository root after changing a table below; the
output is committed and the build never runs this script.

    python3 tools/gen_entities.py
"""

import pathlib

# The 252 character entity references of HTML 4.01, plus apos, minus the
# invisible and spacing ones we leave undecoded (shy, ensp, emsp, thinsp,
# zwnj, zwj, lrm, rlm). Code points are the ones HTML assigns today: lang and
# rang are the mathematical angle brackets U+27E8/U+27E9.
#
# nbsp deliberately decodes to an ordinary space: Markdown output has no use
# for U+00A0, and a plain space collapses and wraps like the text around it.
MARKUP_AND_PUNCTUATION = {
    "quot": 0x0022, "amp": 0x0026, "apos": 0x0027, "lt": 0x003C, "gt": 0x003E,
    "OElig": 0x0152, "oelig": 0x0153, "Scaron": 0x0160, "scaron": 0x0161,
    "Yuml": 0x0178, "circ": 0x02C6, "tilde": 0x02DC,
    "ndash": 0x2013, "mdash": 0x2014, "lsquo": 0x2018, "rsquo": 0x2019,
    "sbquo": 0x201A, "ldquo": 0x201C, "rdquo": 0x201D, "bdquo": 0x201E,
    "dagger": 0x2020, "Dagger": 0x2021, "permil": 0x2030,
    "lsaquo": 0x2039, "rsaquo": 0x203A, "euro": 0x20AC,
}

# U+00A1..U+00FF in code point order; shy (U+00AD) is left out.
LATIN1_FROM_A1 = """
iexcl cent pound curren yen brvbar sect uml copy ordf laquo not - reg macr
deg plusmn sup2 sup3 acute micro para middot cedil sup1 ordm raquo frac14
frac12 frac34 iquest
Agrave Aacute Acirc Atilde Auml Aring AElig Ccedil Egrave Eacute Ecirc Euml
Igrave Iacute Icirc Iuml ETH Ntilde Ograve Oacute Ocirc Otilde Ouml times
Oslash Ugrave Uacute Ucirc Uuml Yacute THORN szlig
agrave aacute acirc atilde auml aring aelig ccedil egrave eacute ecirc euml
igrave iacute icirc iuml eth ntilde ograve oacute ocirc otilde ouml divide
oslash ugrave uacute ucirc uuml yacute thorn yuml
""".split()

# Greek capitals U+0391..U+03A9 (U+03A2 is unassigned) and small letters
# U+03B1..U+03C9 (U+03C2 is final sigma).
GREEK_CAPITAL = """Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu
Nu Xi Omicron Pi Rho - Sigma Tau Upsilon Phi Chi Psi Omega""".split()
GREEK_SMALL = """alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu
nu xi omicron pi rho sigmaf sigma tau upsilon phi chi psi omega""".split()

SYMBOLS = {
    "fnof": 0x0192, "thetasym": 0x03D1, "upsih": 0x03D2, "piv": 0x03D6,
    "bull": 0x2022, "hellip": 0x2026, "prime": 0x2032, "Prime": 0x2033,
    "oline": 0x203E, "frasl": 0x2044,
    "image": 0x2111, "weierp": 0x2118, "real": 0x211C, "trade": 0x2122,
    "alefsym": 0x2135,
    "larr": 0x2190, "uarr": 0x2191, "rarr": 0x2192, "darr": 0x2193,
    "harr": 0x2194, "crarr": 0x21B5,
    "lArr": 0x21D0, "uArr": 0x21D1, "rArr": 0x21D2, "dArr": 0x21D3,
    "hArr": 0x21D4,
    "forall": 0x2200, "part": 0x2202, "exist": 0x2203, "empty": 0x2205,
    "nabla": 0x2207, "isin": 0x2208, "notin": 0x2209, "ni": 0x220B,
    "prod": 0x220F, "sum": 0x2211, "minus": 0x2212, "lowast": 0x2217,
    "radic": 0x221A, "prop": 0x221D, "infin": 0x221E, "ang": 0x2220,
    "and": 0x2227, "or": 0x2228, "cap": 0x2229, "cup": 0x222A,
    "int": 0x222B, "there4": 0x2234, "sim": 0x223C, "cong": 0x2245,
    "asymp": 0x2248, "ne": 0x2260, "equiv": 0x2261, "le": 0x2264,
    "ge": 0x2265, "sub": 0x2282, "sup": 0x2283, "nsub": 0x2284,
    "sube": 0x2286, "supe": 0x2287, "oplus": 0x2295, "otimes": 0x2297,
    "perp": 0x22A5, "sdot": 0x22C5,
    "lceil": 0x2308, "rceil": 0x2309, "lfloor": 0x230A, "rfloor": 0x230B,
    "lang": 0x27E8, "rang": 0x27E9,
    "loz": 0x25CA, "spades": 0x2660, "clubs": 0x2663, "hearts": 0x2665,
    "diams": 0x2666,
}

# Numeric references &#128; .. &#159; name C1 control characters, which
# pages use for their Windows-1252 meanings. The five code points
# Windows-1252 leaves undefined keep their own value.
WINDOWS_1252 = [
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  # 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  # 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  # 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  # 0x98
]

EXPECTED_COUNT = 245


def add_run(table, names, first):
    for offset, name in enumerate(names):
        if name != "-":
            table[name] = first + offset


def build_table():
    table = {"nbsp": 0x0020}
    for part in (MARKUP_AND_PUNCTUATION, SYMBOLS):
        for name, code_point in part.items():
            assert name not in table, name
            table[name] = code_point
    add_run(table, LATIN1_FROM_A1, 0x00A1)
    add_run(table, GREEK_CAPITAL, 0x0391)
    add_run(table, GREEK_SMALL, 0x03B1)
    assert len(table) == EXPECTED_COUNT, len(table)
    assert all(2 <= len(name) <= 8 and name.isascii() and name.isalnum() for name in table)
    assert len(WINDOWS_1252) == 32
    return sorted(table.items(), key=lambda item: item[0].encode())


def render(entries):
    lines = [
        "// generated by tools/gen_entities.py, do not edit",
        "//",
        "// Named character references sorted byte-wise for binary search, and",
        "// the replacement code points of numeric references 0x80..0x9F.",
        "",
        f"inline constexpr size_t kNamedReferenceCount = {len(entries)};",
        f"inline constexpr size_t kLongestReferenceName = {max(len(n) for n, _ in entries)};",
        "",
        "inline constexpr NamedReference kNamedReferences[kNamedReferenceCount] = {",
    ]
    for name, code_point in entries:
        lines.append(f'    {{"{name}", 0x{code_point:04X}}},')
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr char32_t kWindows1252[32] = {")
    for row in range(0, 32, 8):
        values = ", ".join(f"0x{v:04X}" for v in WINDOWS_1252[row:row + 8])
        lines.append(f"    {values},  // 0x{0x80 + row:02X}")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    target = root / "core" / "src" / "entities_table.inc"
    target.write_text(render(build_table()))


if __name__ == "__main__":
    main()
