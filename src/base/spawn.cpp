/*
 * Turns a stored exception into text by rethrowing it and catching it by type.
 */
#include "base/spawn.hpp"

namespace app_lib::base {

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace app_lib::base
