// The gateway console's text: the terminal cleaning, the marked report body, its parser and the
// prompt reader. Cleaned text is UTF-8 without CR or ESC, a body comes only between this query's
// markers, and a parsed report holds only what it may.
#include <string>

#include "base/utf8.hpp"
#include "fuzz_input.hpp"
#include "tools/gateway_address.hpp"

using namespace app_lib::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const auto bytes = in.rest();

  const std::string text = terminal_text(bytes);
  OVTOOLS_FUZZ_CHECK(app_lib::base::utf8::is_valid(text));
  OVTOOLS_FUZZ_CHECK(text.find('\r') == std::string::npos && text.find('\x1b') == std::string::npos);
  (void)prompt(bytes);

  // The body between markers, or the bytes as a body themselves.
  const auto body = response_body(bytes, "q7");
  if (body) OVTOOLS_FUZZ_CHECK(text.find("OV_BEGIN_q7") != std::string::npos && text.find("OV_END_q7") != std::string::npos);
  const std::string report_text = body && mode % 2 ? *body : std::string(in.rest_text());
  const auto report = parse_report(report_text);
  if (!report) {
    OVTOOLS_FUZZ_CHECK(report.error().text.starts_with(kGatewayErrorPrefix));
    return 0;
  }
  OVTOOLS_FUZZ_CHECK(report->load_average.empty() || report->load_average.size() == 3);
  for (std::size_t i = 1; i < report->interfaces.size(); ++i)
    OVTOOLS_FUZZ_CHECK(report->interfaces[i - 1].name < report->interfaces[i].name);
  OVTOOLS_FUZZ_CHECK(!report->interfaces.empty());
  if (report->memory_total_kib) OVTOOLS_FUZZ_CHECK(*report->memory_used_kib <= *report->memory_total_kib);
  for (const auto& s : report->storage) OVTOOLS_FUZZ_CHECK(s.mount.starts_with('/') && s.used_kib <= s.total_kib);
  return 0;
}
