// Selector parsing and matching. The input is split at line feeds: line 0
// is the selector, line 1 the tag name, line 2 an attribute text for the
// tag's attribute parser, and every further line a raw "name=value"
// attribute. Checks: the attribute parser gives unique lower-case names
// without white space; surrounding white space never changes a selector;
// a compound matches exactly when all its parts do.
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
    const std::string& name = list[i].first;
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

  AttributeList parsed;
  if (lines.size() > 2) {
    brivel::parse_attributes(lines[2], parsed);
    check_parsed_attributes(lines[2], parsed);
  }
  AttributeList raw;
  for (size_t i = 3; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    raw.emplace_back(std::string(lines[i].substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : std::string(lines[i].substr(eq + 1)));
  }

  const brivel::Selector selector = brivel::parse_selector(source);
  std::string padded = "\t \xE3\x80\x80";  // tab, space, U+3000
  padded.append(source);
  padded.append("\xC2\xA0\n");  // U+00A0, line feed
  const brivel::Selector padded_selector = brivel::parse_selector(padded);
  if (selector.compound && selector.parts.size() < 2) fail("compound of fewer than two parts", source);

  for (const AttributeList* attributes : {&parsed, &raw}) {
    const bool m = brivel::selector_matches(selector, tag, *attributes);
    if (m != brivel::selector_matches(padded_selector, tag, *attributes)) fail("white space around the selector matters", source);
    if (m != parts_match(selector, tag, *attributes)) fail("compound disagrees with its parts", source);
  }
  return 0;
}
