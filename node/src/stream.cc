#include "stream.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "brivel.h"
#include "napi_util.h"
#include "options.h"
#include "results.h"

namespace brivel {

namespace {

// Marks the objects whose wrapped pointer is a NodeStream, so that an
// object wrapped by some other module is never taken for one.
constexpr napi_type_tag kStreamTypeTag = {0x62726976656c2d73ULL, 0x747265616d2d7631ULL};

// What a MarkdownStream object owns: the core's stream, the high surrogate
// that ended the last string chunk (its pair may open the next), the error
// that failed the stream, and the memory last reported to the engine.
struct NodeStream {
  std::unique_ptr<MarkdownStreamState> core;
  char16_t carry = 0;
  // Once a call has failed after the stream took its input, the stream's
  // output is no longer whole: every later call throws this same error
  // rather than go on with a piece missing.
  napi_ref failure = nullptr;
  int64_t reported = 0;
};

// Tells the engine how much native memory the stream holds, so that the
// collector weighs abandoned streams by their real size.
void report_memory(napi_env env, NodeStream& stream, int64_t held) {
  if (held == stream.reported) return;
  int64_t total = 0;
  if (napi_adjust_external_memory(env, held - stream.reported, &total) == napi_ok) stream.reported = held;
}

void finalize_stream(napi_env env, void* data, void* /*hint*/) {
  auto* stream = static_cast<NodeStream*>(data);
  report_memory(env, *stream, 0);
  if (stream->failure != nullptr) napi_delete_reference(env, stream->failure);
  delete stream;
}

NodeStream& unwrap_stream(napi_env env, napi_value self) {
  void* data = nullptr;
  napi_status status = napi_unwrap(env, self, &data);
  if (status != napi_ok) fail_type(env, status, "`this` to be a MarkdownStream", self);
  bool tagged = false;
  status = napi_check_object_type_tag(env, self, &kStreamTypeTag, &tagged);
  if (status != napi_ok || !tagged || data == nullptr) {
    fail_type(env, napi_invalid_arg, "`this` to be a MarkdownStream", self);
  }
  NodeStream& stream = *static_cast<NodeStream*>(data);
  if (stream.failure != nullptr) {
    napi_value error = nullptr;
    if (napi_get_reference_value(env, stream.failure, &error) == napi_ok && error != nullptr) {
      napi_throw(env, error);
      fail(napi_pending_exception, {});
    }
    fail(napi_generic_failure, "brivel: the stream failed earlier");
  }
  return stream;
}

// Runs one step of the stream that consumes input (`step` gives the
// Markdown it completed) and returns that Markdown as a string. A limit
// the step reached, or a string the engine refused to make, fails the
// stream for good.
template <typename Step>
napi_value run_step(napi_env env, NodeStream& stream, Step&& step) {
  napi_status status = napi_ok;
  std::string message;
  napi_value result = nullptr;
  try {
    std::string piece = step();
    const ConversionState& state = *stream.core->state;
    if (state.limits.limitHit != LimitHit::kNone) {
      status = kOutputLimit;
      message = limit_message(state.limits.limitHit, state.switches.options->limits);
    } else {
      result = make_string(env, piece);
    }
  } catch (const NapiFailure& failure) {
    status = failure.status;
    message = failure.message;
  } catch (const std::exception& e) {
    status = napi_generic_failure;
    message = std::string("brivel internal error: ") + e.what();
  }
  report_memory(env, stream, static_cast<int64_t>(stream_memory(*stream.core)));
  if (result != nullptr) return result;
  // The error is made here, rather than by the guard, so that the stream
  // can keep it; an exception already pending (the engine's own) is the
  // one kept and thrown.
  napi_value error = nullptr;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_get_and_clear_last_exception(env, &error);
  } else {
    error = make_error(env, status, message);
  }
  if (error == nullptr) fail(status, std::move(message));
  napi_create_reference(env, error, 1, &stream.failure);
  napi_throw(env, error);
  fail(napi_pending_exception, {});
}

// The bytes U+FFFD takes in UTF-8: a carried high surrogate that no low one
// followed.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

napi_value construct(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 1);
    napi_value new_target = nullptr;
    check(env, napi_get_new_target(env, info, &new_target), "Failed to initialize napi function call.");
    if (new_target == nullptr) fail(napi_invalid_arg, "Class constructor MarkdownStream cannot be invoked without `new`");
    ConvertOptions options = decode_convert_options(env, call.args[0]);
    auto stream = std::make_unique<NodeStream>();
    stream->core = create_stream(options);
    check(env, napi_type_tag_object(env, call.self, &kStreamTypeTag), "Failed to create a MarkdownStream");
    check(env, napi_wrap(env, call.self, stream.get(), finalize_stream, nullptr, nullptr),
          "Failed to create a MarkdownStream");
    NodeStream& kept = *stream.release();  // owned by the wrap from here on
    report_memory(env, kept, static_cast<int64_t>(stream_memory(*kept.core)));
    return call.self;
  });
}

napi_value process_chunk(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 1);
    NodeStream& stream = unwrap_stream(env, call.self);
    // A failed read leaves the carried unit in place.
    char16_t carry = stream.carry;
    StringInput chunk = read_string_input(env, call.args[0], nullptr, string_slicer, &carry);
    stream.carry = carry;
    return run_step(env, stream, [&] { return feed_chunk(*stream.core, chunk.view()); });
  });
}

napi_value process_chunk_bytes(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 1);
    NodeStream& stream = unwrap_stream(env, call.self);
    // Each chunk must be valid UTF-8 on its own; it is checked before the
    // stream sees any of it, so a rejected chunk changes nothing.
    std::string_view chunk = read_uint8_view(env, call.args[0]);
    check_utf8(chunk);
    return run_step(env, stream, [&] {
      // Bytes cannot complete a surrogate pair: a carried one was lone.
      std::string out;
      if (stream.carry != 0) {
        stream.carry = 0;
        out = feed_chunk(*stream.core, kReplacement);
      }
      out += feed_chunk(*stream.core, chunk);
      return out;
    });
  });
}

napi_value finish(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 0);
    NodeStream& stream = unwrap_stream(env, call.self);
    return run_step(env, stream, [&] {
      std::string out;
      if (stream.carry != 0) {
        stream.carry = 0;
        out = feed_chunk(*stream.core, kReplacement);
      }
      out += finish_stream(*stream.core);
      return out;
    });
  });
}

}  // namespace

napi_value define_markdown_stream(napi_env env) {
  napi_value cls;
  check(env, napi_define_class(env, "MarkdownStream", NAPI_AUTO_LENGTH, construct, nullptr, 0, nullptr, &cls),
        "Failed to register class `MarkdownStream`");
  // The methods are set on the prototype as plain functions rather than
  // through the class definition: a class method would have the engine
  // reject a foreign receiver with its own TypeError before the method
  // runs, whereas the receiver check above reports it like every other
  // failure of the module (an Error with a `code`).
  constexpr auto kMethod = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  const napi_property_descriptor methods[] = {
      {"finish", nullptr, finish, nullptr, nullptr, nullptr, kMethod, nullptr},
      {"processChunk", nullptr, process_chunk, nullptr, nullptr, nullptr, kMethod, nullptr},
      {"processChunkBytes", nullptr, process_chunk_bytes, nullptr, nullptr, nullptr, kMethod, nullptr},
  };
  napi_value prototype = get_property(env, cls, "prototype");
  check(env, napi_define_properties(env, prototype, sizeof(methods) / sizeof(methods[0]), methods),
        "Failed to register class `MarkdownStream`");
  return cls;
}

}  // namespace brivel
