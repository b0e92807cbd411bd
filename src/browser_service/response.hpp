#pragma once
// The response type of every route, and the two shapes of a refusal: a bare status, or a status
// with one plain-text line.

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace app_lib::browser_service {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

inline Response status_only(boost::beast::http::status status) { return Response(status, 11); }

inline Response plain_text(boost::beast::http::status status, std::string_view text) {
  Response res(status, 11);
  res.set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text);
  return res;
}

}  // namespace app_lib::browser_service
