/*
 * Feeds D-Bus error names and messages through bus_error and compares the whole Error it returns:
 * code, text and name. The table mixes names of the bus itself with BlueZ's own, and two names
 * without a special mapping that must come out as Io. Nothing here needs a running bus or an
 * adapter, because bus_error works on the two strings alone.
 */
#include "vantorel/bluetooth/platforms/linux/bluez.hpp"

#include <gtest/gtest.h>

namespace vantorel::bluetooth::platforms::linux {
namespace {

using app_lib::base::ErrorCode;

// The page reads the text, which stays the bus's message; callers branch on the code; the log
// gets the error's name.
TEST(BusError, CodeOfTheNameTextOfTheMessage) {
  // A new mapping is covered by adding a row; the loop at the end needs no change.
  struct Case {
    const char* name;
    // Empty means the bus sent no text, and then the name takes its place: the Timeout row expects
    // "Timed out: " followed by the name, the Unheard row the bare name.
    const char* message;
    // Order of the fields: code, text, then the error's name, which stays unchanged even when the
    // text is built from it.
    Error want;
  } cases[] = {
      {"org.freedesktop.DBus.Error.NoReply", "Method call timed out",
       {ErrorCode::Timeout, "Timed out: Method call timed out", "org.freedesktop.DBus.Error.NoReply"}},
      {"org.freedesktop.DBus.Error.Timeout", "",
       {ErrorCode::Timeout, "Timed out: org.freedesktop.DBus.Error.Timeout", "org.freedesktop.DBus.Error.Timeout"}},
      {"org.freedesktop.DBus.Error.ServiceUnknown", "The name org.bluez was not provided by any .service files",
       {ErrorCode::Unsupported, "The name org.bluez was not provided by any .service files",
        "org.freedesktop.DBus.Error.ServiceUnknown"}},
      {"org.freedesktop.DBus.Error.AccessDenied", "Rejected send message",
       {ErrorCode::Permission, "Rejected send message", "org.freedesktop.DBus.Error.AccessDenied"}},
      {"org.bluez.Error.InProgress", "In Progress",
       {ErrorCode::Busy, "In Progress", "org.bluez.Error.InProgress"}},
      {"org.bluez.Error.NotReady", "Resource Not Ready",
       {ErrorCode::Refused, "Resource Not Ready", "org.bluez.Error.NotReady"}},
      {"org.bluez.Error.NotConnected", "Not Connected",
       {ErrorCode::NotConnected, "Not Connected", "org.bluez.Error.NotConnected"}},
      {"org.bluez.Error.DoesNotExist", "Does Not Exist",
       {ErrorCode::NotFound, "Does Not Exist", "org.bluez.Error.DoesNotExist"}},
      {"org.bluez.Error.NotPermitted", "Write not permitted",
       {ErrorCode::Permission, "Write not permitted", "org.bluez.Error.NotPermitted"}},
      {"org.bluez.Error.NotSupported", "Operation is not supported",
       {ErrorCode::Unsupported, "Operation is not supported", "org.bluez.Error.NotSupported"}},
      {"org.bluez.Error.InvalidValueLength", "Invalid Length",
       {ErrorCode::InvalidArgument, "Invalid Length", "org.bluez.Error.InvalidValueLength"}},
      {"org.bluez.Error.AuthenticationCanceled", "Authentication Canceled",
       {ErrorCode::Cancelled, "Authentication Canceled", "org.bluez.Error.AuthenticationCanceled"}},
      // A name without a code of its own, the failure BlueZ reports most, is io.
      {"org.bluez.Error.Failed", "No discovery started",
       {ErrorCode::Io, "No discovery started", "org.bluez.Error.Failed"}},
      {"org.example.Unheard", "", {ErrorCode::Io, "org.example.Unheard", "org.example.Unheard"}},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the streamed
  // name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(bus_error(c.name, c.message), c.want) << c.name;
}

}  // namespace
}  // namespace vantorel::bluetooth::platforms::linux
