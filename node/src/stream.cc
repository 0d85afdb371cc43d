#include "stream.h"

#include <memory>
#include <string>
#include <string_view>

#include "brivel.h"
#include "napi_util.h"
#include "options.h"
#include "results.h"

namespace brivel {

namespace {

// Marks the objects whose wrapped pointer is a MarkdownStreamState, so that
// an object wrapped by some other module is never taken for one.
constexpr napi_type_tag kStreamTypeTag = {0x62726976656c2d73ULL, 0x747265616d2d7631ULL};

void finalize_stream(napi_env /*env*/, void* data, void* /*hint*/) {
  delete static_cast<MarkdownStreamState*>(data);
}

// The stream that `self` wraps, or nullptr (with a failure recorded).
MarkdownStreamState* unwrap_stream(napi_env env, napi_value self) {
  if (failed()) return nullptr;
  void* data = nullptr;
  napi_status status = napi_unwrap(env, self, &data);
  if (status != napi_ok) {
    fail_type(env, status, "`this` to be a MarkdownStream", self);
    return nullptr;
  }
  bool tagged = false;
  status = napi_check_object_type_tag(env, self, &kStreamTypeTag, &tagged);
  if (status != napi_ok || !tagged || data == nullptr) {
    fail_type(env, napi_invalid_arg, "`this` to be a MarkdownStream", self);
    return nullptr;
  }
  return static_cast<MarkdownStreamState*>(data);
}

napi_value construct(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 1);
    if (failed()) return nullptr;
    napi_value new_target = nullptr;
    if (!check(env, napi_get_new_target(env, info, &new_target), "Failed to initialize napi function call.")) {
      return nullptr;
    }
    if (new_target == nullptr) {
      fail(napi_invalid_arg, "Class constructor MarkdownStream cannot be invoked without `new`");
      return nullptr;
    }
    ConvertOptions options = decode_convert_options(env, call.args[0]);
    if (failed()) return nullptr;
    std::unique_ptr<MarkdownStreamState> stream = create_stream(options);
    if (!check(env, napi_type_tag_object(env, call.self, &kStreamTypeTag), "Failed to create a MarkdownStream") ||
        !check(env, napi_wrap(env, call.self, stream.get(), finalize_stream, nullptr, nullptr),
               "Failed to create a MarkdownStream")) {
      return nullptr;
    }
    stream.release();  // owned by the wrap from here on
    return call.self;
  });
}

napi_value process_chunk(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 1);
    MarkdownStreamState* stream = unwrap_stream(env, call.self);
    StringInput chunk = read_string_input(env, call.args[0], nullptr, string_slicer);
    if (failed()) return nullptr;
    return make_string(env, feed_chunk(*stream, chunk.view()));
  });
}

napi_value process_chunk_bytes(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 1);
    MarkdownStreamState* stream = unwrap_stream(env, call.self);
    // Each chunk must be valid UTF-8 on its own; it is checked before the
    // stream sees any of it, so a rejected chunk changes nothing.
    std::string_view chunk = read_uint8_view(env, call.args[0]);
    check_utf8(chunk);
    if (failed()) return nullptr;
    return make_string(env, feed_chunk(*stream, chunk));
  });
}

napi_value finish(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> napi_value {
    CallInfo call = get_call_info(env, info, 0);
    MarkdownStreamState* stream = unwrap_stream(env, call.self);
    if (stream == nullptr) return nullptr;
    return make_string(env, finish_stream(*stream));
  });
}

}  // namespace

napi_value define_markdown_stream(napi_env env) {
  napi_value cls = nullptr;
  if (!check(env, napi_define_class(env, "MarkdownStream", NAPI_AUTO_LENGTH, construct, nullptr, 0, nullptr, &cls),
             "Failed to register class `MarkdownStream`")) {
    return nullptr;
  }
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
  if (prototype == nullptr) return nullptr;
  check(env, napi_define_properties(env, prototype, sizeof(methods) / sizeof(methods[0]), methods),
        "Failed to register class `MarkdownStream`");
  return cls;
}

}  // namespace brivel
