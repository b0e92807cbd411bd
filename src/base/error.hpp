#pragma once

// The error of a fallible operation: a stable code for the log and for callers that branch on it,
// the text the page shows (kept exactly as worded, since pages and tests read it), and a detail
// that only the log sees.

#include <cerrno>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace app_lib::base {

enum class ErrorCode : std::uint8_t {
  InvalidArgument,  // the input is refused before anything is done
  Refused,          // the mode or a gate forbids the operation
  AlreadyRunning,
  NotRunning,
  NotConnected,  // no open link to act on
  NotFound,      // a path, device or resource that is not there
  Permission,    // the system denies access
  Busy,          // held by another operation; may succeed later
  Cancelled,     // ended on request
  Unsupported,   // this build, source or machine cannot do it
  Io,            // a port, socket or file failed
  Timeout,       // the peer did not answer in time
  Protocol,      // the peer answered, but wrongly
  Internal,      // a fault of ours
};

// Lower-case and stable: log lines are searched for it.
constexpr std::string_view code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidArgument: return "invalid_argument";
    case ErrorCode::Refused: return "refused";
    case ErrorCode::AlreadyRunning: return "already_running";
    case ErrorCode::NotRunning: return "not_running";
    case ErrorCode::NotConnected: return "not_connected";
    case ErrorCode::NotFound: return "not_found";
    case ErrorCode::Permission: return "permission";
    case ErrorCode::Busy: return "busy";
    case ErrorCode::Cancelled: return "cancelled";
    case ErrorCode::Unsupported: return "unsupported";
    case ErrorCode::Io: return "io";
    case ErrorCode::Timeout: return "timeout";
    case ErrorCode::Protocol: return "protocol";
    case ErrorCode::Internal: return "internal";
  }
  return "internal";
}

// The code of a failed system call's errno; anything without a code of its own is io.
constexpr ErrorCode code_of_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO: return ErrorCode::NotFound;
    case EACCES:
    case EPERM: return ErrorCode::Permission;
    case EBUSY:
    case EADDRINUSE: return ErrorCode::Busy;
    case ETIMEDOUT: return ErrorCode::Timeout;
    default: return ErrorCode::Io;
  }
}

struct Error {
  ErrorCode code = ErrorCode::Internal;
  std::string text;    // what reaches the page
  std::string detail;  // for the log; empty when the text says it all

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorCode code, std::string text, std::string detail = {}) {
  return std::unexpected(Error{code, std::move(text), std::move(detail)});
}

}  // namespace app_lib::base
