#pragma once
// GET of the browser-mode page and its static assets, from the embedded asset table.

#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include "browser_service/response.hpp"
#include "browser_service/session.hpp"

namespace app_lib::browser_service {

// Every request that is not for "/api/call". Only the Host is checked: the page and its assets
// carry no secret (the token stays in the address fragment). Refusals are a bare status.
Response asset_response(const Session& session, boost::beast::http::verb method, std::string_view target,
                        const boost::beast::http::fields& headers);

}  // namespace app_lib::browser_service
