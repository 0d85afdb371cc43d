#include "napi_util.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__wasm__)
#include <emnapi.h>
#endif

namespace brivel {

namespace {

constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

constexpr std::string_view kUnknownPanic = "brivel internal error: unknown panic";

// Longest value text quoted in an error message.
constexpr size_t kDescribeLimit = 120;

// Cuts `text` to at most kDescribeLimit bytes, on a character boundary.
std::string shorten(std::string text) {
  if (text.size() <= kDescribeLimit) return text;
  size_t end = kDescribeLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "...";
  return text;
}

// Clears whatever exception describing a value raised (a throwing toJSON or
// getter): the error being built replaces it.
void clear_pending(napi_env env) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

// The text of a string value, or empty when it is not a string.
std::string string_text(napi_env env, napi_value value) {
  size_t len = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &len) != napi_ok) return {};
  std::string out(len, '\0');
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, out.data(), len + 1, &copied) != napi_ok) return {};
  out.resize(copied);
  return out;
}

std::string coerced_text(napi_env env, napi_value value) {
  napi_value text;
  if (napi_coerce_to_string(env, value, &text) != napi_ok) return {};
  return string_text(env, text);
}

// The value of property `key`, or nullptr (any exception cleared).
napi_value lookup(napi_env env, napi_value object, const char* key) {
  napi_value result;
  if (napi_get_named_property(env, object, key, &result) != napi_ok) {
    clear_pending(env);
    return nullptr;
  }
  return result;
}

std::string function_name(napi_env env, napi_value fn) {
  napi_value name = lookup(env, fn, "name");
  std::string text = name ? string_text(env, name) : std::string();
  return text.empty() ? "(anonymous)" : text;
}

// JSON.stringify(value), or empty when it throws or gives no string.
std::string json_text(napi_env env, napi_value value) {
  napi_value global;
  if (napi_get_global(env, &global) != napi_ok) return {};
  napi_value json = lookup(env, global, "JSON");
  if (!json) return {};
  napi_value stringify = lookup(env, json, "stringify");
  if (!stringify) return {};
  napi_value result;
  if (napi_call_function(env, json, stringify, 1, &value, &result) != napi_ok) {
    clear_pending(env);
    return {};
  }
  return string_text(env, result);
}

std::string describe_object(napi_env env, napi_value value) {
  std::string out = "object";
  if (napi_value ctor = lookup(env, value, "constructor")) {
    napi_valuetype t;
    if (napi_typeof(env, ctor, &t) == napi_ok && t == napi_function) out = function_name(env, ctor);
  }
  std::string json = json_text(env, value);
  if (!json.empty()) {
    out += ' ';
    out += json;
  }
  return out;
}

std::string_view typedarray_name(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array: return "Int8Array";
    case napi_uint8_array: return "Uint8Array";
    case napi_uint8_clamped_array: return "Uint8ClampedArray";
    case napi_int16_array: return "Int16Array";
    case napi_uint16_array: return "Uint16Array";
    case napi_int32_array: return "Int32Array";
    case napi_uint32_array: return "Uint32Array";
    case napi_float32_array: return "Float32Array";
    case napi_float64_array: return "Float64Array";
    case napi_bigint64_array: return "BigInt64Array";
    case napi_biguint64_array: return "BigUint64Array";
    default: return "a typed array of another element type";
  }
}

}  // namespace

std::string_view status_name(napi_status status) {
  if (status == kOutputLimit) return "OutputLimit";
  const auto index = static_cast<size_t>(status);
  return index < kStatusNames.size() ? kStatusNames[index] : "Unknown";
}

void throw_failure(napi_env env, napi_status status, std::string_view message) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }
  if (status == napi_pending_exception) return;
  if (napi_value error = make_error(env, status, message)) napi_throw(env, error);
}

napi_value make_error(napi_env env, napi_status status, std::string_view message) noexcept {
  const std::string_view name = status_name(status);
  napi_value code;
  napi_value text;
  napi_value error;
  if (napi_create_string_utf8(env, name.data(), name.size(), &code) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, message.data(), message.size(), &text) != napi_ok &&
      napi_create_string_utf8(env, kUnknownPanic.data(), kUnknownPanic.size(), &text) != napi_ok) {
    return nullptr;
  }
  if (napi_create_error(env, code, text, &error) != napi_ok) return nullptr;
  return error;
}

void throw_internal_error(napi_env env, const char* what) noexcept {
  if (what == nullptr || *what == '\0') {
    throw_failure(env, napi_generic_failure, kUnknownPanic);
    return;
  }
  // Composed without allocating: this may follow a failed allocation.
  constexpr std::string_view kPrefix = "brivel internal error: ";
  char message[256];
  std::memcpy(message, kPrefix.data(), kPrefix.size());
  const size_t length = std::min(std::strlen(what), sizeof message - kPrefix.size());
  std::memcpy(message + kPrefix.size(), what, length);
  throw_failure(env, napi_generic_failure, std::string_view(message, kPrefix.size() + length));
}

NapiFailure& recorded_failure() {
  thread_local NapiFailure failure{napi_ok, {}};
  return failure;
}

void fail(napi_status status, std::string message) {
  if (t_failed) return;
  NapiFailure& failure = recorded_failure();
  failure.status = status;
  failure.message = std::move(message);
  t_failed = true;
}

void clear_failure() {
  t_failed = false;
  recorded_failure().message.clear();
}

napi_value finish_call(napi_env env, napi_value result) noexcept {
  if (!t_failed) return result;
  NapiFailure& failure = recorded_failure();
  throw_failure(env, failure.status, failure.message);
  t_failed = false;
  failure.message.clear();
  return nullptr;
}

void fail_type(napi_env env, napi_status status, const char* expected, napi_value value) {
  // Describing the value may run JavaScript (toJSON, getters): not after a
  // failure.
  if (t_failed) return;
  const napi_extended_error_info* info = nullptr;
  if (napi_get_last_error_info(env, &info) == napi_ok && info != nullptr && info->error_code != napi_ok) {
    status = info->error_code;
  }
  std::string message = "Expected ";
  message += expected;
  message += ", received ";
  message += describe_value(env, value);
  fail(status, std::move(message));
}

void fail_call(napi_env env, napi_status status, std::string message) {
  if (t_failed) return;
  const napi_extended_error_info* info = nullptr;
  if (napi_get_last_error_info(env, &info) == napi_ok && info != nullptr && info->error_code != napi_ok) {
    status = info->error_code;
  }
  fail(status, std::move(message));
}

CallInfo get_call_info(napi_env env, napi_callback_info info, size_t argc) {
  CallInfo call;
  size_t count = argc < 3 ? argc : 3;
  check(env, napi_get_cb_info(env, info, &count, call.args, &call.self, nullptr),
        "Failed to initialize napi function call.");
  return call;
}

std::string describe_value(napi_env env, napi_value value) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return "a value";
#if defined(__cpp_exceptions)
  try {
#endif
    napi_valuetype type;
    if (napi_typeof(env, value, &type) != napi_ok) return "a value";
    std::string out;
    switch (type) {
      case napi_undefined: return "undefined";
      case napi_null: return "null";
      case napi_boolean: out = "boolean " + coerced_text(env, value); break;
      case napi_number: out = "number " + coerced_text(env, value); break;
      case napi_bigint: out = "bigint " + shorten(coerced_text(env, value)); break;
      case napi_string: out = "string \"" + shorten(string_text(env, value)) + "\""; break;
      case napi_symbol: out = "symbol"; break;
      case napi_function: out = "function " + shorten(function_name(env, value)); break;
      case napi_external: out = "external"; break;
      case napi_object: out = shorten(describe_object(env, value)); break;
    }
    clear_pending(env);
    return out;
#if defined(__cpp_exceptions)
  } catch (...) {
    clear_pending(env);
    return "a value";
  }
#endif
}

napi_valuetype type_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (t_failed || !check(env, napi_typeof(env, value, &type), "Failed to get the type of a value")) {
    return napi_undefined;
  }
  return type;
}

bool is_nullish(napi_env env, napi_value value) {
  const napi_valuetype type = type_of(env, value);
  return type == napi_undefined || type == napi_null;
}

namespace {

// What a transcoding has found so far, carried from piece to piece.
struct Utf8State {
  std::vector<Utf16Step>* steps = nullptr;
  uint32_t saved = 0;
  bool exact = true;
  bool ascii = true;
};

// Writes the UTF-8 form of in[0, n) to out + written (room for 3 bytes a
// unit), with lone surrogates as U+FFFD; returns the bytes written in all.
size_t utf16_to_utf8(const char16_t* in, size_t n, char* out, size_t written, Utf8State& state) {
  char* o = out + written;
  size_t i = 0;
  // Kept in locals while the bytes are written: stores through a char
  // pointer may alias anything, and would make the compiler reload fields.
  bool exact = state.exact;
  bool ascii = state.ascii;
  uint32_t saved = state.saved;
  std::vector<Utf16Step>* const steps = state.steps;
  // Steps are gathered here and appended a block at a time, for the same
  // reason.
  constexpr size_t kBlock = 64;
  Utf16Step block[kBlock];
  size_t blocked = 0;
  const auto flush = [&] {
    steps->insert(steps->end(), block, block + blocked);
    blocked = 0;
  };
  // Notes the character just written: `bytes` for `units`.
  auto step = [&](uint32_t bytes, uint32_t units) {
    saved += bytes - units;
    if (steps == nullptr) return;
    block[blocked++] = Utf16Step{static_cast<uint32_t>(o - out), saved};
    if (blocked == kBlock) flush();
  };
  while (i < n) {
#if defined(__SSE2__)
    const __m128i wide_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
    // Whether in[i] is known to be outside ASCII.
    bool outside_ascii = false;
    // Runs of units below 0x80, 32 at a time: all 32 stored as bytes, and
    // when some unit is not below 0x80, as many kept as lead the block (the
    // rest is written again; 32 bytes from here lie within 3 per unit).
    // The block's own mask tells where the run ends, so that a character
    // outside ASCII costs one mispredicted branch, not one here and another
    // in the 16-unit block below.
    while (n - i >= 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 24));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_packus_epi16(c, d));
      const __m128i zero = _mm_setzero_si128();
      const __m128i narrow_ab = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, wide_bits), zero),
                                                _mm_cmpeq_epi16(_mm_and_si128(b, wide_bits), zero));
      const __m128i narrow_cd = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(c, wide_bits), zero),
                                                _mm_cmpeq_epi16(_mm_and_si128(d, wide_bits), zero));
      // One bit per unit, set for units below 0x80.
      const uint32_t narrow = static_cast<uint32_t>(_mm_movemask_epi8(narrow_ab)) |
                              (static_cast<uint32_t>(_mm_movemask_epi8(narrow_cd)) << 16);
      if (narrow != 0xFFFFFFFFu) {
        const auto prefix = static_cast<size_t>(std::countr_one(narrow));
        o += prefix;
        i += prefix;
        outside_ascii = true;
        break;
      }
      o += 32;
      i += 32;
    }
    // Sixteen units: all of them stored as bytes, and as many kept as lead
    // the block below 0x80 (the rest is written again). The output has room
    // for it: 16 bytes from here lie within 3 per unit.
    if (!outside_ascii && n - i >= 16) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
      const __m128i narrow_low = _mm_cmpeq_epi16(_mm_and_si128(low, wide_bits), _mm_setzero_si128());
      const __m128i narrow_high = _mm_cmpeq_epi16(_mm_and_si128(high, wide_bits), _mm_setzero_si128());
      // One bit per unit, set for units below 0x80.
      const auto narrow = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(narrow_low, narrow_high)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(low, high));
      if (narrow == 0xFFFF) {
        o += 16;
        i += 16;
        continue;
      }
      const auto prefix = static_cast<size_t>(std::countr_one(narrow));
      o += prefix;
      i += prefix;
    }
    if (i >= n) break;
#endif
    // One character from here: a unit below 0x80 only where fewer than
    // sixteen are left (or without SSE2); else the characters outside ASCII
    // up to the next unit below 0x80 or surrogate, each written without
    // branches on its length, and then the blocks again. Text outside ASCII
    // mostly comes alone (a curly quote, an accent) or in short words
    // between spaces, where branches on each unit's kind would mispredict
    // about as often as they were taken.
    const char32_t c = in[i++];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    ascii = false;
    if (c >= 0xD800 && c < 0xE000) {
      char32_t code = 0xFFFD;
      if (c < 0xDC00 && i < n && in[i] >= 0xDC00 && in[i] < 0xE000) {
        code = 0x10000 + ((c - 0xD800) << 10) + (in[i++] - 0xDC00);
        *o++ = static_cast<char>(0xF0 | (code >> 18));
        *o++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (code & 0x3F));
        step(4, 2);
        continue;
      }
      exact = false;
      *o++ = static_cast<char>(0xE0 | (code >> 12));
      *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (code & 0x3F));
      step(3, 1);
      continue;
    }
    for (char32_t unit = c;;) {
      // Two bytes below 0x800, else three. The third is written either way
      // (a unit has room for three) and the next character goes over it.
      const uint32_t two = unit < 0x800 ? 1 : 0;
      o[0] = static_cast<char>(two != 0 ? 0xC0 | (unit >> 6) : 0xE0 | (unit >> 12));
      o[1] = static_cast<char>(two != 0 ? 0x80 | (unit & 0x3F) : 0x80 | ((unit >> 6) & 0x3F));
      o[2] = static_cast<char>(0x80 | (unit & 0x3F));
      o += 3 - two;
      step(3 - two, 1);
      if (i >= n) break;
      unit = in[i];
      if (unit < 0x80 || (unit >= 0xD800 && unit < 0xE000)) break;
      ++i;
    }
  }
  if (blocked != 0) flush();
  state.exact = exact;
  state.ascii = ascii;
  state.saved = saved;
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t utf16_to_utf8_text(const char16_t* in, size_t units, char* out, bool& exact, bool& ascii) {
  Utf8State state;
  const size_t written = utf16_to_utf8(in, units, out, 0, state);
  exact = state.exact;
  ascii = state.ascii;
  return written;
}

std::string read_string(napi_env env, napi_value value) {
  // Option strings are short: the engine writes one as UTF-8 into a stack
  // buffer in one call (lone surrogates become U+FFFD). It writes whole
  // characters only, so a string that left less room than a character
  // takes (four bytes) may have been cut, and goes again by
  // read_string_input.
  if (t_failed) return {};
#if defined(__wasm__)
  // emnapi's UTF-8 writer pairs a lone high surrogate with whatever unit
  // follows it; the UTF-16 read replaces it with U+FFFD, as the engine's
  // writer does natively.
  return std::string(read_string_input(env, value).view());
#endif
  char buffer[512];
  size_t copied = 0;
  napi_status status = napi_get_value_string_utf8(env, value, buffer, sizeof buffer, &copied);
  if (status == napi_string_expected) fail_type(env, status, "a string", value);
  if (!check(env, status, "Failed to read a string")) return {};
  if (copied + 4 < sizeof buffer) return std::string(buffer, copied);
  return std::string(read_string_input(env, value).view());
}

StringInput::StringInput(StringInput&& other) noexcept
    : size(std::exchange(other.size, 0)),
      exact(other.exact),
      ascii(other.ascii),
      owned_(std::move(other.owned_)),
      lender_(std::exchange(other.lender_, nullptr)),
      data_(std::exchange(other.data_, nullptr)) {}

StringInput::~StringInput() {
  if (lender_ != nullptr) lender_->lent = false;
}

// Room for `capacity` bytes: the environment's kept buffer when it is free
// and large enough (or may grow to be), else a block of the input's own.
void StringInput::reserve(ReadBuffers* buffers, size_t capacity) {
  if (buffers != nullptr && !buffers->lent && capacity <= ReadBuffers::kKeptBytes) {
    if (buffers->bytes_capacity < capacity) {
      const size_t grown = std::min(std::max(capacity, 2 * buffers->bytes_capacity), ReadBuffers::kKeptBytes);
      buffers->bytes.reset();
      buffers->bytes = std::make_unique_for_overwrite<char[]>(grown);
      buffers->bytes_capacity = grown;
    }
    buffers->lent = true;
    lender_ = buffers;
    data_ = buffers->bytes.get();
    return;
  }
  owned_ = std::make_unique_for_overwrite<char[]>(capacity);
  data_ = owned_.get();
}

// Moves the first `size` bytes to a block of at least `capacity` bytes of
// the input's own (the kept buffer, if it was lent, goes back).
void StringInput::grow(size_t capacity) {
  auto larger = std::make_unique_for_overwrite<char[]>(capacity);
  if (size != 0) std::memcpy(larger.get(), data_, size);
  owned_ = std::move(larger);
  data_ = owned_.get();
  if (lender_ != nullptr) {
    lender_->lent = false;
    lender_ = nullptr;
  }
}

#if defined(__wasm__)
namespace {

// The Utf16Steps of valid UTF-8 text (see Utf8State); false when some byte
// is outside ASCII.
bool find_utf16_steps(std::string_view text, std::vector<Utf16Step>* steps) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  bool ascii = true;
  uint32_t saved = 0;
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8 && is_short_ascii(text.substr(i, 8))) {
      i += 8;
      continue;
    }
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    i += length;
    saved += length == 4 ? 2 : static_cast<uint32_t>(length - 1);
    if (steps == nullptr) {
      // Only the ASCII test is wanted, and it is answered.
      break;
    }
    steps->push_back({static_cast<uint32_t>(i), saved});
  }
  return ascii;
}

// read_string_input in WebAssembly. emnapi copies a string out of the
// engine one unit at a time; the engine's own TextEncoder writes its UTF-8
// form straight into the module's memory, many times faster. Lone
// surrogates become U+FFFD as in the native read.
StringInput read_encoded_string(napi_env env, napi_value value, size_t units, ReadBuffers* buffers,
                                std::vector<Utf16Step>* steps, char16_t* carry) {
  StringInput input;
  const size_t capacity = 3 * (units + 1) + 1;
  input.reserve(buffers, capacity);
  const napi_value encode = string_encoder(env);
  if (failed()) return {};
  // The view is made after the memory is taken: taking memory may grow it,
  // which detaches the views made before.
  // Whether the bytes are the string's own text (no lone surrogate
  // replaced) is asked only by the readers that use it, those that want the
  // steps: it costs another pass over the string.
  // A stream's carried high surrogate goes in front of the text, and one
  // that ends the text is kept back (see read_string_input): the encoder
  // then returns the bytes written times 65536 plus the unit kept.
  const char16_t carried = carry != nullptr ? std::exchange(*carry, char16_t{0}) : char16_t{0};
  napi_value args[5] = {value, nullptr, nullptr, nullptr, nullptr};
  napi_value undefined;
  napi_value written;
  double count = 0;
  if (!check(env, emnapi_create_memory_view(env, emnapi_uint8_array, input.data(), capacity, nullptr, nullptr, &args[1]),
             "Failed to read a string") ||
      !check(env, napi_get_boolean(env, steps != nullptr, &args[2]), "Failed to read a string") ||
      !check(env, napi_create_uint32(env, carried, &args[3]), "Failed to read a string") ||
      !check(env, napi_get_boolean(env, carry != nullptr, &args[4]), "Failed to read a string") ||
      !check(env, napi_get_undefined(env, &undefined), "Failed to read a string") ||
      !check(env, napi_call_function(env, undefined, encode, 5, args, &written), "Failed to read a string") ||
      !check(env, napi_get_value_double(env, written, &count), "Failed to read a string")) {
    return {};
  }
  if (carry != nullptr) {
    const double bytes = std::floor(count / 65536);
    *carry = static_cast<char16_t>(count - bytes * 65536);
    count = bytes;
  }
  input.exact = count >= 0;
  input.size = static_cast<size_t>(count >= 0 ? count : -1 - count);
  input.ascii = find_utf16_steps(input.view(), steps);
  return input;
}

}  // namespace
#endif

StringInput read_string_input(napi_env env, napi_value value, std::vector<Utf16Step>* steps, SlicerSource slicer,
                              char16_t* carry) {
  // Strings longer than this are read a piece at a time when a slicer is
  // given.
  constexpr size_t kPieceUnits = ReadBuffers::kPieceUnits;
  if (t_failed) return {};
  size_t units = 0;
  napi_status status = napi_get_value_string_utf16(env, value, nullptr, 0, &units);
  if (status == napi_string_expected) fail_type(env, status, "a string", value);
  if (!check(env, status, "Failed to read a string")) return {};
  // The environment's buffers serve one read at a time: a read made while
  // another's result is still in use (from an option getter, say) gets
  // buffers of its own.
  ModuleData* data = module_data(env);
  if (data == nullptr) return {};
  ReadBuffers* buffers = &data->read_buffers;
  if (buffers->lent) buffers = nullptr;
#if defined(__wasm__)
  (void)slicer;
  return read_encoded_string(env, value, units, buffers, steps, carry);
#endif
  std::unique_ptr<char16_t[]> own_wide;
  // A carried unit goes in front of the first piece, in the buffer's
  // first slot.
  const char16_t carried = carry != nullptr ? std::exchange(*carry, char16_t{0}) : char16_t{0};
  const size_t lead = carried != 0 ? 1 : 0;
  // A high surrogate that ends the whole text, when the caller keeps it.
  auto keep_last = [&](const char16_t* wide, size_t& copied) {
    if (carry != nullptr && copied > 0 && wide[copied - 1] >= 0xD800 && wide[copied - 1] < 0xDC00) {
      *carry = wide[--copied];
    }
  };
  auto wide_buffer = [&](size_t length) {
    if (buffers != nullptr && length <= kPieceUnits + 2) {
      if (!buffers->wide) buffers->wide = std::make_unique_for_overwrite<char16_t[]>(kPieceUnits + 2);
      return buffers->wide.get();
    }
    own_wide = std::make_unique_for_overwrite<char16_t[]>(length);
    return own_wide.get();
  };
  StringInput input;
  Utf8State state;
  state.steps = steps;
  if (slicer == nullptr || units <= kPieceUnits) {
    // Room for the worst case: pages past the UTF-8 length are never
    // touched.
    input.reserve(buffers, 3 * (units + lead) + 1);
    char16_t* wide = wide_buffer(units + lead + 1);
    size_t copied = 0;
    if (!check(env, napi_get_value_string_utf16(env, value, wide + lead, units + 1, &copied), "Failed to read a string")) {
      return {};
    }
    wide[0] = lead ? carried : wide[0];
    copied += lead;
    keep_last(wide, copied);
    input.size = utf16_to_utf8(wide, copied, input.data(), 0, state);
  } else {
    // A piece at a time: the UTF-16 copy stays small (and in cache), and a
    // long text never needs two bytes a unit of fresh memory.
    char16_t* wide = wide_buffer(kPieceUnits + 2);
    // Room for about a byte and a quarter a unit, grown when a piece could
    // need more: the allocator hands blocks this large back to the system
    // once freed, so a block much larger than the text would cost fresh
    // pages on every call.
    size_t capacity = units + units / 4 + 3 * kPieceUnits;
    input.reserve(buffers, capacity);
    if (input.borrowed()) capacity = buffers->bytes_capacity;
    napi_value undefined;
    if (!check(env, napi_get_undefined(env, &undefined), "Failed to read a string")) return {};
    const napi_value slice = slicer(env);
    if (t_failed) return {};
    size_t start = 0;
    while (start < units) {
      HandleScope scope(env);
      const size_t end = std::min(start + kPieceUnits, units);
      napi_value args[3] = {value, nullptr, nullptr};
      napi_value piece;
      const size_t first = start == 0 ? lead : 0;
      size_t copied = 0;
      if (!check(env, napi_create_uint32(env, static_cast<uint32_t>(start), &args[1]), "Failed to read a string") ||
          !check(env, napi_create_uint32(env, static_cast<uint32_t>(end), &args[2]), "Failed to read a string") ||
          !check(env, napi_call_function(env, undefined, slice, 3, args, &piece), "Failed to read a string") ||
          !check(env, napi_get_value_string_utf16(env, piece, wide + first, kPieceUnits + 1, &copied),
                 "Failed to read a string")) {
        return {};
      }
      if (first != 0) wide[0] = carried;
      const size_t read = copied;
      copied += first;
      // A high surrogate at the end of a piece waits for its pair.
      if (end < units && copied > 1 && wide[copied - 1] >= 0xD800 && wide[copied - 1] < 0xDC00) --copied;
      // The units of the string this piece took; a high surrogate kept for
      // the caller counts as taken.
      size_t taken = copied - first;
      if (end == units) {
        keep_last(wide, copied);
        taken = read;
      }
      if (input.size + 3 * copied > capacity) {
        capacity = std::max(2 * capacity, input.size + 3 * copied);
        input.grow(capacity);
      }
      input.size = utf16_to_utf8(wide, copied, input.data(), input.size, state);
      start += taken;
    }
  }
  input.exact = state.exact;
  input.ascii = state.ascii;
  return input;
}

bool read_bool(napi_env env, napi_value value) {
  if (t_failed) return false;
  bool result = false;
  napi_status status = napi_get_value_bool(env, value, &result);
  if (status == napi_boolean_expected) fail_type(env, status, "a boolean", value);
  if (!check(env, status, "Failed to read a boolean")) return false;
  return result;
}

uint32_t read_uint32(napi_env env, napi_value value) {
  if (t_failed) return 0;
  uint32_t result = 0;
  napi_status status = napi_get_value_uint32(env, value, &result);
  if (status == napi_number_expected) fail_type(env, status, "a number", value);
  if (!check(env, status, "Failed to read a number")) return 0;
  return result;
}

uint32_t read_array_length(napi_env env, napi_value value) {
  if (t_failed) return 0;
  uint32_t length = 0;
  if (!check(env, napi_get_array_length(env, value, &length), "Failed to get Array length")) return 0;
  return length;
}

napi_value read_element(napi_env env, napi_value array, uint32_t index) {
  if (t_failed) return nullptr;
  napi_value element = nullptr;
  napi_status status = napi_get_element(env, array, index, &element);
  if (status != napi_ok) {
    fail_call(env, status, "Failed to get element with index `" + std::to_string(index) + "`");
    return nullptr;
  }
  return element;
}

napi_value get_property(napi_env env, napi_value object, const char* key) {
  if (t_failed) return nullptr;
  napi_value result = nullptr;
  napi_status status = napi_get_named_property(env, object, key, &result);
  if (status == napi_object_expected) fail_type(env, status, "an object", object);
  if (status != napi_ok) {
    fail_call(env, status, std::string("Failed to get property `") + key + "`");
    return nullptr;
  }
  return result;
}

std::string_view read_uint8_view(napi_env env, napi_value value) {
  if (t_failed) return {};
  // Anything but a typed array fails here, with the same status whichever
  // Node-API runtime serves the call (they differ on what
  // napi_get_typedarray_info reports for it).
  bool typed = false;
  if (napi_is_typedarray(env, value, &typed) != napi_ok || !typed) {
    fail_type(env, napi_invalid_arg, "a Uint8Array", value);
    return {};
  }
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_value buffer;
  size_t offset = 0;
  napi_status status = napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, &offset);
  if (status != napi_ok) {
    fail_type(env, status, "a Uint8Array", value);
    return {};
  }
  if (type != napi_uint8_array) {
    std::string message = "Expected a Uint8Array, received ";
    message += typedarray_name(type);
    fail(napi_invalid_arg, std::move(message));
    return {};
  }
  // `data` already points at the view's first byte (byte offset applied).
  if (data == nullptr || length == 0) return {};
  return {static_cast<const char*>(data), length};
}

std::string utf8_fault(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, 32 bytes at a time, then 16 up to the first byte
    // outside ASCII (eight at a time without SSE2).
#if defined(__SSE2__)
    while (n - i >= 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
      i += 32;
    }
    if (skip_ascii_block(s, i, n)) continue;
#else
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
#endif
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // A run of characters outside ASCII, one at a time.
    while (i < n && s[i] >= 0x80) {
      const unsigned char lead = s[i];
      // Continuation count and the allowed range of the second byte; the
      // narrow ranges after E0, ED, F0 and F4 exclude overlong forms,
      // surrogates and values above U+10FFFF.
      size_t need = 0;
      unsigned char low = 0x80;
      unsigned char high = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
      } else {
        return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
      }
      for (size_t k = 1; k <= need; ++k) {
        if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        const unsigned char c = s[i + k];
        if (c < low || c > high) {
          return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
        }
        low = 0x80;
        high = 0xBF;
      }
      i += need + 1;
    }
  }
  return {};
}

void check_utf8(std::string_view bytes) {
  std::string fault = utf8_fault(bytes);
  if (!fault.empty()) fail(napi_invalid_arg, "Invalid UTF-8: " + fault);
}

bool is_ascii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= text.size(); i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) return false;
  }
  for (; i + 16 <= text.size(); i += 16) {
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) return false;
  }
#endif
  for (; i < text.size(); ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

size_t utf16_length(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  size_t units = 0;
#if defined(__SSE2__)
  // As signed bytes, continuation bytes (0x80..0xBF) are below -64 and
  // four-byte lead bytes (0xF0..0xFF) lie in -16..-1; per-byte counters are
  // summed before any can pass 255.
  const __m128i continuation_limit = _mm_set1_epi8(-64);
  const __m128i lead_floor = _mm_set1_epi8(-17);
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= text.size()) {
    __m128i continuations = zero;
    __m128i leads = zero;
    const size_t blocks = std::min<size_t>((text.size() - i) / 16, 255);
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      continuations = _mm_sub_epi8(continuations, _mm_cmplt_epi8(block, continuation_limit));
      leads = _mm_sub_epi8(leads, _mm_and_si128(_mm_cmpgt_epi8(block, lead_floor), _mm_cmplt_epi8(block, zero)));
    }
    const __m128i c = _mm_sad_epu8(continuations, zero);
    const __m128i l = _mm_sad_epu8(leads, zero);
    const size_t continued = static_cast<size_t>(_mm_cvtsi128_si32(c)) + static_cast<size_t>(_mm_extract_epi16(c, 4));
    const size_t long_leads = static_cast<size_t>(_mm_cvtsi128_si32(l)) + static_cast<size_t>(_mm_extract_epi16(l, 4));
    units += 16 * blocks - continued + long_leads;
  }
#endif
  for (; i < text.size(); ++i) units += (p[i] & 0xC0) != 0x80 ? (p[i] >= 0xF0 ? 2 : 1) : 0;
  return units;
}

size_t utf8_to_utf16(std::string_view text, char16_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  char16_t* o = out;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: all of them stored as units, and as many
    // kept as lead the block below 0x80 (the rest is written again; the
    // output has room for a unit a byte).
    if (n - i >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(block, _mm_setzero_si128()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(block, _mm_setzero_si128()));
      const auto high = static_cast<uint32_t>(_mm_movemask_epi8(block));
      if (high == 0) {
        o += 16;
        i += 16;
        continue;
      }
      const auto prefix = static_cast<size_t>(std::countr_zero(high));
      o += prefix;
      i += prefix;
    }
#endif
    const unsigned c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      ++i;
      continue;
    }
    auto continuation = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c < 0xE0) {
      if (!continuation(1)) return kNotUtf8;
      *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      if (!continuation(1) || !continuation(2)) return kNotUtf8;
      const char32_t code = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (code < 0x800 || (code >= 0xD800 && code < 0xE000)) return kNotUtf8;
      *o++ = static_cast<char16_t>(code);
      i += 3;
    } else if (c >= 0xF0 && c < 0xF5) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return kNotUtf8;
      const char32_t code = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      if (code < 0x10000 || code > 0x10FFFF) return kNotUtf8;
      *o++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      i += 4;
    } else {
      return kNotUtf8;
    }
  }
  return static_cast<size_t>(o - out);
}

napi_value make_string_from_valid_utf8(napi_env env, std::string_view text, bool ascii) {
  napi_value result = nullptr;
#if defined(__wasm__)
  // emnapi makes Latin-1 strings a unit at a time, UTF-8 ones with the
  // engine's TextDecoder: valid UTF-8 goes to the latter as it is.
  if (!ascii && !utf8_fault(text).empty()) return nullptr;
  check(env, napi_create_string_utf8(env, text.data(), text.size(), &result), "Failed to create a string");
  return result;
#endif
  if (ascii) {
    check(env, napi_create_string_latin1(env, text.data(), text.size(), &result), "Failed to create a string");
    return result;
  }
  // Short texts (attribute values, headings) are transcoded on the stack.
  constexpr size_t kStackUnits = 512;
  char16_t stack[kStackUnits];
  std::unique_ptr<char16_t[]> heap;
  char16_t* wide = stack;
  if (text.size() > kStackUnits) {
    heap = std::make_unique_for_overwrite<char16_t[]>(text.size());
    wide = heap.get();
  }
  const size_t units = utf8_to_utf16(text, wide);
  if (units == kNotUtf8) return nullptr;
  check(env, napi_create_string_utf16(env, wide, units, &result), "Failed to create a string");
  return result;
}

napi_value make_string(napi_env env, std::string_view text) {
  if (napi_value result = make_string_from_valid_utf8(env, text, is_ascii(text))) return result;
  if (t_failed) return nullptr;
  // Not valid UTF-8: the engine's decoder replaces what is not.
  napi_value result = nullptr;
  check(env, napi_create_string_utf8(env, text.data(), text.size(), &result), "Failed to create a string");
  return result;
}

napi_value make_latin1_string(napi_env env, std::string_view bytes) {
  napi_value result = nullptr;
#if defined(__wasm__)
  // Widened here, and made from UTF-16 by the engine's TextDecoder: emnapi
  // makes Latin-1 strings a unit at a time.
  std::unique_ptr<char16_t[]> wide = std::make_unique_for_overwrite<char16_t[]>(bytes.size() + 1);
  for (size_t i = 0; i < bytes.size(); ++i) wide[i] = static_cast<unsigned char>(bytes[i]);
  check(env, napi_create_string_utf16(env, wide.get(), bytes.size(), &result), "Failed to create a string");
#else
  check(env, napi_create_string_latin1(env, bytes.data(), bytes.size(), &result), "Failed to create a string");
#endif
  return result;
}

napi_value make_object(napi_env env) {
  napi_value result = nullptr;
  check(env, napi_create_object(env, &result), "Failed to create an object");
  return result;
}

void set_property(napi_env env, napi_value object, const char* key, napi_value value) {
  // Defined rather than assigned, as object literals do: a setter that
  // Object.prototype may have for the name never sees the value.
  constexpr auto kData = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  const napi_property_descriptor descriptor = {key, nullptr, nullptr, nullptr, nullptr, value, kData, nullptr};
  napi_status status = napi_define_properties(env, object, 1, &descriptor);
  if (status != napi_ok) fail_call(env, status, std::string("Failed to set property `") + key + "`");
}

ModuleData* module_data(napi_env env) {
  void* data = nullptr;
  if (!check(env, napi_get_instance_data(env, &data), "Failed to get the module's instance data")) return nullptr;
  if (data != nullptr) return static_cast<ModuleData*>(data);
  auto record = std::make_unique<ModuleData>();
  auto finalize = [](napi_env finalize_env, void* finalize_data, void*) {
    auto* owned = static_cast<ModuleData*>(finalize_data);
    for (napi_ref reference : {owned->chunk_helpers, owned->chunk_plan}) {
      if (reference != nullptr) napi_delete_reference(finalize_env, reference);
    }
    delete owned;
  };
  if (!check(env, napi_set_instance_data(env, record.get(), finalize, nullptr),
             "Failed to set the module's instance data")) {
    return nullptr;
  }
  return record.release();
}

HandleScope::HandleScope(napi_env env) : env_(env) {
  check(env, napi_open_handle_scope(env, &scope_), "Failed to open a handle scope");
}

HandleScope::~HandleScope() { napi_close_handle_scope(env_, scope_); }

}  // namespace brivel
