#include "url.h"

#include "text.h"

namespace brivel {
namespace {

// A URL split around its query: what stands before the first '?', the query
// after it up to the first '#' that follows, and that fragment ('#'
// included, empty when there is none).
struct QueryParts {
  std::string_view before;
  std::string_view query;
  std::string_view fragment;
};

// REQUIRES: question < url.size() and url[question] == '?'.
QueryParts split_at_query(std::string_view url, size_t question) {
  const std::string_view rest = url.substr(question + 1);
  const size_t hash = rest.find('#');
  QueryParts parts;
  parts.before = url.substr(0, question);
  parts.query = rest.substr(0, hash);
  parts.fragment = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  return parts;
}

// The key of one query parameter: the text before its first '=', or all of it.
std::string_view parameter_key(std::string_view parameter) { return parameter.substr(0, parameter.find('=')); }

// Calls fn(parameter) for every '&'-separated piece of the query, empty
// pieces included ("a&&b" has three, "" has one).
template <typename Fn>
void for_each_parameter(std::string_view query, Fn&& fn) {
  size_t start = 0;
  while (true) {
    const size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) {
      fn(query.substr(start));
      return;
    }
    fn(query.substr(start, amp - start));
    start = amp + 1;
  }
}

bool has_tracking_parameter(std::string_view query) {
  bool found = false;
  for_each_parameter(query, [&](std::string_view parameter) { found = found || is_tracking_key(parameter_key(parameter)); });
  return found;
}

bool is_scheme_byte(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// Whether the URL starts with a scheme ("mailto:", "javascript:", "a:" ...):
// a non-empty run of letters, digits, '+', '-' and '.' before its first ':'.
bool has_scheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_byte(static_cast<unsigned char>(url[i]))) return false;
  }
  return true;
}

// A URL that is not resolved (no origin, or absolute) is rewritten only when
// it really carries a tracking parameter, so that an untouched URL keeps
// every byte (an empty query, "&&" ...).
std::string clean_unresolved(std::string_view url, bool clean) {
  if (clean && has_tracking_query(url)) return clean_query(url);
  return std::string(url);
}

}  // namespace

bool has_tracking_query(std::string_view url) {
  const size_t question = url.find('?');
  return question != std::string_view::npos && has_tracking_parameter(split_at_query(url, question).query);
}

bool is_tracking_key(std::string_view key) {
  return key.starts_with("utm_") || key.starts_with("oly_") || key.starts_with("gclid") ||
         key.starts_with("fbclid") || key.starts_with("mc_eid") || key.starts_with("msclkid");
}

std::string clean_query(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  const QueryParts parts = split_at_query(url, question);

  std::string result;
  result.reserve(url.size());
  result.append(parts.before);
  const size_t mark = result.size();
  result.push_back('?');
  bool first = true;
  for_each_parameter(parts.query, [&](std::string_view parameter) {
    if (is_tracking_key(parameter_key(parameter))) return;
    if (!first) result.push_back('&');
    result.append(parameter);
    first = false;
  });
  if (result.size() == mark + 1) result.resize(mark);  // the kept parameters join to nothing: no '?'
  result.append(parts.fragment);
  return result;
}

std::string resolve_url(std::string_view url, const std::optional<std::string>& origin, bool clean) {
  if (url.empty() || url.front() == '#') return std::string(url);

  std::string built;
  if (url.starts_with("//")) {
    // Protocol-relative: always https, origin or not.
    built.reserve(6 + url.size());
    built.append("https:").append(url);
  } else if (!origin) {
    return clean_unresolved(url, clean);
  } else {
    std::string_view base = *origin;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string_view path = url;  // appended after base + '/'
    if (url.front() == '/') {
      path.remove_prefix(1);
    } else if (url.starts_with("./")) {
      path.remove_prefix(2);
    } else if (has_scheme(url)) {
      return clean_unresolved(url, clean);
    }
    built.reserve(base.size() + 1 + path.size());
    built.append(base).push_back('/');
    built.append(path);
  }
  if (clean && url.find('?') != std::string_view::npos) return clean_query(built);
  return built;
}

}  // namespace brivel
