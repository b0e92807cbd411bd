#pragma once
// Ownership of GLib, GTK and WebKit objects in the shell: owning pointers that release with the
// object's own unref or free function, and a signal connection owned by the C++ side that
// disconnects its handler when it goes.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace app_lib::shell {

// Calls Free on a non-null pointer: g_object_unref, g_bytes_unref, g_free, ...
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

// Owns one reference (or the whole allocation) and gives it back with Free.
template <typename T, auto Free>
using GUniquePtr = std::unique_ptr<T, FreeWith<Free>>;

template <typename T>
using GObjectPtr = GUniquePtr<T, g_object_unref>;

// Takes a new reference to an object owned elsewhere.
template <typename T>
GObjectPtr<T> ref_object(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

// A signal handler whose user data is owned on the C++ side: the handler is disconnected when
// the connection goes, so the object can never call it with data that is gone. An object that
// is finalized first takes its handlers along; a weak pointer notices that.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                   GConnectFlags flags = GConnectFlags(0))
      : instance_(G_OBJECT(instance)), id_(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {
    g_object_add_weak_pointer(instance_, weak_slot());
  }
  SignalConnection(SignalConnection&& other) noexcept { take(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (!instance_) return;
    g_object_remove_weak_pointer(instance_, weak_slot());
    g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer* weak_slot() { return reinterpret_cast<gpointer*>(&instance_); }

  // The weak pointer is registered at this object's address, so a move registers it anew.
  void take(SignalConnection& other) {
    if (!other.instance_) return;
    instance_ = other.instance_;
    id_ = std::exchange(other.id_, 0);
    g_object_remove_weak_pointer(instance_, other.weak_slot());
    other.instance_ = nullptr;
    g_object_add_weak_pointer(instance_, weak_slot());
  }

  GObject* instance_ = nullptr;  // cleared by GLib when the object is finalized
  gulong id_ = 0;
};

}  // namespace app_lib::shell
