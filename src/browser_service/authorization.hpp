#pragma once
// Who may talk to the browser service: the Host, Origin and bearer-token checks.

#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace app_lib::browser_service {

// A header value counts as text only when every byte is a tab or printable ASCII.
bool is_header_text(std::string_view value);

// Byte-exact comparison whose time does not depend on where the two differ, so that timing the
// answers cannot recover a secret byte by byte. Only the lengths may show, and those are public.
bool same_secret(std::string_view given, std::string_view secret);

// Host must name exactly the bound address ("127.0.0.1:<port>"). Naming "localhost" fails on
// purpose: a page on another site that rebinds a name to the loopback address still sends its
// own name as Host.
bool host_matches(std::string_view address, const boost::beast::http::fields& headers);

// The check of every relayed call: Host as above; Origin, when sent, must be this service's
// own origin; Authorization must be "Bearer " + token. Only the first value of each header
// counts and comparisons are byte-exact.
bool authorized(std::string_view address, std::string_view token, const boost::beast::http::fields& headers);

}  // namespace app_lib::browser_service
