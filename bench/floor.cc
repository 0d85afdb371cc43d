// The least a Node-API converter has to do: take the input in (one copy for a
// string, read in place for bytes), look at every byte once and hand back a
// string a third as long. The benchmark measures the converter against it to
// see how much of its time goes into converting and how much into crossing
// into native code and back.
//
// The result is the input's first third, cut back to a character boundary, so
// it holds the same mix of ASCII and non-ASCII text as real output: V8 builds
// a two-byte string for text outside Latin-1, and a converter's Markdown pays
// for that just the same.
#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Counts the bytes of in[0, n) that start a character, copies the first third
// of the input (whole characters only) to out and returns its length.
size_t first_third(const uint8_t* in, size_t n, char* out) {
  size_t starts = 0;
  for (size_t i = 0; i < n; ++i) starts += (in[i] & 0xC0) != 0x80;
  size_t cut = starts == 0 ? 0 : n / 3;
  while (cut > 0 && (in[cut] & 0xC0) == 0x80) --cut;
  std::memcpy(out, in, cut);
  return cut;
}

napi_value fail(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

napi_value reply(napi_env env, const uint8_t* input, size_t len) {
  auto out = std::make_unique_for_overwrite<char[]>(len / 3 + 1);
  const size_t written = first_third(input, len, out.get());
  napi_value result;
  if (napi_create_string_utf8(env, out.get(), written, &result) != napi_ok) return fail(env, "cannot create the result");
  return result;
}

// floorString(html: string): string
napi_value floor_string(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1) return fail(env, "one argument expected");
  size_t len = 0;
  if (napi_get_value_string_utf8(env, arg, nullptr, 0, &len) != napi_ok) return fail(env, "a string expected");
  auto text = std::make_unique_for_overwrite<char[]>(len + 1);
  if (napi_get_value_string_utf8(env, arg, text.get(), len + 1, &len) != napi_ok) return fail(env, "cannot read the string");
  return reply(env, reinterpret_cast<const uint8_t*>(text.get()), len);
}

// floorBytes(html: Uint8Array): string
napi_value floor_bytes(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1) return fail(env, "one argument expected");
  napi_typedarray_type type;
  size_t len = 0;
  void* data = nullptr;
  if (napi_get_typedarray_info(env, arg, &type, &len, &data, nullptr, nullptr) != napi_ok || type != napi_uint8_array) {
    return fail(env, "a Uint8Array expected");
  }
  return reply(env, static_cast<const uint8_t*>(data), len);
}

napi_value init(napi_env env, napi_value exports) {
  const napi_property_descriptor props[] = {
      {"floorString", nullptr, floor_string, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"floorBytes", nullptr, floor_bytes, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  if (napi_define_properties(env, exports, 2, props) != napi_ok) return nullptr;
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
