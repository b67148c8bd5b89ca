#pragma once
// Owning references: gobject_ptr for a GObject (one reference, dropped on destruction) and
// glib_ptr for the other reference-counted or allocated GLib values (freed by their own function).

#include <glib-object.h>

#include <memory>
#include <utility>

namespace orl::window_shell {

template <class T>
class gobject_ptr {
 public:
  gobject_ptr() noexcept = default;
  gobject_ptr(const gobject_ptr& other) noexcept : m_ptr(other.m_ptr) {
    if (m_ptr != nullptr) g_object_ref(m_ptr);
  }
  gobject_ptr(gobject_ptr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  gobject_ptr& operator=(gobject_ptr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~gobject_ptr() { reset(); }

  // Takes over a reference the caller already owns (a `transfer full` return value).
  static gobject_ptr adopt(T* object) noexcept {
    gobject_ptr p;
    p.m_ptr = object;
    return p;
  }
  // Adds a reference of its own; a floating reference is sunk.
  static gobject_ptr share(T* object) noexcept {
    gobject_ptr p;
    if (object != nullptr) p.m_ptr = static_cast<T*>(g_object_ref_sink(object));
    return p;
  }

  T* get() const noexcept { return m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }
  // Gives the reference back to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(m_ptr, nullptr); }
  void reset() noexcept {
    if (T* old = std::exchange(m_ptr, nullptr)) g_object_unref(old);
  }

 private:
  T* m_ptr = nullptr;
};

// Calls `Free` on a non-null pointer: the deleter of glib_ptr.
template <class T, auto Free>
struct glib_free {
  void operator()(T* p) const noexcept { Free(p); }
};

// Owns one GLib value released with `Free` (g_bytes_unref, g_free, g_error_free...).
template <class T, auto Free>
using glib_ptr = std::unique_ptr<T, glib_free<T, Free>>;

using gbytes_ptr = glib_ptr<GBytes, &g_bytes_unref>;
using gerror_ptr = glib_ptr<GError, &g_error_free>;
using gchars_ptr = glib_ptr<gchar, &g_free>;
using gsource_ptr = glib_ptr<GSource, &g_source_unref>;
using gmain_context_ptr = glib_ptr<GMainContext, &g_main_context_unref>;

}  // namespace orl::window_shell
