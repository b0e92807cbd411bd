/*
 * Fixes the JSON forms and the texts of the link records as exact strings. Tables of cases read
 * configurations from JSON, compare the messages of refused input, and check that json_text agrees
 * with the library's dump. Most checks stream the row's JSON or id, so a failure shows which row
 * caused it.
 */
#include "vantorel/transport/types.hpp"

#include <gtest/gtest.h>

#include "base/testing/error.hpp"

namespace vantorel::transport {
namespace {

// Malformed JSON throws here, so a typing mistake in a table row shows up as an exception and
// cannot pass for a refusal by the reader.
Json parse(const char* text) { return Json::parse(text); }

// Records can be read from an object or from an array in field order. In an object, an absent
// optional and an explicit null both give nullopt, and the unknown key "extra" is ignored. An
// array has to fill each position, with null standing for an unset optional, as in the last
// Bluetooth row.
TEST(TransportConfigJson, ReadsObjectAndArrayForms) {
  const SerialConfig serial{"/dev/ttyUSB0", 115200, 8, 1, 0};
  struct Case {
    const char* json;
    TransportConfig want;
  } cases[] = {
      {R"({"source":0,"serial":{"port":"/dev/ttyUSB0","baud":115200,"data_bits":8,"stop_bits":1,"parity_bits":0}})",
       {DataSource::Serial, serial, std::nullopt}},
      {R"({"source":0,"serial":{"port":"/dev/ttyUSB0","baud":115200,"data_bits":8,"stop_bits":1,"parity_bits":0},"bluetooth":null,"extra":1})",
       {DataSource::Serial, serial, std::nullopt}},
      {R"([0,["/dev/ttyUSB0",115200,8,1,0],null])", {DataSource::Serial, serial, std::nullopt}},
      {R"({"source":1,"bluetooth":{"device_id":"AA:BB"}})",
       {DataSource::Bluetooth, std::nullopt, BluetoothConnectConfig{"AA:BB", {}, {}, {}, {}}}},
      {R"({"source":1,"bluetooth":["AA:BB",null,"FFE0",null,"FFE1"]})",
       {DataSource::Bluetooth, std::nullopt, BluetoothConnectConfig{"AA:BB", {}, "FFE0", {}, "FFE1"}}},
      {R"({"source":3})", {DataSource::Http, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto got = app_lib::base::read_json<TransportConfig>(parse(c.json));
    // ASSERT rather than EXPECT, because the next line dereferences the result, which is valid
    // only after a successful read. The first row that fails ends the test.
    ASSERT_TRUE(got) << c.json << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// The messages name the innermost type that refused the input: 7 under "serial" is reported
// against SerialConfig, not TransportConfig. The numeric rows sit just outside the ranges:
// 4294967296 is one past the largest u32, 256 one past the largest u8, and -1 one below zero.
// Short arrays are refused by length, so ["p",1,8,1] reports 4 where 5 elements are expected,
// while objects report the first missing field by name.
TEST(TransportConfigJson, RefusesWithTheReadersMessage) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"source":4})", "invalid value: 4, expected one of: 0, 1, 2, 3"},
      {R"({"serial":null})", "missing field `source`"},
      {R"({"source":0,"serial":{"port":"p","baud":1,"data_bits":8,"stop_bits":1}})", "missing field `parity_bits`"},
      {R"({"source":0,"serial":["p",1,8,1]})", "invalid length 4, expected struct SerialConfig with 5 elements"},
      {R"([0,null])", "invalid length 2, expected struct TransportConfig with 3 elements"},
      {R"({"source":1,"bluetooth":["id"]})", "invalid length 1, expected struct BluetoothConnectConfig with 5 elements"},
      {R"({"source":1,"bluetooth":{"device_name":"x"}})", "missing field `device_id`"},
      {R"("serial")", "invalid type: string \"serial\", expected struct TransportConfig"},
      {R"({"source":0,"serial":7})", "invalid type: integer `7`, expected struct SerialConfig"},
      {R"({"source":0,"serial":{"port":"p","baud":4294967296,"data_bits":8,"stop_bits":1,"parity_bits":0}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"source":0,"serial":{"port":"p","baud":9600,"data_bits":256,"stop_bits":1,"parity_bits":0}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"source":0,"serial":{"port":"p","baud":-1,"data_bits":8,"stop_bits":1,"parity_bits":0}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"source":0,"serial":{"port":3,"baud":9600,"data_bits":8,"stop_bits":1,"parity_bits":0}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"source":"0"})", "invalid type: string \"0\", expected u8"},
  };
  for (const auto& c : cases) {
    auto got = app_lib::base::read_json<TransportConfig>(parse(c.json));
    // error() may be read only when the result holds no value, so a row that is unexpectedly
    // accepted has to stop the test here.
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }
}

TEST(DataSourceJson, OptionalSourceTakesNumberOrNull) {
  using app_lib::base::read_json;
  // A default Json is null, and reading it succeeds with an empty optional. That differs from the
  // 9 below, where the read itself fails because no source has that number.
  EXPECT_EQ(read_json<std::optional<DataSource>>(Json()).value(), std::nullopt);
  EXPECT_EQ(read_json<std::optional<DataSource>>(Json(1)).value(), DataSource::Bluetooth);
  EXPECT_FALSE(read_json<std::optional<DataSource>>(Json(9)));
}

TEST(RecordJson, KeysInFieldOrderAndEmptyListsKept) {
  // An empty segment list and an empty time_diff stay in the output as [] and "", so the set of
  // keys is the same for each record.
  TransportData d{DataSource::Bluetooth, "2026-01-31 14:05:09.042", {}, "0D0A", 7, "", "rx"};
  EXPECT_EQ(Json(d).dump(),
            R"({"source":1,"datatime":"2026-01-31 14:05:09.042","segments":[],"hex":"0D0A","id":7,"time_diff":"","direction":"rx"})");
  // The colours are 8-bit integers and must appear as the numbers 32 and 0, not as characters.
  d.segments.push_back({"OK", "4F4B", 32, 0, true, false, true});
  EXPECT_EQ(Json(d)["segments"].dump(),
            R"([{"text":"OK","hex":"4F4B","fg":32,"bg":0,"bold":true,"dim":false,"underline":true}])");
  EXPECT_EQ(Json(ConnectionStatus{false, DataSource::Serial}).dump(), R"({"connected":false,"source":0})");
}

// The text written directly is the dumped value, byte for byte, whatever the record's texts hold.
TEST(RecordJson, TextWrittenDirectlyIsTheDumpedValue) {
  const TextSegment plain{"hello", "68656C6C6F0D0A", 0, 0, false, false, false};
  // The rows drive both paths of append_string. Quotes, backslashes and control characters in
  // plain ASCII go through its own escaping, while valid multi-byte text and the broken bytes
  // \xff\xc3 make it hand over to the library. The rest cover an empty segment list, an empty
  // text, negative and positive time differences, and 4294967295, the largest id the field can
  // hold.
  const TransportData cases[] = {
      {DataSource::Serial, "2026-01-31 14:05:09.042", {plain}, "68656C6C6F0D0A", 1, "", "rx"},
      {DataSource::Bluetooth, "", {}, "", 4294967295u, "-0.002", "tx"},
      {DataSource::Serial, "t", {{"say \"hi\" \\ a\tb\x01\x1f\x7f\b\f\r\n", "22", 31, 41, true, true, true}, plain}, "22", 2, "+1.500", "rx"},
      {DataSource::Serial, "t", {{"\xe6\xb8\xa9\xe5\xba\xa6 \xef\xbf\xbd \"", "E6", 97, 107, false, true, false}}, "E6", 3, "", "rx"},
      {DataSource::Serial, "t", {{"bad \xff\xc3 byte", "FF", 0, 0, false, false, false}}, "FF", 4, "", "rx"},
      {DataSource::Serial, "t", {{"", "1B5B", 0, 0, false, false, false}}, "1B5B", 5, "", "rx"},
  };
  // The replace handler is needed on the library's side because a default dump throws on the
  // invalid UTF-8 of the row with id 4. The id also labels a failing row.
  for (const auto& d : cases)
    EXPECT_EQ(json_text(d), Json(d).dump(-1, ' ', false, Json::error_handler_t::replace)) << d.id;
}

TEST(TransportErrorText, FixedPrefixAndCarriedText) {
  using Code = TransportError::Code;
  // The second row gives its own code and carries no text: Timeout replaces the usual Io, and the
  // prefix remains with its trailing space.
  struct Case {
    TransportError error;
    const char* text;
    Code code;  // of the kind, unless the failure gives its own
  } cases[] = {
      {TransportError::connection("打开串口失败: No such file or directory"), "连接失败: 打开串口失败: No such file or directory",
       Code::Io},
      {TransportError::connection("", Code::Timeout), "连接失败: ", Code::Timeout},
      {TransportError::send("串口未打开"), "发送失败: 串口未打开", Code::Io},
      {TransportError::receive("x"), "接收失败: x", Code::Io},
      {TransportError::not_initialized(), "传输层未初始化", Code::NotConnected},
      {TransportError::other("暂不支持此数据源类型"), "其他错误: 暂不支持此数据源类型", Code::Internal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    // The command layer's error shows the same text; the detail, when given, leads its log line.
    EXPECT_EQ(c.error.error(), (app_lib::base::Error{c.code, c.text, ""}));
    EXPECT_EQ(c.error.error("Serial /dev/ttyUSB0").detail, std::string("Serial /dev/ttyUSB0: ") + c.text);
  }
  EXPECT_EQ(debug_name(DataSource::WiFi), "WiFi");
}

}  // namespace
}  // namespace vantorel::transport
