// The browser relay's request body: a body read as a call is well-formed JSON whose method is the
// call's, and reading it never costs more than its size; the permit and wait rules take any call.
#include <string_view>

#include "browser_service/call.hpp"
#include "fuzz_input.hpp"

using namespace app_lib::browser_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto call = read_call(body);
  if (!call) {
    OVTOOLS_FUZZ_CHECK(!call.error().detail.empty());
    return 0;
  }
  const Json plain = Json::parse(body, nullptr, false);
  OVTOOLS_FUZZ_CHECK(!plain.is_discarded());
  const Json& method = plain.is_array() ? plain.at(0) : plain.at("method");
  OVTOOLS_FUZZ_CHECK(method.is_string() && method.get<std::string>() == call->method);
  (void)is_exempt(*call);
  OVTOOLS_FUZZ_CHECK(wait_limit(*call, WaitLimits{}).count() > 0);
  return 0;
}
