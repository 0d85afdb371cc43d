// The MarkdownStream class: a streaming conversion owned by a JavaScript
// object. The native stream is attached with napi_wrap and destroyed by the
// wrap's finalizer when the object is collected.
#pragma once

#include <node_api.h>

namespace brivel {

// Defines the class (constructor and the prototype methods `finish`,
// `processChunk` and `processChunkBytes`, in that order). Fails
// (NapiFailure) when Node-API refuses.
napi_value define_markdown_stream(napi_env env);

}  // namespace brivel
