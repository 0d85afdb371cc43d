/*
 * Pins the exact output of URL resolution and query cleaning with tables of inputs and expected
 * results. Rows run independently through non-fatal checks, so one run reports every mismatch. The
 * scan that decides whether an unresolved URL needs cleaning is reached only through resolve_url,
 * by rows that set clean and are not resolved.
 */
#include "url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brivel {
namespace {

struct ResolveCase {
  const char* url;
  // Absent and empty differ: with no origin "a/b" stays as it is, while an empty origin still
  // counts as one and puts a '/' in front of the path.
  std::optional<std::string> origin;
  bool clean;
  const char* result;
};

// Has no trailing '/', so rows about trimming slashes spell out their own origin.
constexpr const char* kOrigin = "https://example.com";
const std::optional<std::string> kNone;

TEST(url, ResolveUrl) {
  // Cleaning keeps empty pieces, which explains odd results such as "?a=1&": the query
  // "a=1&&oly_enc_id=9&mc_eid=2&msclkid=z" splits into "a=1", an empty piece and three tracking
  // pieces; the first two are joined by '&' and the rest dropped. "/p?" appears twice because the
  // origin changes the path taken: without one it is returned as is, with one it goes through
  // clean_query and loses its '?'.
  const std::vector<ResolveCase> cases = {
      // Untouched whatever the options.
      {"", kOrigin, true, ""},
      {"#top", kOrigin, false, "#top"},
      {"#top?utm_source=x", kOrigin, true, "#top?utm_source=x"},
      // Protocol-relative URLs take https, with or without an origin.
      {"//cdn.example.org/x.js", kNone, false, "https://cdn.example.org/x.js"},
      {"//cdn.example.org/x.js", kOrigin, false, "https://cdn.example.org/x.js"},
      {"//cdn.example.org/x?utm_medium=a&v=2", kNone, true, "https://cdn.example.org/x?v=2"},
      // Relative forms against the origin; trailing '/' of the origin go.
      {"/a", "https://example.com/", false, "https://example.com/a"},
      {"/a", "https://example.com///", false, "https://example.com/a"},
      {"a/b", "https://example.com/", false, "https://example.com/a/b"},
      {"./a", "https://example.com/", false, "https://example.com/a"},
      {"./", kOrigin, false, "https://example.com/"},
      {"../a", kOrigin, false, "https://example.com/../a"},
      {"?q=1", kOrigin, false, "https://example.com/?q=1"},
      {"a", "/", false, "/a"},
      {"/a", "", false, "/a"},
      // Anything with a scheme is absolute.
      {"https://other.org/p", kOrigin, false, "https://other.org/p"},
      {"mailto:x", kOrigin, false, "mailto:x"},
      {"tel:1", kOrigin, false, "tel:1"},
      {"javascript:alert(1)", kOrigin, false, "javascript:alert(1)"},
      {"a:b", kOrigin, false, "a:b"},
      {"svn+ssh.v-2:x", kOrigin, false, "svn+ssh.v-2:x"},
      {"a b:c", kOrigin, false, "https://example.com/a b:c"},
      {":x", kOrigin, false, "https://example.com/:x"},
      {"a/b:c", kOrigin, false, "https://example.com/a/b:c"},
      // No origin: nothing is resolved.
      {"/a", kNone, false, "/a"},
      {"a/b", kNone, false, "a/b"},
      // Cleaning, on unresolved URLs.
      {"/p?utm_source=x&id=3#s", kNone, true, "/p?id=3#s"},
      {"/p?utm_source=x", kNone, true, "/p"},
      {"/p?fbclid=1&gclid=2", kNone, true, "/p"},
      {"/p?utm_source=x#s", kNone, true, "/p#s"},
      {"/p?utmost=1", kNone, true, "/p?utmost=1"},
      {"/p?utm_source=x&id=3", kNone, false, "/p?utm_source=x&id=3"},
      {"https://a.org/?a=1&&oly_enc_id=9&mc_eid=2&msclkid=z", kOrigin, true, "https://a.org/?a=1&"},
      {"/p?a&b=&=c&UTM_source=1", kNone, true, "/p?a&b=&=c&UTM_source=1"},
      // Without a tracking key an unresolved URL keeps every byte.
      {"/p?", kNone, true, "/p?"},
      {"/p?&", kNone, true, "/p?&"},
      // Cleaning after resolution rebuilds the query in any case.
      {"/p?utm_campaign=x&id=3#s", kOrigin, true, "https://example.com/p?id=3#s"},
      {"/p?", kOrigin, true, "https://example.com/p"},
      {"p?id=1", kOrigin, true, "https://example.com/p?id=1"},
      {"/p#utm_source=x", kOrigin, true, "https://example.com/p#utm_source=x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_url(c.url, c.origin, c.clean), c.result)
        << "url: " << c.url << ", origin: " << c.origin.value_or("(none)") << ", clean: " << c.clean;
  }
}

TEST(url, CleanQuery) {
  // A '?' survives only if the kept pieces join to at least one byte. "/p?&&" has three empty
  // pieces, whose two separators remain, whereas "/p?x&utm_a=1&" keeps "x" and the empty last
  // piece, giving "x&".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/p", "/p"},
      {"/p#a?utm_source=x", "/p#a"},  // the first '?' starts the query, even after '#'
      {"/p?id=1&utm_source=x#f?utm_term=y", "/p?id=1#f?utm_term=y"},
      {"?gclid=1", ""},
      {"/p?&&", "/p?&&"},
      {"/p?utm_a=1&&utm_b=2", "/p"},  // the one kept piece is empty: no "?"
      {"/p?x&utm_a=1&", "/p?x&"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_query(in), out) << in;
}

TEST(url, TrackingKeys) {
  // Matching is by prefix, so the bare "utm_" and the longer "gclidx" both count.
  for (const char* key : {"utm_", "utm_source", "oly_anon_id", "gclid", "gclidx", "fbclid", "mc_eid", "msclkid"}) {
    EXPECT_TRUE(is_tracking_key(key)) << key;
  }
  // Near misses: prefixes cut short by a byte, a different case, and a prefix that does not start
  // at the first byte.
  for (const char* key : {"", "utm", "utmost", "UTM_source", "oly", "gcli", "fbcli", "mc_ei", "msclki", "mc_cid",
                          " utm_x", "xutm_"}) {
    EXPECT_FALSE(is_tracking_key(key)) << key;
  }
}

}  // namespace
}  // namespace brivel
