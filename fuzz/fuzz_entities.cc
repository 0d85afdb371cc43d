// Character-reference decoding: never longer than its input, the identity
// on text without '&', valid UTF-8 kept valid, and appending to a buffer
// leaves what was there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entities.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brivel::fuzz::fail;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = brivel::decode_references(in);
  if (out.size() > in.size()) fail("decoding made the text longer", in, out);
  if (in.find('&') == std::string_view::npos && out != in) fail("text without '&' changed", in, out);
  if (brivel::fuzz::is_valid_utf8(in) && !brivel::fuzz::is_valid_utf8(out)) fail("decoding broke UTF-8", in, out);

  std::string appended = "&amp;";
  brivel::decode_references(in, appended);
  if (appended.compare(0, 5, "&amp;") != 0 || std::string_view(appended).substr(5) != out) {
    fail("appending form differs", in, appended);
  }
  return 0;
}
