#include "entities.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brivel {
namespace {

struct Case {
  const char* in;
  const char* out;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(decode_references(c.in), c.out) << "input: " << c.in;
}

TEST(entities, NamedReferences) {
  expect_cases({
      {"a &amp; b", "a & b"},
      {"&lt;p&gt; &quot;x&quot; &apos;y&apos;", "<p> \"x\" 'y'"},
      {"&AMP; &Amp;", "&AMP; &Amp;"},  // names are case-sensitive
      {"&nbsp;", " "},                 // an ordinary space, not U+00A0
      {"&copy;&eacute;&yuml;&iexcl;", "\u00A9\u00E9\u00FF\u00A1"},
      {"&Sigma;&sigmaf;&sigma;&Omega;&thetasym;", "\u03A3\u03C2\u03C3\u03A9\u03D1"},
      {"&lang;x&rang;", "\u27E8x\u27E9"},
      {"&euro;&hellip;&ndash;&hearts;&alefsym;", "\u20AC\u2026\u2013\u2665\u2135"},
      {"&OElig;&Yuml;&circ;&tilde;&fnof;", "\u0152\u0178\u02C6\u02DC\u0192"},
      // The invisible and spacing references are left as written.
      {"&shy;&ensp;&emsp;&thinsp;&zwnj;&zwj;&lrm;&rlm;", "&shy;&ensp;&emsp;&thinsp;&zwnj;&zwj;&lrm;&rlm;"},
      {"&lt;;", "<;"},
      {"&ampx; &amp &am;p;", "&ampx; &amp &am;p;"},
      {"&;", "&;"},
      {"&thetasymx;", "&thetasymx;"},       // one byte longer than any name
      {"&&amp;", "&&"},                     // the second '&' is looked at again
      {"&amp;lt;", "&lt;"},                 // a single pass
      {"&a&amp;", "&a&"},
      {"x&", "x&"},
  });
}

TEST(entities, NumericReferences) {
  expect_cases({
      {"&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA"},
      {"&#x4a;&#x4A;", "JJ"},
      {"&#-65; &#; &#x; &#1.5; &#+; &#x+; &#++65; &#65", "&#-65; &#; &#x; &#1.5; &#+; &#x+; &#++65; &#65"},
      {"&#xG1; &#A; &# 65;", "&#xG1; &#A; &# 65;"},
      // Nine decimal and eight hexadecimal digit positions at most.
      {"&#000000065;", "A"},
      {"&#0000000065;", "&#0000000065;"},
      {"&#+00000065;", "A"},
      {"&#x00000041;", "A"},
      {"&#x000000041;", "&#x000000041;"},
      {"&#xFFFFFFFF;", "\uFFFD"},
      {"&#0;&#x0;&#xD800;&#xDFFF;&#x110000;&#999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&#xD7FF;&#xE000;&#x10FFFF;", "\uD7FF\uE000\U0010FFFF"},
      {"&#x1F600;", "\U0001F600"},
      {"&#233;&#x7F;", "\u00E9\x7F"},
      // 0x80..0x9F take their Windows-1252 meanings; the five gaps stay.
      {"&#128;&#150;&#x9F;&#130;", "\u20AC\u2013\u0178\u201A"},
      {"&#129;&#x8D;&#143;&#x90;&#157;", "\u0081\u008D\u008F\u0090\u009D"},
      {"&#xFEFF;", "\uFEFF"},
      {"&#", "&#"},
      {"&#x", "&#x"},
      {"&#;x", "&#;x"},
      {"&#&#65;", "&#A"},
  });
}

TEST(entities, AppendsToOutput) {
  std::string out = "keep:";
  decode_references("a&amp;b", out);
  EXPECT_EQ(out, "keep:a&b");
  decode_references("", out);
  EXPECT_EQ(out, "keep:a&b");
}

TEST(entities, EncodesEveryUtf8Length) {
  std::string out;
  for (char32_t cp : {U'\x24', U'\xA2', U'\x20AC', U'\x10348', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF',
                      U'\x10000', U'\x10FFFF'}) {
    append_utf8(cp, out);
  }
  EXPECT_EQ(out, "$\u00A2\u20AC\U00010348\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF");
}

// Inputs built from the bytes that matter to references, including every
// truncation of them: the decoder must stay inside the input (checked by the
// sanitizers), never lengthen it, and leave text without '&' untouched.
TEST(entities, ArbitraryInputStaysInBoundsAndNeverGrows) {
  const std::string alphabet = "&#xX;+-0123456789aAfFgmpltsqu \xC3\xA9";
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    const size_t length = rng() % 24;
    for (size_t i = 0; i < length; ++i) in.push_back(alphabet[rng() % alphabet.size()]);
    const std::string out = decode_references(in);
    ASSERT_LE(out.size(), in.size()) << in;
    if (in.find('&') == std::string::npos) {
      ASSERT_EQ(out, in);
    }
  }
  for (const char* in : {"&thetasym;", "&#x1F600;", "&#000000065;", "&#x+41;", "&lang;"}) {
    const std::string full = in;
    for (size_t cut = 0; cut < full.size(); ++cut) {
      const std::string prefix = full.substr(0, cut);  // no ';': stays as written
      EXPECT_EQ(decode_references(prefix), prefix);
    }
  }
}

}  // namespace
}  // namespace brivel
