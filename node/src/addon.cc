// Module registration: the export table of brivel's JavaScript interface.
#include <node_api.h>

#include <string>

#include "async.h"
#include "functions.h"
#include "napi_util.h"
#include "results.h"
#include "stream.h"

namespace brivel {

namespace {

// Each row pairs the name JavaScript sees with the callback behind it. When the module loads, init
// turns the rows into functions on the exports object, then adds the stream class, which is built
// separately.
struct ExportedFunction {
  const char* js_name;
  const char* internal_name;  // named in registration failures
  napi_callback callback;
};

constexpr ExportedFunction kExports[] = {
    {"htmlToMarkdown", "html_to_markdown", html_to_markdown},
    {"htmlToMarkdownBytes", "html_to_markdown_bytes", html_to_markdown_bytes},
    {"htmlToMarkdownFields", "html_to_markdown_fields", html_to_markdown_fields},
    {"htmlToMarkdownBytesBare", "html_to_markdown_bytes_bare", html_to_markdown_bytes_bare},
    {"htmlToMarkdownChunks", "html_to_markdown_chunks", html_to_markdown_chunks},
    {"splitMarkdown", "split_markdown", split_markdown},
    {"splitMarkdownFields", "split_markdown_fields", split_markdown_fields},
#if defined(__wasm__)
    {"chunkBuilderSource", "chunk_builder_text", chunk_builder_text},
    {"installChunkBuilder", "install_chunk_builder", install_chunk_builder},
#endif
#if BRIVEL_ASYNC_WORK
    {"htmlToMarkdownAsync", "html_to_markdown_async", html_to_markdown_async},
    {"htmlToMarkdownBytesAsync", "html_to_markdown_bytes_async", html_to_markdown_bytes_async},
#endif
};

napi_value init(napi_env env, napi_value exports) {
  return guard(env, [&]() -> napi_value {
    for (const ExportedFunction& entry : kExports) {
      const std::string failure = std::string("Failed to register function `") + entry.internal_name + "`";
      napi_value fn;
      if (!check(env, napi_create_function(env, entry.js_name, NAPI_AUTO_LENGTH, entry.callback, nullptr, &fn),
                 failure.c_str()) ||
          !check(env, napi_set_named_property(env, exports, entry.js_name, fn), failure.c_str())) {
        return nullptr;
      }
    }
    napi_value stream_class = define_markdown_stream(env);
    if (stream_class == nullptr) return nullptr;
    check(env, napi_set_named_property(env, exports, "MarkdownStream", stream_class),
          "Failed to register class `MarkdownStream`");
    return exports;
  });
}

}  // namespace

}  // namespace brivel

// The macro's expansion supplies the env and exports parameters used here.
NAPI_MODULE_INIT() { return brivel::init(env, exports); }
