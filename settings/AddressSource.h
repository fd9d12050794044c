#pragma once

// The sources an address is read from: an IP page (an http:// or https://
// URL) or a network interface ("interface:NAME"), and the comma-separated
// list of them that the settings hold for each family.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/TextCodec.h"

namespace corvane::settings {

inline constexpr std::string_view kInterfacePrefix = "interface:";

// The interface name of an "interface:NAME" source (the prefix in any case),
// whatever the name; none for any other text.
std::optional<std::string> InterfaceOf(const text::Text& source);

// Whether `name` may name a network interface: 1 to 15 printable ASCII
// characters, none of them a blank, '/' or ':', and neither "." nor "..".
[[nodiscard]] bool IsInterfaceName(std::string_view name);

// Why `source` is not a source; empty when it is one.
text::Text SourceProblem(const text::Text& source);

// A source list as the settings hold it: sources separated by commas, blanks
// around each ignored. An empty or blank text is the empty list.
struct SourceList {
    std::vector<text::Text> sources;
    text::Text problem;  // why the text was refused (the first bad source); empty: taken
};
SourceList ParseSourceList(const text::Text& value);

// `source` as a log line shows it: a URL without the user name and password
// it may carry.
text::Text SourceForLog(const text::Text& source);

// The user name and password an http(s) URL carries before its host,
// percent-decoded (a "%" not followed by two hex digits stays as it is);
// none when it carries no user information.
struct UrlCredentials {
    std::string user, password;
};
std::optional<UrlCredentials> CredentialsOf(const text::Text& url);
// The URL without them (any other text as it is).
text::Text WithoutCredentials(const text::Text& url);
// A setting's value as a command may echo it: the password of each http(s)
// URL in it (a list's items are split at commas) shown as "***".
text::Text WithPasswordsHidden(const text::Text& value);

// The host of an http(s) URL, without the brackets of an IPv6 literal.
std::optional<std::string> HostOf(const text::Text& url);

// An http(s) URL's scheme (in lower case), host and port: what a log line may
// name of a URL whose user information, path or query may hold a token.
// Empty for any other text.
std::string OriginOf(const text::Text& url);

}  // namespace corvane::settings
