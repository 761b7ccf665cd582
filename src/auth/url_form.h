// Form encoding (application/x-www-form-urlencoded) of query strings and
// bodies, and reading a redirect URL's query. Pure functions; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tavimor::auth {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One key or value, form-encoded: ASCII letters, digits and "*-._" stay, a
// blank becomes "+", every other byte becomes "%" and two upper-case hex digits.
std::string form_encode(std::string_view text);

// "k1=v1&k2=v2", in the order given.
std::string form_encode(const FormPairs& pairs);

// `url` with what browsers leave unescaped after the host (the characters
// <>\^`{|}[] and the double quote, bytes outside ASCII, a "#" after the
// first, a "%" that starts no escape) percent-encoded; blanks and control
// characters stay, as no browser sends them raw. Pure.
std::string escape_browser_characters(const std::string& url);

// Parses `url` as an absolute URL, as a browser reports it (see
// escape_browser_characters), and decodes its query as form data into a
// map (a key given twice keeps its last value; no query gives an empty map).
// Decoded bytes that are not UTF-8 are replaced by U+FFFD. The error is the
// URL parser's text when `url` is not an absolute URL.
Result<std::map<std::string, std::string>> query_of_url(const std::string& url);

}  // namespace tavimor::auth
