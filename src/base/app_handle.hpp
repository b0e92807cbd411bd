#pragma once

// The application handle: what command bodies and start-up may ask of the window shell (events
// to the pages, windows by label, directories, the main thread), without seeing GTK.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace app_lib::base {

// The per-application directories (XDG-derived) and the resource directory.
struct AppPaths {
  std::filesystem::path config_dir;
  std::filesystem::path data_dir;
  std::filesystem::path local_data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path log_dir;
  std::filesystem::path resource_dir;
};

// What command bodies may ask of the window shell. Implemented by the shell over GTK and by
// test fakes; the core never sees GTK. Every method may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Events reach the pages in emission order with the payload passed as data. A delivery that
  // fails is dropped; the sender never sees it.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;
  // A broadcast with a null payload that only tells listeners to look again, raised at a rate no
  // page needs to follow (one per request a server answers): it keeps its place among the events,
  // but may wait up to a display frame to reach the pages together with those after it.
  virtual void emit_notice(std::string_view event) { emit(event, Json(nullptr)); }
  // A broadcast of a stream that may run at hundreds a second (the records a link receives): it
  // keeps its place among the events, but may wait up to a display frame to reach the pages in one
  // delivery with those after it, as handing each over alone costs the page and the shell far more
  // than the record itself. The payload comes as its JSON text, which such a sender writes directly.
  virtual void emit_streamed(std::string_view event, std::string payload_json) {
    emit(event, Json::parse(payload_json));
  }

  // Windows by label. Errors carry the shell's own text.
  virtual bool has_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> close_window(std::string_view label) = 0;

  virtual const AppPaths& paths() const = 0;

  // Opens a directory in the default file manager.
  virtual std::expected<void, std::string> open_directory(const std::filesystem::path& dir) = 0;

  // Runs fn on the main thread, the one that runs the window event loop.
  virtual void run_on_main(std::function<void()> fn) = 0;
};

}  // namespace app_lib::base
