#include "results.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "napi_util.h"

#if defined(__wasm__)
#include <emnapi.h>
#endif

namespace brivel {

namespace {

constexpr auto kDataProperty = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

// An object from a list of (name, value) pairs. A name that occurs more
// than once keeps its last value (at the place of its first occurrence).
// The properties are defined as own data properties, so a name such as
// "__proto__" (a legal HTML attribute name) is kept like any other.
template <typename Pairs>
napi_value make_string_map(napi_env env, const Pairs& pairs) {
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
  if (failed()) return nullptr;
  check(env, napi_define_properties(env, object, descriptors.size(), descriptors.data()),
        "Failed to define object properties");
  return object;
}

napi_value make_array(napi_env env, size_t length) {
  napi_value array = nullptr;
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

// One Node-API call per value: for results whose text is not valid UTF-8
// (the engine's decoder replaces what is not) or too long for the plan.
napi_value make_conversion_result_by_calls(napi_env env, const ConversionResult& result, napi_value markdown) {
  napi_value object = make_object(env);
  set_property(env, object, "markdown", markdown != nullptr ? markdown : make_string(env, result.markdown));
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

}  // namespace

napi_value make_chunk_array(napi_env env, const std::vector<MarkdownChunk>& chunks) {
  napi_value array = make_array(env, chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    HandleScope scope(env);
    set_element(env, array, static_cast<uint32_t>(i), make_chunk(env, chunks[i]));
  }
  return array;
}

// ---------------------------------------------------------------------------
// Chunk arrays built in one call into JavaScript.
//
// Made one Node-API call at a time, a chunk costs a dozen calls (objects,
// keys, strings), and those calls, not the splitting, are what a split
// spends its time on. So the split is written down as a plan instead: a
// Uint32Array of numbers, one string of the texts the split made itself
// (contents with heading lines taken out of their middle, heading texts
// with marks taken out), and the source text as a JavaScript string. A
// small JavaScript function, compiled once per environment, builds every
// object from them with object literals and takes the contents and texts
// that are slices of the source with String.prototype.slice, without
// copying them again. Offsets in the plan count UTF-16 units.
//
// Plan layout: text count T, then T triples (flags, start, end) where flag
// 1 means a slice of the extra string, else of the source; chunk count C,
// then per chunk: flags (1 content in the extra string, 2 code present),
// content start, content end, loc.from, loc.to, [code start, code end in
// the source], header count H, and when H > 0 the shape of the headers
// (see HeaderShapes) and H pairs (level, text index).

namespace {

constexpr uint32_t kInExtra = 1;
constexpr uint32_t kHasCode = 2;

// Above this many UTF-16 units of extra text the plan is not used (the
// engine's longest string is 2^29 - 24 units).
constexpr size_t kMaxExtraUnits = size_t{1} << 28;

// Plans up to this many words (4 MiB) are written to an array kept for the
// environment.
constexpr size_t kKeptPlanWords = size_t{1} << 20;

// The orders of heading levels that a headers object gets an object
// literal with fixed keys for, each with its number (its shape): every set
// of levels in increasing order (by far the usual order), numbered by its
// bit mask (1..63), then every other order of two or three levels (64 on).
// Other orders take shape 0, literals with computed keys, which the engine
// builds more slowly.
class HeaderShapes {
 public:
  HeaderShapes() : orders_(64) {
    for (unsigned mask = 1; mask < 64; ++mask) {
      for (uint8_t level = 1; level <= 6; ++level) {
        if ((mask & (1u << (level - 1))) != 0) orders_[mask].push_back(level);
      }
    }
    for (uint8_t a = 1; a <= 6; ++a) {
      for (uint8_t b = 1; b <= 6; ++b) {
        if (b == a) continue;
        if (b < a) add({a, b});
        for (uint8_t c = 1; c <= 6; ++c) {
          if (c != a && c != b && !(a < b && b < c)) add({a, b, c});
        }
      }
    }
  }

  uint32_t shape_of(std::span<const HeadingInForce> headers) const {
    uint32_t mask = 0;
    uint32_t previous = 0;
    bool increasing = true;
    for (const HeadingInForce& heading : headers) {
      increasing = increasing && heading.level > previous;
      previous = heading.level;
      mask |= 1u << (heading.level - 1);
    }
    if (increasing) return mask;
    if (headers.size() > 3) return 0;
    return small_[code(headers[0].level, headers[1].level, headers.size() == 3 ? headers[2].level : 0)];
  }

  // Levels of each shape, by shape (0 is empty).
  const std::vector<std::vector<uint8_t>>& orders() const { return orders_; }

 private:
  static size_t code(uint8_t a, uint8_t b, uint8_t c) { return (a * 7u + b) * 7u + c; }

  void add(std::vector<uint8_t> levels) {
    small_[code(levels[0], levels[1], levels.size() == 3 ? levels[2] : 0)] = static_cast<uint32_t>(orders_.size());
    orders_.push_back(std::move(levels));
  }

  std::vector<std::vector<uint8_t>> orders_;
  std::array<uint32_t, 7 * 7 * 7> small_{};
};

const HeaderShapes& header_shapes() {
  static const HeaderShapes shapes;
  return shapes;
}

// The builder's source, with a case of literals for each header shape.
std::string chunk_builder_source() {
  std::string cases;
  const auto& orders = header_shapes().orders();
  for (size_t shape = 1; shape < orders.size(); ++shape) {
    cases += "      case " + std::to_string(shape) + ": return {";
    for (size_t index = 0; index < orders[shape].size(); ++index) {
      cases += (index == 0 ? " h" : ", h") + std::to_string(orders[shape][index]) + ": texts[plan[i + " +
               std::to_string(3 + 2 * index) + "]]";
    }
    cases += " };\n";
  }
  return R"js((function () {
  'use strict';
  const slice = String.prototype.slice;
  const apply = Reflect.apply;
  const defineProperty = Reflect.defineProperty;
  const getOwnPropertyDescriptor = Reflect.getOwnPropertyDescriptor;
  const hasOwn = Object.hasOwn;
  const objectPrototype = Object.prototype;
  const keys = ['', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6'];
  function headersOf(plan, i, n, texts) {
    switch (plan[i + 1]) {
)js" + cases + R"js(    }
    const k = (j) => keys[plan[i + 2 + 2 * j]];
    const v = (j) => texts[plan[i + 3 + 2 * j]];
    switch (n) {
      case 1: return { [k(0)]: v(0) };
      case 2: return { [k(0)]: v(0), [k(1)]: v(1) };
      case 3: return { [k(0)]: v(0), [k(1)]: v(1), [k(2)]: v(2) };
      case 4: return { [k(0)]: v(0), [k(1)]: v(1), [k(2)]: v(2), [k(3)]: v(3) };
      case 5: return { [k(0)]: v(0), [k(1)]: v(1), [k(2)]: v(2), [k(3)]: v(3), [k(4)]: v(4) };
      default: return { [k(0)]: v(0), [k(1)]: v(1), [k(2)]: v(2), [k(3)]: v(3), [k(4)]: v(4), [k(5)]: v(5) };
    }
  }
  function buildChunks(source, extra, plan) {
    let i = 0;
    const textCount = plan[i++];
    // No prototype, so that nothing but these stores can put a text here.
    const texts = { __proto__: null };
    for (let t = 0; t < textCount; t++, i += 3) texts[t] = apply(slice, (plan[i] & 1) !== 0 ? extra : source, [plan[i + 1], plan[i + 2]]);
    const count = plan[i++];
    const chunks = [];
    for (let c = 0; c < count; c++) {
      const flags = plan[i];
      const content = apply(slice, (flags & 1) !== 0 ? extra : source, [plan[i + 1], plan[i + 2]]);
      const loc = { from: plan[i + 3], to: plan[i + 4] };
      i += 5;
      let code;
      if ((flags & 2) !== 0) {
        code = apply(slice, source, [plan[i], plan[i + 1]]);
        i += 2;
      }
      const n = plan[i];
      let metadata;
      if (n === 0) {
        metadata = (flags & 2) !== 0 ? { code, loc } : { loc };
        i += 1;
      } else {
        const headers = headersOf(plan, i, n, texts);
        i += 2 + 2 * n;
        metadata = (flags & 2) !== 0 ? { headers, code, loc } : { headers, loc };
      }
      chunks[c] = { content, metadata };
    }
    return chunks;
  }
  function sliceString(text, start, end) {
    return apply(slice, text, [start, end]);
  }
  // Whether storing `name` on a fresh object creates an own data property
  // exactly as defining it would: so unless Object.prototype has a setter
  // for it (as for "__proto__") or a read-only property of that name.
  function storable(name) {
    const d = getOwnPropertyDescriptor(objectPrototype, name);
    return d === undefined || (hasOwn(d, 'value') && d.writable === true);
  }
  // A map-valued object from n (name index, value start, value end)
  // triples at plan[i], each an own data property, so that a name such as
  // "__proto__" is an ordinary key; a repeated name keeps its last value at
  // the place of its first occurrence. Plain stores are by far the faster
  // way to add properties; names they would not define go through
  // defineProperty.
  //
  // "href" (name index `href`, or -1), which most record lists hold and
  // mostly first, is stored by name: the engine caches a named store, but
  // not one with a key read from an array.
  function mapOf(names, plain, values, wide, plan, i, n, href) {
    let object;
    let j = 0;
    if (n !== 0 && plan[i] === href) {
      object = { href: valueAt(values, wide, plan[i + 1], plan[i + 2]) };
      j = 1;
      i += 3;
    } else {
      object = {};
    }
    for (; j < n; j++, i += 3) {
      const name = plan[i];
      const value = valueAt(values, wide, plan[i + 1], plan[i + 2]);
      if (name === href) {
        object.href = value;
      } else if (plain[name]) {
        object[names[name]] = value;
      } else {
        defineProperty(object, names[name], { __proto__: null, value, writable: true, enumerable: true, configurable: true });
      }
    }
    return object;
  }
  // A value: a slice of `wide` when its start has the top bit, else of
  // `values`.
  function valueAt(values, wide, start, end) {
    return start < 0x80000000 ? apply(slice, values, [start, end]) : apply(slice, wide, [start - 0x80000000, end]);
  }
  // Plan layout: name count N and N name ends (the names are consecutive
  // slices of `namesText`), flags (1 extracted, 2 frontmatter); with
  // extracted, its count E and per element: selector name, tag name, text
  // start and end, attribute count A and A triples (name, value start,
  // value end); with frontmatter, its count F and F triples. Texts and
  // values are slices of `values` or `wide` (see valueAt).
  function buildResult(markdown, namesText, values, wide, plan) {
    let i = 0;
    const nameCount = plan[i++];
    const names = [];
    const plain = [];
    let href = -1;
    for (let n = 0, start = 0; n < nameCount; n++) {
      const end = plan[i++];
      names[n] = apply(slice, namesText, [start, end]);
      plain[n] = storable(names[n]);
      if (href < 0 && plain[n] && names[n] === 'href') href = n;
      start = end;
    }
    const flags = plan[i++];
    let extracted;
    if ((flags & 1) !== 0) {
      const count = plan[i++];
      extracted = [];
      for (let e = 0; e < count; e++) {
        const selector = names[plan[i]];
        const tagName = names[plan[i + 1]];
        const textContent = valueAt(values, wide, plan[i + 2], plan[i + 3]);
        const n = plan[i + 4];
        i += 5;
        const attributes = mapOf(names, plain, values, wide, plan, i, n, href);
        i += 3 * n;
        extracted[e] = { selector, tagName, textContent, attributes };
      }
    }
    if ((flags & 2) === 0) return { markdown, extracted };
    const n = plan[i++];
    const frontmatter = mapOf(names, plain, values, wide, plan, i, n, href);
    return (flags & 1) !== 0 ? { markdown, extracted, frontmatter } : { markdown, frontmatter };
  }
  // A result without records: one call and an object literal cost less
  // than making the object and defining its property through Node-API.
  function markdownResult(markdown) {
    return { markdown };
  }
  // The UTF-8 form of `text` written into `view` (a Uint8Array over the
  // WebAssembly build's memory, room for three bytes a unit), lone
  // surrogates as U+FFFD: the bytes written, or, when `exact` is asked for
  // and a lone surrogate was replaced, -1 less them.
  const encoder = typeof TextEncoder === 'function' ? new TextEncoder() : undefined;
  const encodeInto = encoder === undefined ? undefined : encoder.encodeInto;
  const isWellFormed = String.prototype.isWellFormed;
  const test = RegExp.prototype.test;
  const loneSurrogate = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
  //
  // A stream's read also gives `carried`, a high surrogate that ended its
  // previous text (0 for none), which goes in front, and `keep`: a high
  // surrogate that ends this text is then kept back, and the result is the
  // bytes written times 65536 plus the unit kept (0 for none).
  const fromCharCode = String.fromCharCode;
  const charCodeAt = String.prototype.charCodeAt;
  function encodeString(text, view, exact, carried, keep) {
    if (carried !== 0) text = fromCharCode(carried) + text;
    let kept = 0;
    if (keep && text.length > 0) {
      const last = apply(charCodeAt, text, [text.length - 1]);
      if (last >= 0xd800 && last < 0xdc00) {
        kept = last;
        text = apply(slice, text, [0, text.length - 1]);
      }
    }
    const written = apply(encodeInto, encoder, [text, view]).written;
    if (keep) return written * 65536 + kept;
    if (!exact) return written;
    const wellFormed = isWellFormed !== undefined ? apply(isWellFormed, text, []) : !apply(test, loneSurrogate, [text]);
    return wellFormed ? written : -1 - written;
  }
  return [buildChunks, sliceString, buildResult, markdownResult, encodeString];
})())js";
}

// The builder's functions, [buildChunks, sliceString, buildResult,
// markdownResult, encodeString], compiled on first use in an environment unless they were
// installed (see install_chunk_builder).
napi_value chunk_helper(napi_env env, uint32_t index) {
  if (failed()) return nullptr;
  ModuleData* data = module_data(env);
  if (data == nullptr) return nullptr;
  napi_value helpers = nullptr;
  if (data->chunk_helpers != nullptr &&
      !check(env, napi_get_reference_value(env, data->chunk_helpers, &helpers), "Failed to get the chunk builder")) {
    return nullptr;
  }
  if (helpers == nullptr) {
    napi_value script = make_string(env, chunk_builder_source());
    napi_ref reference;
    if (script == nullptr || !check(env, napi_run_script(env, script, &helpers), "Failed to compile the chunk builder") ||
        !check(env, napi_create_reference(env, helpers, 1, &reference), "Failed to keep the chunk builder")) {
      return nullptr;
    }
    if (data->chunk_helpers != nullptr) napi_delete_reference(env, data->chunk_helpers);
    data->chunk_helpers = reference;
  }
  napi_value helper = nullptr;
  check(env, napi_get_element(env, helpers, index, &helper), "Failed to get the chunk builder");
  return helper;
}

// UTF-16 offsets of byte offsets (at character boundaries) into valid
// UTF-8 text, from the Utf16Steps of its characters outside ASCII (given,
// and then read where they are, or found here).
class Utf16Offsets {
 public:
  Utf16Offsets(std::string_view text, bool ascii, const std::vector<Utf16Step>* steps = nullptr) {
    if (ascii) return;
    if (steps != nullptr) {
      given_ = steps;
      return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    uint32_t saved = 0;
    size_t i = 0;
    while (i < n) {
      // Straight to the next byte outside ASCII, sixteen bytes at a time.
      if (skip_ascii_block(p, i, n)) continue;
      const unsigned c = p[i];
      if (c < 0x80) {
        ++i;
        continue;
      }
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      saved += static_cast<uint32_t>(length == 4 ? 2 : length - 1);
      i += length;
      steps_.push_back({static_cast<uint32_t>(std::min(i, n)), saved});
    }
  }

  uint32_t at(size_t byte) {
    // The number of steps ending at or before `byte`, by a binary search
    // without branches: the offsets asked for move back and forth by about
    // a chunk's overlap, and a search that branched on each probe would
    // mispredict about half of them.
    const std::vector<Utf16Step>& steps = *given_;
    const size_t k = steps_ending_by(byte, 0, steps.size());
    return static_cast<uint32_t>(byte) - (k == 0 ? 0 : steps[k - 1].saved);
  }

 private:
  // The number k of steps ending at or before `byte`, known to lie in
  // [lo, hi].
  size_t steps_ending_by(size_t byte, size_t lo, size_t hi) const {
    const Utf16Step* steps = given_->data();
    size_t base = lo;
    size_t length = hi - lo + 1;
    while (length > 1) {
      const size_t half = length / 2;
      base = steps[base + half - 1].end <= byte ? base + half : base;
      length -= half;
    }
    return base;
  }

  std::vector<Utf16Step> steps_;
  const std::vector<Utf16Step>* given_ = &steps_;
};

// A Uint32Array of at least `words` words for a plan, and its memory: the
// one kept for the environment, grown when needed, for plans up to
// kKeptPlanWords; a new one for larger plans.
//
// nullptr (and no array) after a failure: callers write no plan then.
uint32_t* plan_buffer(napi_env env, size_t words, napi_value& array) {
  array = nullptr;
  if (failed()) return nullptr;
  ModuleData* data = module_data(env);
  if (data == nullptr) return nullptr;
  void* bytes = nullptr;
  if (words <= data->chunk_plan_words && data->chunk_plan != nullptr) {
    if (!check(env, napi_get_reference_value(env, data->chunk_plan, &array), "Failed to get the chunk plan")) {
      return nullptr;
    }
    if (array != nullptr && !check(env, napi_get_typedarray_info(env, array, nullptr, nullptr, &bytes, nullptr, nullptr),
                                   "Failed to get the chunk plan")) {
      array = nullptr;
      return nullptr;
    }
  }
  if (bytes == nullptr) {
    const bool keep = words <= kKeptPlanWords;
    const size_t length = keep ? std::min(std::max({words, 2 * data->chunk_plan_words, size_t{4096}}), kKeptPlanWords) : words;
    napi_value buffer;
    if (!check(env, napi_create_arraybuffer(env, length * sizeof(uint32_t), &bytes, &buffer),
               "Failed to create an ArrayBuffer") ||
        !check(env, napi_create_typedarray(env, napi_uint32_array, length, buffer, 0, &array),
               "Failed to create a Uint32Array")) {
      array = nullptr;
      return nullptr;
    }
    napi_ref reference;
    if (keep && check(env, napi_create_reference(env, array, 1, &reference), "Failed to keep the chunk plan")) {
      if (data->chunk_plan != nullptr) napi_delete_reference(env, data->chunk_plan);
      data->chunk_plan = reference;
      data->chunk_plan_words = length;
    }
  }
  return static_cast<uint32_t*>(bytes);
}

// Makes the words written to a plan buffer visible to JavaScript. In
// WebAssembly an ArrayBuffer's bytes live outside the module's memory, and
// `bytes` points at a copy in it that emnapi keeps for the buffer: it is
// copied over once the plan is written. Natively they are the same bytes.
napi_value publish_plan(napi_env env, napi_value array, size_t words) {
#if defined(__wasm__)
  if (array != nullptr &&
      !check(env, emnapi_sync_memory(env, false, &array, 0, words * sizeof(uint32_t)), "Failed to write the chunk plan")) {
    return nullptr;
  }
#else
  (void)env;
  (void)words;
#endif
  return array;
}

// A plan's words, the given parts one after another, in a plan buffer.
napi_value plan_array(napi_env env, std::initializer_list<std::span<const uint32_t>> parts) {
  size_t words = 0;
  for (std::span<const uint32_t> part : parts) words += part.size();
  napi_value array;
  uint32_t* out = plan_buffer(env, words, array);
  if (out == nullptr) return nullptr;
  for (std::span<const uint32_t> part : parts) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size() * sizeof(uint32_t));
    out += part.size();
  }
  return publish_plan(env, array, words);
}

// The vectors a plan is written to: the environment's kept ones when they
// are free (see SplitBuffers), else vectors of the plan's own. Kept
// vectors are handed back empty, and without their memory when a large
// text made them large.
class PlanVectors {
 public:
  explicit PlanVectors(SplitBuffers* kept) {
    if (kept != nullptr && !kept->plan_lent) {
      kept->plan_lent = true;
      kept_ = kept;
      words = &kept->words;
      texts = &kept->texts;
      index_of_serial = &kept->index_of_serial;
      extra = &kept->extra;
    }
  }
  PlanVectors(const PlanVectors&) = delete;
  PlanVectors& operator=(const PlanVectors&) = delete;
  ~PlanVectors() { give_back(); }

  // Hands the kept vectors back (before JavaScript runs that might split
  // again); the plan is not written to after this.
  void give_back() {
    if (kept_ == nullptr) return;
    constexpr size_t kKeptWords = size_t{1} << 16;
    release(*words, kKeptWords);
    release(*texts, kKeptWords);
    release(*index_of_serial, kKeptWords);
    release(*extra, 4 * kKeptWords);
    kept_->plan_lent = false;
    kept_ = nullptr;
  }

  std::vector<uint32_t>* words = &own_words_;
  std::vector<uint32_t>* texts = &own_texts_;
  std::vector<uint32_t>* index_of_serial = &own_index_of_serial_;
  std::string* extra = &own_extra_;

 private:
  template <typename Vector>
  static void release(Vector& vector, size_t most) {
    if (vector.capacity() > most) {
      Vector().swap(vector);
    } else {
      vector.clear();
    }
  }

  SplitBuffers* kept_ = nullptr;
  std::vector<uint32_t> own_words_;
  std::vector<uint32_t> own_texts_;
  std::vector<uint32_t> own_index_of_serial_;
  std::string own_extra_;
};

class ChunkPlan final : public ChunkSink {
 public:
  ChunkPlan(std::string_view text, bool ascii, const std::vector<Utf16Step>* steps, const SplitterOptions& options,
            PlanVectors& vectors)
      : text_(text),
        offsets_(text, ascii, steps),
        words_(*vectors.words),
        texts_(*vectors.texts),
        index_of_serial_(*vectors.index_of_serial),
        extra_(*vectors.extra) {
    // About seven words a chunk, a chunk for every size minus overlap.
    const size_t chunks = text.size() / std::max<size_t>(options.chunkSize - options.chunkOverlap, 64) + 4;
    words_.reserve(8 * chunks);
    texts_.reserve(3 * chunks);
    index_of_serial_.reserve(chunks);
    extra_.reserve(4096);
  }

  void chunk(const ChunkView& view) override {
    uint32_t flags = 0;
    uint32_t start, end;
    if (view.content_in_text) {
      std::tie(start, end) = in_text(static_cast<size_t>(view.content.data() - text_.data()), view.content.size());
    } else {
      flags |= kInExtra;
      std::tie(start, end) = append_extra(view.content);
    }
    uint32_t code_start = 0, code_end = 0;
    if (view.code) {
      flags |= kHasCode;
      std::tie(code_start, code_end) = in_text(static_cast<size_t>(view.code->data() - text_.data()), view.code->size());
    }
    words_.insert(words_.end(), {flags, start, end, view.loc.from, view.loc.to});
    if (view.code) words_.insert(words_.end(), {code_start, code_end});
    words_.push_back(static_cast<uint32_t>(view.headers.size()));
    if (!view.headers.empty()) {
      words_.push_back(header_shapes().shape_of(view.headers));
      for (const HeadingInForce& heading : view.headers) {
        words_.push_back(heading.level);
        words_.push_back(text_index(heading));
      }
    }
    ++count_;
  }

  bool fits() const { return extra_units_ <= kMaxExtraUnits; }
  const std::string& extra() const { return extra_; }

  napi_value make_plan(napi_env env) const {
    const uint32_t text_count = static_cast<uint32_t>(texts_.size() / 3);
    return plan_array(env, {std::span<const uint32_t>(&text_count, 1), std::span<const uint32_t>(texts_),
                            std::span<const uint32_t>(&count_, 1), std::span<const uint32_t>(words_)});
  }

 private:
  // UTF-16 start and end of text_[offset, offset + size).
  std::pair<uint32_t, uint32_t> in_text(size_t offset, size_t size) {
    const uint32_t start = offsets_.at(offset);
    return {start, offsets_.at(offset + size)};
  }

  std::pair<uint32_t, uint32_t> append_extra(std::string_view text) {
    const size_t start = extra_units_;
    extra_units_ += utf16_length(text);
    extra_.append(text);
    return {static_cast<uint32_t>(std::min(start, kMaxExtraUnits)), static_cast<uint32_t>(std::min(extra_units_, kMaxExtraUnits))};
  }

  // Index of the heading's text in the text table, added when first seen.
  uint32_t text_index(const HeadingInForce& heading) {
    if (heading.serial >= index_of_serial_.size()) index_of_serial_.resize(heading.serial + 1, 0);
    uint32_t& slot = index_of_serial_[heading.serial];
    if (slot == 0) {
      const bool extra = heading.offset == HeadingInForce::kNotInText;
      const auto [start, end] = extra ? append_extra(heading.text) : in_text(heading.offset, heading.text.size());
      texts_.insert(texts_.end(), {extra ? kInExtra : 0, start, end});
      slot = static_cast<uint32_t>(texts_.size() / 3);
    }
    return slot - 1;
  }

  std::string_view text_;
  Utf16Offsets offsets_;
  std::vector<uint32_t>& words_;
  std::vector<uint32_t>& texts_;
  std::vector<uint32_t>& index_of_serial_;  // heading serial -> text index + 1
  std::string& extra_;
  size_t extra_units_ = 0;
  uint32_t count_ = 0;
};

}  // namespace

napi_value string_slicer(napi_env env) { return chunk_helper(env, 1); }

#if defined(__wasm__)
napi_value string_encoder(napi_env env) { return chunk_helper(env, 4); }

napi_value chunk_builder_text(napi_env env, napi_callback_info /*info*/) {
  return guard(env, [&]() -> napi_value { return make_string(env, chunk_builder_source()); });
}

napi_value install_chunk_builder(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 1);
    ModuleData* data = module_data(env);
    bool is_array = false;
    if (data == nullptr || !check(env, napi_is_array(env, call.args[0], &is_array), "Failed to install the chunk builder")) {
      return nullptr;
    }
    if (!is_array) {
      fail_type(env, napi_array_expected, "the chunk builder's functions", call.args[0]);
      return nullptr;
    }
    napi_ref reference;
    if (!check(env, napi_create_reference(env, call.args[0], 1, &reference), "Failed to keep the chunk builder")) {
      return nullptr;
    }
    if (data->chunk_helpers != nullptr) napi_delete_reference(env, data->chunk_helpers);
    data->chunk_helpers = reference;
    napi_value undefined = nullptr;
    check(env, napi_get_undefined(env, &undefined), "Failed to install the chunk builder");
    return undefined;
  });
}
#endif

SplitStatus split_to_chunk_array(napi_env env, std::string_view text, napi_value source, bool ascii,
                                 const std::vector<Utf16Step>* steps, const SplitterOptions& options, napi_value& result) {
  if (source == nullptr) source = make_string_from_valid_utf8(env, text, ascii);
  ModuleData* data = module_data(env);
  PlanVectors vectors(data != nullptr ? &data->split_buffers : nullptr);
  ChunkPlan plan(text, ascii, steps, options, vectors);
  bool planned = false;
  if (source != nullptr) {
    SplitStatus status = split_markdown_text(text, options, plan);
    if (!status.ok()) return status;
    planned = plan.fits();
  }
  if (!planned) {
    // Text that is not valid UTF-8 (its JavaScript string would not match
    // its offsets), or too much extra text: one call per value.
    std::vector<MarkdownChunk> chunks;
    SplitStatus status = split_markdown_text(text, options, chunks);
    if (!status.ok()) return status;
    result = make_chunk_array(env, chunks);
    return status;
  }
  // No slice is taken from an empty extra string: the source stands in.
  napi_value extra = plan.extra().empty() ? source : make_string_from_valid_utf8(env, plan.extra(), is_ascii(plan.extra()));
  if (extra == nullptr) fail(napi_generic_failure, "brivel internal error: a chunk text is not valid UTF-8");
  napi_value args[3] = {source, extra, plan.make_plan(env)};
  vectors.give_back();
  napi_value undefined;
  const napi_value build = chunk_helper(env, 0);
  // No call with a missing argument: the engine would take it for a value.
  if (failed() || !check(env, napi_get_undefined(env, &undefined), "Failed to get undefined")) return {};
  check(env, napi_call_function(env, undefined, build, 3, args, &result), "Failed to build the chunks");
  return {};
}

}  // namespace brivel

namespace brivel {

namespace {

// ---------------------------------------------------------------------------
// Conversion results built in one call into JavaScript, as the chunks are:
// with extraction and front matter on, a page gives hundreds of objects of
// four properties and an attributes map each. The plan holds the names
// (selectors, tag names, attribute and field names, each once), the values
// (texts and attribute and field values, in the order read), the values
// outside ASCII once more as a wide text, and a Uint32Array that tells how
// to cut them (see buildResult).

constexpr uint32_t kHasExtracted = 1;
constexpr uint32_t kHasFrontmatter = 2;
// On a value's start: the value is a slice of the wide text.
constexpr uint32_t kInWide = uint32_t{1} << 31;
static_assert(kMaxExtraUnits < kInWide);

// The plan of a result: the names (the record list's name table, then the
// front matter's field names), the values (the record list's values, taken
// from the result, then the front matter's values), the wide text (the
// values outside ASCII, once the plan is made), and the words that tell
// how to cut them (see buildResult).
class ResultPlan {
 public:
  // Whether the result's texts fit the engine's longest string (2^29 - 24
  // units; a text holds no more units than bytes).
  static bool fits(const ConversionResult& result) {
    size_t names = 0;
    size_t values = 0;
    if (result.extracted) {
      names += result.extracted->names().size();
      values += result.extracted->values().size();
    }
    if (result.frontmatter) {
      for (const auto& [name, value] : *result.frontmatter) {
        names += name.size();
        values += value.size();
      }
    }
    return names <= kMaxExtraUnits && values <= kMaxExtraUnits;
  }

  // Takes the values of `result.extracted` (give_back returns them).
  explicit ResultPlan(ConversionResult& result) : result_(result) {
    if (result.extracted && !result.extracted->empty()) {
      ExtractedElements& elements = *result.extracted;
      names_ = elements.names();
      name_ends_ = elements.nameEnds();
      values_ = std::move(elements.values());
      taken_ = values_.size();
    }
    field_names_ = static_cast<uint32_t>(name_ends_.size());
    if (result.frontmatter) {
      field_values_.reserve(result.frontmatter->size());
      for (const auto& [name, value] : *result.frontmatter) {
        names_.append(name);
        name_ends_.push_back(static_cast<uint32_t>(names_.size()));
        field_values_.emplace_back(values_.size(), values_.size() + value.size());
        values_.append(value);
      }
    }
    names_ascii_ = is_ascii(names_);
    if (!names_ascii_) {
      Utf16Offsets index(names_, false);
      for (uint32_t& end : name_ends_) end = index.at(end);
    }
    values_ascii_ = is_ascii(values_);
  }

  // The plan, written straight into the plan buffer: name count N and N
  // name ends, then the words (see buildResult).
  napi_value make_plan(napi_env env) {
    const ConversionResult& result = result_;
    const bool extracted = result.extracted && !result.extracted->empty();
    size_t words = 2 + name_ends_.size();
    if (extracted) {
      // Records of one element under several selectors share its attributes.
      words += 1;
      for (const ExtractedElements::Record& r : result.extracted->records()) {
        words += 5 + 3 * size_t{r.attributesEnd - r.attributesBegin};
      }
    }
    if (result.frontmatter) words += 1 + 3 * field_values_.size();
    napi_value array;
    uint32_t* const first = plan_buffer(env, words, array);
    if (first == nullptr) return nullptr;
    // Most values are ASCII even on pages with other text: they stay slices
    // of the values read as Latin-1, at their byte offsets (which are their
    // UTF-16 offsets), and only the others are copied to the wide text.
    uint32_t* const out = write_words(first, [this](size_t start, size_t end, uint32_t* at) {
      const std::string_view value = std::string_view(values_).substr(start, end - start);
      if (values_ascii_ || is_short_ascii(value)) {
        at[0] = static_cast<uint32_t>(start);
        at[1] = static_cast<uint32_t>(end);
        return;
      }
      at[0] = kInWide | static_cast<uint32_t>(wide_units_);
      wide_units_ += utf16_length(value);
      at[1] = static_cast<uint32_t>(wide_units_);
      wide_.append(value);
    });
    (void)out;
    assert(static_cast<size_t>(out - first) == words);
    return publish_plan(env, array, words);
  }

  // Returns the taken values to the result (for the fallback by calls).
  void give_back() {
    if (!result_.extracted) return;
    values_.resize(taken_);
    result_.extracted->values() = std::move(values_);
  }

  const std::string& names() const { return names_; }
  const std::string& values() const { return values_; }
  const std::string& wide() const { return wide_; }
  bool names_ascii() const { return names_ascii_; }

 private:
  // Writes the plan's words from `out` on, with `range` writing the two
  // words of a value's byte range in the values; returns their end.
  template <typename Range>
  uint32_t* write_words(uint32_t* out, const Range& range) const {
    const ConversionResult& result = result_;
    const bool extracted = result.extracted && !result.extracted->empty();
    *out++ = static_cast<uint32_t>(name_ends_.size());
    if (!name_ends_.empty()) out = std::copy(name_ends_.begin(), name_ends_.end(), out);
    *out++ = (extracted ? kHasExtracted : 0) | (result.frontmatter ? kHasFrontmatter : 0);
    if (extracted) {
      const ExtractedElements& elements = *result.extracted;
      const auto& attributes = elements.attributes();
      *out++ = static_cast<uint32_t>(elements.size());
      for (const ExtractedElements::Record& r : elements.records()) {
        out[0] = r.selector;
        out[1] = r.tagName;
        range(r.textStart, r.textEnd, out + 2);
        out[4] = r.attributesEnd - r.attributesBegin;
        out += 5;
        for (uint32_t a = r.attributesBegin; a < r.attributesEnd; ++a, out += 3) {
          const ExtractedElements::Attribute& attribute = attributes[a];
          out[0] = attribute.name;
          range(attribute.valueStart, attribute.valueEnd, out + 1);
        }
      }
    }
    if (result.frontmatter) {
      *out++ = static_cast<uint32_t>(field_values_.size());
      for (uint32_t f = 0; f < field_values_.size(); ++f, out += 3) {
        out[0] = field_names_ + f;
        range(field_values_[f].first, field_values_[f].second, out + 1);
      }
    }
    return out;
  }

  ConversionResult& result_;
  size_t taken_ = 0;
  std::string names_;
  std::string values_;
  bool names_ascii_ = true;
  bool values_ascii_ = true;
  std::string wide_;  // the values outside ASCII, one after another
  size_t wide_units_ = 0;
  std::vector<uint32_t> name_ends_;  // end of each name (UTF-16 once converted)
  std::vector<std::pair<size_t, size_t>> field_values_;  // front matter values in values_
  uint32_t field_names_ = 0;  // index of the first front matter name
};

}  // namespace

napi_value make_conversion_result(napi_env env, ConversionResult&& result) {
  return make_conversion_result(env, std::move(result), nullptr);
}

napi_value make_conversion_result(napi_env env, ConversionResult&& result, napi_value markdown) {
  if (markdown == nullptr) markdown = make_string(env, result.markdown);
  const bool extracted = result.extracted && !result.extracted->empty();
  if (!extracted && !result.frontmatter) {
    napi_value undefined;
    const napi_value build = chunk_helper(env, 3);
    // No call with a missing argument: the engine would take it for a value.
    if (failed() || !check(env, napi_get_undefined(env, &undefined), "Failed to get undefined")) return nullptr;
    napi_value object = nullptr;
    check(env, napi_call_function(env, undefined, build, 1, &markdown, &object), "Failed to build the result");
    return object;
  }
  if (!ResultPlan::fits(result)) return make_conversion_result_by_calls(env, result, markdown);
  ResultPlan plan(result);
  napi_value args[5] = {markdown, nullptr, nullptr, nullptr, nullptr};
  args[1] = make_string_from_valid_utf8(env, plan.names(), plan.names_ascii());
  if (args[1] != nullptr) {
    args[4] = plan.make_plan(env);
    // The values' bytes as Latin-1: their ASCII slices are what they say.
    args[2] = make_latin1_string(env, plan.values());
    // No wide text: the values stand in.
    args[3] = plan.wide().empty() ? args[2] : make_string_from_valid_utf8(env, plan.wide(), false);
  }
  if (args[3] == nullptr) {
    plan.give_back();
    return make_conversion_result_by_calls(env, result, markdown);
  }
  napi_value undefined;
  const napi_value build = chunk_helper(env, 2);
  // No call with a missing argument: the engine would take it for a value.
  if (failed() || !check(env, napi_get_undefined(env, &undefined), "Failed to get undefined")) return nullptr;
  napi_value object = nullptr;
  check(env, napi_call_function(env, undefined, build, 5, args, &object), "Failed to build the result");
  return object;
}

}  // namespace brivel
