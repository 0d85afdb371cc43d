#include "selector.h"

#include "scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

// Counts heap allocations, so a test can show that matching makes none.
namespace {
std::atomic<size_t> allocation_count{0};
}  // namespace

void* operator new(size_t size) {
  ++allocation_count;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace brivel {
namespace {

const char* operator_text(AttributeOperator op) {
  switch (op) {
    case AttributeOperator::None: return "";
    case AttributeOperator::Equals: return "=";
    case AttributeOperator::Prefix: return "^=";
    case AttributeOperator::Suffix: return "$=";
    case AttributeOperator::Contains: return "*=";
    case AttributeOperator::Word: return "~=";
    case AttributeOperator::Dash: return "|=";
  }
  return "?";
}

// "tag<div>", "class<a>", "id<x>", "attr<name>", "attr<name>^=<value>";
// a compound joins its parts with spaces.
std::string describe(const SimpleSelector& part) {
  static constexpr const char* kKinds[] = {"tag", "class", "id", "attr"};
  std::string text = std::string(kKinds[static_cast<int>(part.kind)]) + "<" + part.name + ">";
  if (part.op != AttributeOperator::None) text += std::string(operator_text(part.op)) + "<" + part.value + ">";
  return text;
}

std::string describe(const Selector& selector) {
  if (!selector.compound) return describe(selector.simple);
  std::string text = "compound";
  for (const auto& part : selector.parts) text += " " + describe(part);
  return text;
}

// Alternatives joined by " , ", compounds by " " or " > ".
std::string describe(const ParsedSelector& parsed) {
  std::string text;
  for (const ComplexSelector& complex : parsed.alternatives) {
    if (!text.empty()) text += " , ";
    for (size_t k = 0; k < complex.compounds.size(); ++k) {
      if (k > 0) text += complex.combinators[k - 1] == Combinator::Child ? " > " : " ";
      text += describe(complex.compounds[k]);
    }
  }
  return text;
}

// The one compound of a source that is one.
Selector compound(std::string_view source) {
  ParsedSelector parsed = parse_selector_list(source);
  EXPECT_FALSE(parsed.error) << source << ": " << parsed.error->reason;
  EXPECT_EQ(parsed.alternatives.size(), 1u) << source;
  if (parsed.alternatives.size() != 1 || parsed.alternatives[0].compounds.size() != 1) return Selector{};
  return parsed.alternatives[0].compounds[0];
}

struct Element {
  std::string tag;
  AttributeList attributes;
};

struct Case {
  const char* source;
  const char* parsed;
  std::vector<Element> matching;
  std::vector<Element> not_matching;
};

TEST(selector, ParseAndMatch) {
  const Element div{"div", {}};
  const Element note{"div", {{"class", "big note"}}};
  const Element p_note{"p", {{"class", "note"}}};
  const std::vector<Case> cases = {
      {"div", "tag<div>", {div, note}, {{"p", {}}}},
      // Tag and attribute names are lower-cased, as the element's are.
      {"DIV", "tag<div>", {div}, {{"p", {}}}},
      {" \t\u00A0div\u3000\n", "tag<div>", {div}, {}},
      {"div.note", "compound tag<div> class<note>", {note}, {div, p_note}},
      {".note", "class<note>", {note, p_note}, {div, {"div", {{"class", "notes"}}}, {"div", {{"class", "Note"}}}}},
      {".a.b", "compound class<a> class<b>", {{"p", {{"class", "b\u2003a"}}}}, {{"p", {{"class", "a"}}}}},
      {"#main", "id<main>", {{"div", {{"id", "main"}}}}, {{"div", {{"id", "main x"}}}, {"div", {{"class", "main"}}}}},
      {"a#x.y[href]", "compound tag<a> id<x> class<y> attr<href>",
       {{"a", {{"href", ""}, {"class", "y"}, {"id", "x"}}}}, {{"a", {{"id", "x"}, {"class", "y"}}}}},
      {"*", "compound", {div, {"x-y", {}}, {"", {}}}, {}},
      {"*.x", "class<x>", {{"p", {{"class", "x"}}}}, {div}},
      {"my-element", "tag<my-element>", {{"my-element", {}}}, {div}},
      // Escapes: "\:" is a colon, "\31 " the character U+0031.
      {".md\\:flex", "class<md:flex>", {{"p", {{"class", "md:flex"}}}}, {{"p", {{"class", "flex"}}}}},
      {"#\\31 23", "id<123>", {{"p", {{"id", "123"}}}}, {}},
      // Presence and the six operators.
      {"[data-x]", "attr<data-x>", {{"p", {{"data-x", ""}}}, {"b", {{"data-x", "1"}}}}, {div}},
      {"[DATA-X]", "attr<data-x>", {{"p", {{"data-x", "1"}}}}, {div}},
      {"[data-x=\"\"]", "attr<data-x>=<>", {{"p", {{"data-x", ""}}}}, {{"p", {{"data-x", "1"}}}}},
      {"[href^=mailto]", "attr<href>^=<mailto>", {{"a", {{"href", "mailto:x"}}}}, {{"a", {{"href", "x-mailto"}}}}},
      {"[href^='']", "attr<href>^=<>", {{"a", {{"href", "x"}}}}, {div}},
      {"[href$=\".pdf\"]", "attr<href>$=<.pdf>", {{"a", {{"href", "/a.pdf"}}}}, {{"a", {{"href", "/a.pdf?x"}}}}},
      {"[href$=.pdf]", "attr<href>$=<.pdf>", {{"a", {{"href", "/a.pdf"}}}}, {}},
      {"[href*=example]", "attr<href>*=<example>", {{"a", {{"href", "https://example.org"}}}},
       {{"a", {{"href", "https://exampl.org"}}}}},
      {"[href*=example.org/a]", "attr<href>*=<example.org/a>", {{"a", {{"href", "https://example.org/a/b"}}}},
       {{"a", {{"href", "https://example.org/b"}}}, {"a", {{"href", "example.org/"}}}}},
      {"[class~=card]", "attr<class>~=<card>", {{"div", {{"class", "big card"}}}}, {{"div", {{"class", "cards"}}}}},
      {"[class~=\"\"]", "attr<class>~=<>", {}, {{"div", {{"class", ""}}}, {"div", {{"class", "a"}}}}},
      {"[lang|=en]", "attr<lang>|=<en>", {{"p", {{"lang", "en"}}}, {"p", {{"lang", "en-GB"}}}},
       {{"p", {{"lang", "english"}}}, {"p", {{"lang", "e"}}}, {"p", {{"lang", "EN"}}}}},
      {"[lang=en]", "attr<lang>=<en>", {{"p", {{"lang", "en"}}}}, {{"p", {{"lang", "en-GB"}}}}},
      // Quoted values keep what is inside the quotes, operators and ']'
      // included.
      {"[ title = ' a b ' ]", "attr<title>=< a b >", {{"p", {{"title", " a b "}}}}, {{"p", {{"title", "a b"}}}}},
      {"[\ttitle\t]", "attr<title>", {{"p", {{"title", "t"}}}}, {}},
      {"[x='a\"b']", "attr<x>=<a\"b>", {{"p", {{"x", "a\"b"}}}}, {}},
      {"[x=\"a\\\"b\"]", "attr<x>=<a\"b>", {{"p", {{"x", "a\"b"}}}}, {}},
      {"[title=\"x^=y\"]", "attr<title>=<x^=y>", {{"p", {{"title", "x^=y"}}}}, {{"p", {{"title", "y"}}}}},
      {"[data-id=#a.b]", "attr<data-id>=<#a.b>", {{"p", {{"data-id", "#a.b"}}}}, {}},
      {"[title=\"a]b\"]", "attr<title>=<a]b>", {{"p", {{"title", "a]b"}}}}, {}},
  };
  for (const auto& c : cases) {
    const Selector selector = compound(c.source);
    EXPECT_EQ(describe(selector), c.parsed) << "selector: " << c.source;
    for (const auto& e : c.matching) {
      EXPECT_TRUE(selector_matches(selector, e.tag, e.attributes)) << "selector: " << c.source << ", tag: " << e.tag;
    }
    for (const auto& e : c.not_matching) {
      EXPECT_FALSE(selector_matches(selector, e.tag, e.attributes)) << "selector: " << c.source << ", tag: " << e.tag;
    }
  }
}

TEST(selector, ListsAndCombinators) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"div p", "tag<div> tag<p>"},
      {"ul > li", "tag<ul> > tag<li>"},
      {"ul>li", "tag<ul> > tag<li>"},
      {"h1, h2", "tag<h1> , tag<h2>"},
      {"nav,footer", "tag<nav> , tag<footer>"},
      {" article \n .post  >  p.x , * ", "tag<article> class<post> > compound tag<p> class<x> , compound"},
      {"div *", "tag<div> compound"},
      {"[title='a, b > c'] b", "attr<title>=<a, b > c> tag<b>"},
  };
  for (const auto& [source, parsed] : cases) {
    const ParsedSelector result = parse_selector_list(source);
    EXPECT_FALSE(result.error) << source << ": " << result.error->reason;
    EXPECT_EQ(describe(result), parsed) << source;
  }
}

// What is not supported, or not a selector, fails at its position instead
// of parsing into something that never matches.
TEST(selector, ErrorsNameTheirPosition) {
  struct Bad {
    const char* source;
    size_t offset;
    const char* reason;  // a piece of it
  };
  const std::vector<Bad> cases = {
      {"", 0, "empty"},
      {" \u2028\u00A0", 0, "empty"},
      {"a:hover", 1, "pseudo-classes"},
      {"a::before", 1, "pseudo-classes"},
      {"li:nth-child(2)", 2, "pseudo-classes"},
      {"[", 0, "'[' is not closed"},
      {"a[href", 1, "'[' is not closed"},
      {"a[href=x", 1, "'[' is not closed"},
      {"[href=x i]", 8, "flags"},
      {"[a b]", 3, "operator"},
      {"[=x]", 1, "attribute name"},
      {"[a=]", 3, "value"},
      {"[a='x]", 3, "quoted value is not closed"},
      {"a + b", 2, "'+' combinator"},
      {"a ~ b", 2, "'~' combinator"},
      {"a+b", 1, "'+' combinator"},
      {"a,", 2, "must follow ','"},
      {",a", 0, "before ','"},
      {"a,,b", 2, "must follow ','"},
      {"> a", 0, "before '>'"},
      {"a >", 3, "must follow '>'"},
      {"a > > b", 4, "must follow '>'"},
      {"div]", 3, "unexpected ']'"},
      {".", 1, "name must follow '.'"},
      {"#", 1, "name must follow '#'"},
      {"a*", 1, "unexpected '*'"},
      {"**", 1, "unexpected '*'"},
      {"svg|a", 3, "namespaces"},
      {"a\\", 2, "escape"},
      {"  a:b", 3, "pseudo-classes"},  // offsets count from the text as given
  };
  for (const Bad& bad : cases) {
    const ParsedSelector result = parse_selector_list(bad.source);
    ASSERT_TRUE(result.error) << bad.source;
    EXPECT_TRUE(result.alternatives.empty()) << bad.source;
    EXPECT_EQ(result.error->offset, bad.offset) << bad.source << ": " << result.error->reason;
    EXPECT_NE(result.error->reason.find(bad.reason), std::string::npos)
        << bad.source << ": " << result.error->reason;
  }
  // Positions count UTF-16 units, as JavaScript indexes the string.
  EXPECT_EQ(describe_selector_error("\xC3\xA9:x", parse_selector_list("\xC3\xA9:x").error.value()),
            "Invalid selector \"\xC3\xA9:x\": pseudo-classes and pseudo-elements are not supported (position 1)");
  EXPECT_NE(describe_selector_error("\xF0\x9F\x98\x80:x", parse_selector_list("\xF0\x9F\x98\x80:x").error.value())
                .find("(position 2)"),
            std::string::npos);
}

TEST(selector, MatchingAllocatesNothing) {
  const std::vector<Selector> selectors = {
      compound("div.card#main[lang|=a-language-tag-longer-than-sso][class~=big][data-x^=a][data-x$=z][data-x*=m]"
               "[lang*=language-tag]"),
      compound("[data-x=amz]"), compound(".missing")};
  const AttributeList attributes = {
      {"id", "main"}, {"class", "big\u00A0card\u3000x"}, {"lang", "a-language-tag-longer-than-sso-x"}, {"data-x", "amz"}};
  const size_t before = allocation_count.load();
  bool all = true;
  for (const auto& selector : selectors) all = selector_matches(selector, "div", attributes) && all;
  EXPECT_EQ(allocation_count.load(), before);
  EXPECT_FALSE(all);  // ".missing" fails
  EXPECT_TRUE(selector_matches(selectors[0], "div", attributes));
}

// Selectors made of the bytes that steer parsing, truncated UTF-8 included,
// parse or fail inside their input, and what parses matches without
// reading outside it.
TEST(selector, ArbitraryInput) {
  const std::string alphabet = "[]#.=^$*~|'\" ,>:\\ab\xC2\xA0\xE3\x80";
  const AttributeList attributes = {{"a", "b"}, {"class", "a b"}, {"id", "a"}, {"", ""}};
  std::mt19937 rng(7);
  size_t matched = 0;
  size_t parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string source;
    const size_t length = rng() % 16;
    for (size_t i = 0; i < length; ++i) source.push_back(alphabet[rng() % alphabet.size()]);
    const ParsedSelector result = parse_selector_list(source);
    if (result.error) {
      ASSERT_LE(result.error->offset, source.size()) << source;
      ASSERT_TRUE(result.alternatives.empty()) << source;
      continue;
    }
    ++parsed;
    for (const ComplexSelector& complex : result.alternatives) {
      ASSERT_FALSE(complex.compounds.empty()) << source;
      ASSERT_EQ(complex.combinators.size(), complex.compounds.size() - 1) << source;
      for (const Selector& selector : complex.compounds) {
        ASSERT_TRUE(!selector.compound || selector.parts.size() != 1) << source;
        matched += selector_matches(selector, "a", attributes) ? 1 : 0;
      }
    }
  }
  EXPECT_GT(parsed, 100u);
  EXPECT_GT(matched, 0u);
}

// "*=" agrees with a plain search for values on both sides of the length
// where the linear search takes over, with many near misses.
TEST(selector, ContainsAgreesWithASearch) {
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string value;
    const size_t m = 1 + rng() % 14;
    for (size_t i = 0; i < m; ++i) value.push_back("ab"[rng() % 2]);
    const Selector selector = compound("[x*=" + value + "]");
    std::string text;
    const size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) text.push_back("ab"[rng() % 3 == 0 ? 1 : 0]);
    const AttributeList attributes = {{"x", text}};
    ASSERT_EQ(selector_matches(selector, "p", attributes), text.find(value) != std::string::npos)
        << value << " in " << text;
  }
}

// Work that grows with the product of two sizes shows as a time ratio near
// sixteen when both grow four times; linear work gives four.
double best_seconds(const std::function<void()>& work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

TEST(selector, ContainsIsLinearInValueAndPattern) {
  // "aaa...ab" in "aaa...a": a search that restarts at every position
  // compares the whole pattern each time.
  const auto time_for = [](size_t n, size_t m) {
    const Selector selector = compound("[x*=" + std::string(m, 'a') + "b]");
    const AttributeList attributes = {{"x", std::string(n, 'a')}};
    return best_seconds([&] {
      for (int i = 0; i < 4; ++i) EXPECT_FALSE(selector_matches(selector, "p", attributes));
    });
  };
  const double small = time_for(100000, 10000);
  const double large = time_for(400000, 40000);
  EXPECT_LT(large / small, 8.0) << small << " s, then " << large << " s";
  // Long class tokens are found by walking the tokens once.
  const auto token_time = [](size_t n) {
    const Selector selector = compound("." + std::string(n / 10, 'a') + "b");
    const AttributeList attributes = {{"class", std::string(n, 'a')}};
    return best_seconds([&] {
      for (int i = 0; i < 4; ++i) EXPECT_FALSE(selector_matches(selector, "p", attributes));
    });
  };
  const double short_list = token_time(200000);
  const double long_list = token_time(800000);
  EXPECT_LT(long_list / short_list, 8.0) << short_list << " s, then " << long_list << " s";
}

TEST(selector, ScreenSetupIsLinearInTheSelectors) {
  const auto time_for = [](size_t count) {
    std::vector<Selector> selectors;
    for (size_t i = 0; i < count; ++i) selectors.push_back(compound("p.c" + std::to_string(i)));
    return best_seconds([&] {
      AttributeScreen screen;
      for (const Selector& selector : selectors) screen.add_selector(selector);
      screen.seal();
      EXPECT_TRUE(screen.may_match("class=\"c17\""));
      EXPECT_FALSE(screen.may_match("class=\"d17\""));
    });
  };
  const double small = time_for(10000);
  const double large = time_for(40000);
  // Four times the selectors: about four times the work (sixteen for a
  // setup that compares every pair).
  EXPECT_LT(large / small, 8.0) << small << " s, then " << large << " s";
}

// The screen may only say no when no selector it holds can match the
// attributes parsed from the text, for any tag name. Attribute texts are
// built from pieces that exercise names in any case, values spelled with
// character references, quotes, and lengths on both sides of sixteen bytes.
TEST(selector, ScreenNeverHidesAMatch) {
  const std::vector<std::string> sources = {
      ".ad", ".sidebar", "#comments", "[id='']", "[aria-hidden=true]", "[data-x^=ab]", "div.ad", "[hidden]", ".x",
      "[class~=ad]", "[lang|=en]", "[data-x]", "[title$=\"q r\"]", "p#comments.ad", "[data-x*='']", "a[href]"};
  const std::vector<std::string> pieces = {
      "class=ad", "class=\"nav ad\"", "CLASS='sidebar x'", "class=\"&#97;d\"", "class=AD", "id=comments",
      "ID=\"&#99;omments\"", "id", "ARIA-Hidden=true", "aria-hidden=\"false\"", "data-x=abc", "DATA-X='xab'",
      "hidden", "HIDDEN=until-found", "lang=en-GB", "lang=english", "title=\"q r\"", "style=\"display: none\"",
      "class=\"x\"", "x=\"", "href=/a", "data-y=\"a long value to pass sixteen bytes\"", "   ", "\t",
      // Needles next to other bytes: inside longer names, values and
      // tokens, or beside a token separator that is not ASCII.
      "class=\"bad adx\"", "class=\"x\xC2\xA0" "ad\"", "class=\"ad\xE2\x80\x83y\"", "data-aria-hidden=true",
      "id=\"comments-x\"", "x-hidden", "hidden-x=1", "title=\"q rq r\"", "data-x=\"-ab\"", "class=_ad"};
  std::vector<Selector> selectors;
  AttributeScreen all;
  for (const auto& source : sources) {
    selectors.push_back(compound(source));
    all.add_selector(selectors.back());
  }
  all.seal();
  std::vector<AttributeScreen> single(selectors.size());
  for (size_t i = 0; i < selectors.size(); ++i) {
    single[i].add_selector(selectors[i]);
    single[i].seal();
  }
  std::mt19937 rng(11);
  size_t said_no = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t count = rng() % 4;
    for (size_t i = 0; i < count; ++i) {
      if (!text.empty()) text.push_back(' ');
      text += pieces[rng() % pieces.size()];
    }
    AttributeList attributes;
    parse_attributes(text, attributes);
    const bool any_says_yes = all.may_match(text);
    said_no += any_says_yes ? 0 : 1;
    for (size_t i = 0; i < selectors.size(); ++i) {
      for (const char* tag : {"div", "p", "a"}) {
        if (!selector_matches(selectors[i], tag, attributes)) continue;
        EXPECT_TRUE(single[i].may_match(text)) << sources[i] << " on <" << tag << " " << text << ">";
        EXPECT_TRUE(any_says_yes) << sources[i] << " on <" << tag << " " << text << ">";
      }
    }
  }
  EXPECT_GT(said_no, 1000u);  // it does screen

  // Plain cases, and needles at every distance from the end of the text.
  AttributeScreen screen;
  screen.add_selector(compound(".sidebar"));
  screen.add_needle("display:none");
  screen.seal();
  EXPECT_FALSE(screen.may_match(""));
  EXPECT_FALSE(screen.may_match("class=\"side bar\" style=\"display:block\""));
  EXPECT_TRUE(screen.may_match("title=\"&amp;\""));
  for (size_t pad = 0; pad < 40; ++pad) {
    const std::string filler(pad, 'x');
    EXPECT_TRUE(screen.may_match("class=\"" + filler + " SideBar\"")) << pad;
    EXPECT_TRUE(screen.may_match(filler + "style=DISPLAY:NONE")) << pad;
    EXPECT_FALSE(screen.may_match("class=" + filler + "sidebr")) << pad;
  }
  // Class tokens, ids and attribute names are only looked for where they
  // can stand whole.
  AttributeScreen tokens;
  for (const char* source : {".ad", "#comments", "[hidden]"}) tokens.add_selector(compound(source));
  tokens.seal();
  EXPECT_FALSE(tokens.may_match("class=\"head load-ad\" data-x=\"shadow\" id=comments2 data-hidden"));
  for (const char* text : {"class=\"x ad\"", "class='ad'", "class=AD", "id=comments", "x=1 hidden", "a=\"b\"hidden=1"}) {
    EXPECT_TRUE(tokens.may_match(text)) << text;
  }
  // A selector the screen cannot stand for makes it say yes to everything.
  AttributeScreen open;
  Selector nameless;  // an attribute test of no name: nothing to look for
  nameless.simple.kind = SimpleSelector::Kind::Attribute;
  open.add_selector(nameless);
  open.seal();
  EXPECT_FALSE(open.screens());
  EXPECT_TRUE(open.may_match("a=b"));
  // Selectors that read no attribute, or never match, add nothing.
  AttributeScreen none;
  for (const char* source : {"div", "h1", "*", "[class~='']"}) none.add_selector(compound(source));
  none.seal();
  EXPECT_FALSE(none.may_match("class=x id=y hidden"));
}

// The screen's answer is exact for the needles it holds: yes when the text
// holds '&', a single-byte needle, or a longer needle with its bounds, in
// any ASCII case; no otherwise. Random sets of needles, from a few to more
// window pairs and single bytes than are compared sixteen positions at a
// time, are checked against a direct search over texts of every length
// around the sixteen-byte blocks, most holding some needle somewhere.
TEST(selector, ScreenAnswersExactlyWhetherANeedleOccurs) {
  struct Added {
    std::string text;
    bool before = false;
    bool after = false;
  };
  const auto fold = [](char c) { return static_cast<char>(c | 0x20); };
  const auto inner = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_ascii_alpha(b) || is_ascii_digit(b) || b == '-' || b == '_';
  };
  const auto occurs = [&](const std::vector<Added>& needles, const std::string& text) {
    for (const char c : text) {
      if (c == '&') return true;
    }
    for (const Added& needle : needles) {
      const std::string& t = needle.text;
      for (size_t start = 0; start + t.size() <= text.size(); ++start) {
        bool same = true;
        for (size_t k = 0; k < t.size() && same; ++k) same = fold(text[start + k]) == fold(t[k]);
        if (!same || (t.size() > 1 && needle.before && start > 0 && inner(text[start - 1]))) continue;
        const size_t end = start + t.size();
        if (t.size() > 1 && needle.after && end < text.size() && inner(text[end])) continue;
        return true;
      }
    }
    return false;
  };
  // Few distinct bytes, so that needles share windows and texts hold near
  // misses; '_' and '-' are inner bytes, "\xC3\xA9" is not ASCII.
  const std::string alphabet = "abcdeABE-_: =\"\xC3\xA9x1";
  std::mt19937 rng(5);
  const auto random_text = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    return text;
  };
  size_t yes = 0;
  size_t checked = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<Added> needles;
    const size_t count = 1 + rng() % (round % 3 == 0 ? 40 : 8);
    for (size_t i = 0; i < count; ++i) {
      // A few single bytes ('&' never, since it is always looked for).
      std::string text = random_text(rng() % 6 == 0 ? 1 : 2 + rng() % 7);
      for (char& c : text) c = c == '&' ? 'a' : c;
      needles.push_back({text, rng() % 2 == 0, rng() % 2 == 0});
    }
    AttributeScreen screen;
    for (const Added& needle : needles) screen.add_needle(needle.text, needle.before, needle.after);
    screen.seal();
    for (int t = 0; t < 20; ++t) {
      const size_t length = rng() % 50;
      std::string text = random_text(length);
      if (rng() % 2 == 0 && length > 0) {
        // A needle, in another case, somewhere in the text.
        std::string piece = needles[rng() % needles.size()].text;
        for (char& c : piece) {
          if (rng() % 2 == 0 && is_ascii_alpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
        }
        text.insert(rng() % (length + 1), piece);
      }
      if (rng() % 8 == 0) text.insert(rng() % (text.size() + 1), "&");
      const bool expected = occurs(needles, text);
      ASSERT_EQ(screen.may_match(text), expected) << "text <" << text << "> round " << round;
      yes += expected ? 1 : 0;
      ++checked;
    }
  }
  EXPECT_GT(yes, checked / 4);
  EXPECT_LT(yes, checked * 3 / 4);
}

}  // namespace
}  // namespace brivel
