// Helpers shared by every Node-API entry of the module: the failure type
// that carries a Node-API status and a message to the entry's guard, the
// guard itself (which turns every failure, and every C++ exception, into a
// thrown JavaScript Error), and readers for strings, booleans, numbers,
// arrays and Uint8Array views.
#pragma once

#include <node_api.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brivel {

// Failures are recorded, not thrown: the module is also built for
// WebAssembly, which has no C++ exceptions, and both builds take the same
// path. A failing step records its Node-API status (the error's `code`)
// and message in the current call's failure record (the first failure
// wins) and returns an empty value; its callers check failed() and return
// in turn, up to guard(), which throws the recorded failure to JavaScript.
// Once a failure is recorded, no step runs JavaScript any more (no getter,
// no function call): every reader that could returns at once, so what the
// caller observes is exactly what an unwinding throw would have shown.
//
// One call runs at a time on a thread; a call made from JavaScript that a
// call runs (an option getter) starts and ends while nothing has failed,
// so the record is per thread.
inline thread_local bool t_failed = false;
inline bool failed() { return t_failed; }

// The recorded failure: its status and message. A status of
// napi_pending_exception means a JavaScript exception is already pending
// and is what the caller sees.
struct NapiFailure {
  napi_status status;
  std::string message;
};
NapiFailure& recorded_failure();

// The name of a Node-API status as JavaScript sees it in `error.code`
// ("InvalidArg", "StringExpected", ...); "Unknown" for values outside the
// table.
std::string_view status_name(napi_status status);

// A status of the module's own, past the statuses Node-API has: a
// conversion stopped because its Markdown, extraction records or front
// matter would pass one of the `limits`. Its code is "OutputLimit". It is
// 31, the largest value napi_status can hold (its enumerators need five
// bits; a value outside that range is undefined, and clang refuses it in
// a constant).
inline constexpr auto kOutputLimit = static_cast<napi_status>(31);

// The Error that throw_failure would throw for (status, message), or
// nullptr when it cannot be made. Never throws.
napi_value make_error(napi_env env, napi_status status, std::string_view message) noexcept;

// Throws `failure` to JavaScript. A pending JavaScript exception wins: it is
// taken and thrown again unchanged and `failure` is dropped. Otherwise an
// Error is made with napi_create_error (code = status name).
void throw_failure(napi_env env, napi_status status, std::string_view message) noexcept;

// Records a failure of a Node-API call that returned `status`. The
// runtime's last-error record is read first, before any other Node-API
// call can overwrite it; its status is the one reported.
void fail_call(napi_env env, napi_status status, std::string message);

// As fail_call, for a value of the wrong type: the message is "Expected " +
// `expected` + ", received " + a description of `value`.
void fail_type(napi_env env, napi_status status, const char* expected, napi_value value);

// Records `message` with `status` unless a failure is recorded already.
void fail(napi_status status, std::string message);

// Drops the recorded failure: for a caller that reports it another way
// (a stream keeps its error to throw it again on every later call).
void clear_failure();

// Checks the result of a Node-API call: records a failure with `message`
// and returns false when it is not napi_ok.
inline bool check(napi_env env, napi_status status, const char* message) {
  if (status == napi_ok) return true;
  fail_call(env, status, message);
  return false;
}

// Turns the recorded failure, if any, into a thrown JavaScript Error and
// clears the record. Returns `result`, or nullptr after a throw.
napi_value finish_call(napi_env env, napi_value result) noexcept;

// A C++ exception from the standard library (where the build has them: an
// allocation that failed, say) becomes "brivel internal error: " + what()
// with code "GenericFailure" ("... unknown panic" when it carries no text).
void throw_internal_error(napi_env env, const char* what) noexcept;

// Runs the body of a Node-API callback and throws whatever failure it
// recorded. Nothing propagates out. Returns the body's value, or nullptr
// after a throw.
template <typename Body>
napi_value guard(napi_env env, Body&& body) noexcept {
#if defined(__cpp_exceptions)
  try {
    return finish_call(env, body());
  } catch (const std::exception& e) {
    // A failure recorded before the exception came first, and wins.
    if (failed()) return finish_call(env, nullptr);
    throw_internal_error(env, e.what());
  } catch (...) {
    if (failed()) return finish_call(env, nullptr);
    throw_internal_error(env, nullptr);
  }
  return nullptr;
#else
  return finish_call(env, body());
#endif
}

// The arguments and receiver of a callback. Missing arguments are
// `undefined`. Fails with "Failed to initialize napi function call.".
// Readers return an empty value once a failure is recorded.
struct CallInfo {
  napi_value self = nullptr;
  napi_value args[3] = {nullptr, nullptr, nullptr};
};
CallInfo get_call_info(napi_env env, napi_callback_info info, size_t argc);

// A short description of a JavaScript value for error messages: its type
// and its text ("number 42", "string \"80\"", "function parse",
// "Object {\"a\":1}", "null"). Never fails and leaves no exception pending.
std::string describe_value(napi_env env, napi_value value) noexcept;

napi_valuetype type_of(napi_env env, napi_value value);
// True for `undefined` and `null`.
bool is_nullish(napi_env env, napi_value value);

// Readers with the type rules of option decoding. Each fails with the
// status the runtime reports and a message that shows the value received.
std::string read_string(napi_env env, napi_value value);
bool read_bool(napi_env env, napi_value value);

// A character outside ASCII in UTF-8 text: the offset just past its bytes,
// and how many more bytes than UTF-16 units the text has up to there. The
// UTF-16 offset of a character boundary b is b less the `saved` of the
// last step ending at or before b.
struct Utf16Step {
  uint32_t end;
  uint32_t saved;
};

// A string read as read_string reads it, by way of its UTF-16 form (one
// copy out of the engine, then a transcoding with an ASCII fast path, which
// beats the engine's own UTF-8 writer on long texts). `exact` is false when
// a lone surrogate was replaced by U+FFFD, as read_string replaces it too:
// the bytes are then not the string's own text (the WebAssembly build
// finds that out only for readers that ask for `steps`, the only ones that
// use it). `ascii` tells that every
// byte is below 0x80. With `steps`, the Utf16Step of every character
// outside ASCII is appended to it. With `slicer`, which gives a function
// (string, start, end) -> the string's slice [start, end), a long string is
// read a piece at a time (the function is asked for only then). The bytes
// are, when free, the environment's kept buffer (see ReadBuffers), held
// until the StringInput goes.
struct ReadBuffers;
class StringInput {
 public:
  size_t size = 0;
  bool exact = true;
  bool ascii = true;

  StringInput() = default;
  StringInput(StringInput&& other) noexcept;
  StringInput& operator=(StringInput&&) = delete;
  ~StringInput();

  char* data() const { return data_; }
  std::string_view view() const { return {data_, size}; }
  // Whether the bytes are the environment's kept buffer (see ReadBuffers).
  bool borrowed() const { return lender_ != nullptr; }
  // Room for `capacity` bytes, from `buffers` when they are not lent.
  void reserve(ReadBuffers* buffers, size_t capacity);
  // Room for `capacity` bytes of the input's own, the first `size` kept.
  void grow(size_t capacity);

 private:
  std::unique_ptr<char[]> owned_;
  ReadBuffers* lender_ = nullptr;  // whose kept buffer data_ is, if any
  char* data_ = nullptr;
};
//
// With `carry` (a stream's), a text that ends in a high surrogate keeps it
// back in *carry for the next read, which puts it in front of its own first
// unit; a carried unit that finds no low surrogate there becomes U+FFFD as
// a lone one always does. *carry is 0 when nothing is kept.
using SlicerSource = napi_value (*)(napi_env env);
StringInput read_string_input(napi_env env, napi_value value, std::vector<Utf16Step>* steps = nullptr,
                              SlicerSource slicer = nullptr, char16_t* carry = nullptr);
uint32_t read_uint32(napi_env env, napi_value value);

// The UTF-8 form of in[0, units) as read_string_input makes it (lone
// surrogates as U+FFFD, `exact` false then; `ascii` when every byte is below
// 0x80), written to `out` (room for 3 bytes a unit); returns its length.
// Needs no environment, so it may run off the JavaScript thread.
size_t utf16_to_utf8_text(const char16_t* in, size_t units, char* out, bool& exact, bool& ascii);

// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// is_ascii inline, eight bytes at a time: for the many short texts of a
// result (attribute values, record texts), where a call costs more than
// the test.
inline bool is_short_ascii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t high = 0;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; --n, ++p) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080u) == 0;
}

// With 16 bytes or more left from i: moves i past the ASCII bytes that start
// the 16 at p + i and returns true when all 16 were ASCII. Else leaves i.
inline bool skip_ascii_block(const unsigned char* p, size_t& i, size_t n) {
#if defined(__SSE2__)
  if (n - i >= 16) {
    const auto high =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (high == 0) {
      i += 16;
      return true;
    }
    i += static_cast<size_t>(std::countr_zero(high));
  }
#else
  (void)p;
  (void)i;
  (void)n;
#endif
  return false;
}

// Array length and elements ("Failed to get Array length", "Failed to get
// element with index `i`").
uint32_t read_array_length(napi_env env, napi_value value);
napi_value read_element(napi_env env, napi_value array, uint32_t index);

// Named property lookup (getters run). Fails with "ObjectExpected" when the
// value cannot hold properties (null, undefined).
napi_value get_property(napi_env env, napi_value object, const char* key);

// The bytes of a Uint8Array (or Buffer) view: its byte offset and length are
// honoured. The view points into the array's memory and is valid only until
// JavaScript runs again.
std::string_view read_uint8_view(napi_env env, napi_value value);

// UTF-8 validation. Returns the empty string for valid input, else the
// description of the first fault: "invalid utf-8 sequence of N bytes from
// index I" (N = length of the maximal ill-formed subpart at I) or
// "incomplete utf-8 byte sequence from index I" (the input ends inside a
// character that could still be valid).
std::string utf8_fault(std::string_view bytes);

// Fails with "InvalidArg" and "Invalid UTF-8: " + the fault when `bytes` is
// not valid UTF-8.
void check_utf8(std::string_view bytes);

// UTF-16 length of UTF-8 text: one unit per character, two for those of
// four bytes (lead bytes 0xF0 and up).
size_t utf16_length(std::string_view text);

// Writes the UTF-16 form of valid UTF-8 text to `out` (room for a unit a
// byte) and returns the units written, or kNotUtf8 when the text is not
// valid UTF-8.
constexpr size_t kNotUtf8 = static_cast<size_t>(-1);
size_t utf8_to_utf16(std::string_view text, char16_t* out);

// A JavaScript string of valid UTF-8 text (`ascii` when every byte is below
// 0x80), made without the engine's UTF-8 decoder: a copy for ASCII, else
// one transcoding with an ASCII fast path. nullptr when the text is not
// valid UTF-8.
napi_value make_string_from_valid_utf8(napi_env env, std::string_view text, bool ascii);

// Value builders. make_string makes valid UTF-8 text as
// make_string_from_valid_utf8 does; other text goes through the engine's
// UTF-8 decoder, which replaces ill-formed sequences with U+FFFD.
napi_value make_string(napi_env env, std::string_view text);
// A JavaScript string of one unit per byte of `bytes` (Latin-1).
napi_value make_latin1_string(napi_env env, std::string_view bytes);

#if defined(__wasm__)
// The chunk builder's string encoder (see results.cc), by which the
// WebAssembly build reads strings.
napi_value string_encoder(napi_env env);
#endif
napi_value make_object(napi_env env);

// Defines a data property (writable, enumerable, configurable).
void set_property(napi_env env, napi_value object, const char* key, napi_value value);

// Buffers kept for reading strings, so that a call does not take fresh
// memory for them every time: a piece of UTF-16 and the UTF-8 text, which
// one StringInput at a time borrows (`lent`) for as long as it lives. A
// read made meanwhile (from JavaScript run by an option getter) gets memory
// of its own.
struct ReadBuffers {
  static constexpr size_t kPieceUnits = size_t{1} << 16;
  // Texts needing more room than this get memory of their own.
  static constexpr size_t kKeptBytes = size_t{4} << 20;
  std::unique_ptr<char16_t[]> wide;  // kPieceUnits + 1 units, once made
  std::unique_ptr<char[]> bytes;
  size_t bytes_capacity = 0;
  bool lent = false;
};

// The vectors a split writes its plan to (see results.cc), kept for the
// environment so that a split on its own allocates none of them. `steps`
// and the rest are lent separately (a split holds the steps from its read
// on, the rest only while its plan is written), each to one split at a
// time: a split that finds them lent uses vectors of its own.
struct SplitBuffers {
  std::vector<Utf16Step> steps;
  bool steps_lent = false;
  std::vector<uint32_t> words;
  std::vector<uint32_t> texts;
  std::vector<uint32_t> index_of_serial;
  std::string extra;
  bool plan_lent = false;
};

// The module's record for one environment (its Node-API instance data),
// made on first use and freed with the environment. Whatever else the
// module keeps per environment belongs in it too: an environment holds one
// instance data pointer only.
struct StateBuffers;
struct ModuleData {
  ReadBuffers read_buffers;
  SplitBuffers split_buffers;
  // The memory the synchronous one-shot conversions of this environment
  // pass from one to the next (see convert_document); the asynchronous
  // ones, on other threads, each have their own.
  std::shared_ptr<StateBuffers> state_buffers;
  // See results.cc: the functions that build chunk objects, slice strings
  // and build conversion results (an array of the three), and the
  // Uint32Array of plans.
  napi_ref chunk_helpers = nullptr;
  napi_ref chunk_plan = nullptr;
  size_t chunk_plan_words = 0;
};
// nullptr after a failure.
ModuleData* module_data(napi_env env);

// A handle scope for the values made in one turn of a loop.
class HandleScope {
 public:
  explicit HandleScope(napi_env env);
  ~HandleScope();
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

}  // namespace brivel
