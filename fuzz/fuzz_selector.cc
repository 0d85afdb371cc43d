// Selector parsing and matching. The input is split at line feeds: line 0
// is the selector, line 1 the tag name, line 2 an attribute text for the
// tag's attribute parser, and every further line a raw "name=value"
// attribute. Checks: the attribute parser gives unique lower-case names
// without white space; surrounding white space never changes a selector or
// whether it parses; an error lies inside the text; combinators join the
// compounds; a compound matches exactly when all its parts do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "scan.h"
#include "selector.h"

namespace {

using brivel::AttributeList;
using brivel::fuzz::fail;

bool parts_match(const brivel::Selector& s, std::string_view tag, const AttributeList& attributes) {
  if (!s.compound) return brivel::selector_matches(s, tag, attributes);
  for (const brivel::SimpleSelector& part : s.parts) {
    brivel::Selector single;
    single.simple = part;
    if (!brivel::selector_matches(single, tag, attributes)) return false;
  }
  return true;
}

void check_parsed_attributes(std::string_view text, const AttributeList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string_view name = list[i].first;
    if (name.empty()) fail("attribute with an empty name", text);
    for (char c : name) {
      if ((c >= 'A' && c <= 'Z') || brivel::is_html_space(static_cast<unsigned char>(c))) {
        fail("attribute name not lower-cased or holding white space", text, name);
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (list[j].first == name) fail("attribute name stored twice", text, name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = input.find('\n', start);
    lines.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view source = lines[0];
  const std::string_view tag = lines.size() > 1 ? lines[1] : std::string_view("div");

  AttributeList parsed_attributes;
  if (lines.size() > 2) {
    brivel::parse_attributes(lines[2], parsed_attributes);
    check_parsed_attributes(lines[2], parsed_attributes);
  }
  AttributeList raw;
  for (size_t i = 3; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    raw.add_copy(lines[i].substr(0, eq), eq == std::string_view::npos ? std::string_view() : lines[i].substr(eq + 1));
  }

  const brivel::ParsedSelector parsed = brivel::parse_selector_list(source);
  std::string padded = "\t \xE3\x80\x80";  // tab, space, U+3000
  padded.append(source);
  padded.append("\xC2\xA0\n");  // U+00A0, line feed
  const brivel::ParsedSelector padded_parsed = brivel::parse_selector_list(padded);
  if (parsed.error.has_value() != padded_parsed.error.has_value()) {
    fail("white space around the selector matters", source);
  }
  if (parsed.error) {
    if (!parsed.alternatives.empty()) fail("alternatives beside an error", source);
    if (parsed.error->offset > source.size()) fail("error offset past the text", source);
    (void)brivel::describe_selector_error(source, *parsed.error);
    return 0;
  }
  if (parsed.alternatives.size() != padded_parsed.alternatives.size()) fail("white space changes the list", source);
  for (size_t a = 0; a < parsed.alternatives.size(); ++a) {
    const brivel::ComplexSelector& complex = parsed.alternatives[a];
    if (complex.compounds.empty() || complex.combinators.size() + 1 != complex.compounds.size()) {
      fail("combinators do not join the compounds", source);
    }
    for (size_t k = 0; k < complex.compounds.size(); ++k) {
      const brivel::Selector& selector = complex.compounds[k];
      const brivel::Selector& padded_selector = padded_parsed.alternatives[a].compounds[k];
      if (selector.compound && selector.parts.size() == 1) fail("compound of one part", source);
      for (const AttributeList* attributes : {&parsed_attributes, &raw}) {
        const bool m = brivel::selector_matches(selector, tag, *attributes);
        if (m != brivel::selector_matches(padded_selector, tag, *attributes)) {
          fail("white space around the selector matters", source);
        }
        if (m != parts_match(selector, tag, *attributes)) fail("compound disagrees with its parts", source);
      }
    }
  }
  return 0;
}
