// URL resolution against a caller-given origin, and removal of tracking
// parameters (utm_*, oly_*, gclid, fbclid, mc_eid, msclkid) from queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brivel {

// Whether a query key is a tracking parameter name (byte-exact).
bool is_tracking_key(std::string_view key);

// Whether the query of `url` (after its first '?') holds a tracking parameter.
bool has_tracking_query(std::string_view url);

// Removes tracking parameters from the query of `url`.
std::string clean_query(std::string_view url);

// Resolves `url` against `origin` (absent: no resolution) and, when `clean`
// is set, strips tracking parameters.
std::string resolve_url(std::string_view url, const std::optional<std::string>& origin, bool clean);

}  // namespace brivel
