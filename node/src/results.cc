#include "results.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "napi_util.h"

namespace brivel {

namespace {

constexpr auto kDataProperty = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

// An object from a list of (name, value) pairs. A name that occurs more
// than once keeps its last value (at the place of its first occurrence).
// The properties are defined as own data properties, so a name such as
// "__proto__" (a legal HTML attribute name) is kept like any other.
napi_value make_string_map(napi_env env, const std::vector<std::pair<std::string, std::string>>& pairs) {
  napi_value object = make_object(env);
  if (pairs.empty()) return object;
  std::unordered_map<std::string_view, size_t> slot_of;
  slot_of.reserve(pairs.size());
  std::vector<size_t> source;  // per property: index of the pair that gives its value
  source.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto [it, added] = slot_of.try_emplace(pairs[i].first, source.size());
    if (added) {
      source.push_back(i);
    } else {
      source[it->second] = i;
    }
  }
  std::vector<napi_property_descriptor> descriptors(source.size());
  for (size_t k = 0; k < source.size(); ++k) {
    const auto& [name, value] = pairs[source[k]];
    napi_property_descriptor& d = descriptors[k];
    d = {};
    d.name = make_string(env, name);
    d.value = make_string(env, value);
    d.attributes = kDataProperty;
  }
  check(env, napi_define_properties(env, object, descriptors.size(), descriptors.data()),
        "Failed to define object properties");
  return object;
}

napi_value make_array(napi_env env, size_t length) {
  napi_value array;
  check(env, napi_create_array_with_length(env, length, &array), "Failed to create an array");
  return array;
}

void set_element(napi_env env, napi_value array, uint32_t index, napi_value value) {
  napi_status status = napi_set_element(env, array, index, value);
  if (status != napi_ok) fail_call(env, status, "Failed to set element with index `" + std::to_string(index) + "`");
}

napi_value make_uint32(napi_env env, uint32_t value) {
  napi_value result;
  check(env, napi_create_uint32(env, value, &result), "Failed to create a number");
  return result;
}

napi_value make_extracted_element(napi_env env, const ExtractedElement& element) {
  napi_value object = make_object(env);
  set_property(env, object, "selector", make_string(env, element.selector));
  set_property(env, object, "tagName", make_string(env, element.tagName));
  set_property(env, object, "textContent", make_string(env, element.textContent));
  set_property(env, object, "attributes", make_string_map(env, element.attributes));
  return object;
}

napi_value make_chunk(napi_env env, const MarkdownChunk& chunk) {
  napi_value object = make_object(env);
  set_property(env, object, "content", make_string(env, chunk.content));
  napi_value metadata = make_object(env);
  if (chunk.headers && !chunk.headers->empty()) {
    set_property(env, metadata, "headers", make_string_map(env, *chunk.headers));
  }
  if (chunk.code) set_property(env, metadata, "code", make_string(env, *chunk.code));
  if (chunk.loc) {
    napi_value loc = make_object(env);
    set_property(env, loc, "from", make_uint32(env, chunk.loc->from));
    set_property(env, loc, "to", make_uint32(env, chunk.loc->to));
    set_property(env, metadata, "loc", loc);
  }
  set_property(env, object, "metadata", metadata);
  return object;
}

}  // namespace

napi_value make_conversion_result(napi_env env, const ConversionResult& result) {
  napi_value object = make_object(env);
  set_property(env, object, "markdown", make_string(env, result.markdown));
  if (result.extracted && !result.extracted->empty()) {
    const auto& elements = *result.extracted;
    napi_value array = make_array(env, elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      HandleScope scope(env);
      set_element(env, array, static_cast<uint32_t>(i), make_extracted_element(env, elements[i]));
    }
    set_property(env, object, "extracted", array);
  }
  if (result.frontmatter) set_property(env, object, "frontmatter", make_string_map(env, *result.frontmatter));
  return object;
}

napi_value make_chunk_array(napi_env env, const std::vector<MarkdownChunk>& chunks) {
  napi_value array = make_array(env, chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    HandleScope scope(env);
    set_element(env, array, static_cast<uint32_t>(i), make_chunk(env, chunks[i]));
  }
  return array;
}

}  // namespace brivel
