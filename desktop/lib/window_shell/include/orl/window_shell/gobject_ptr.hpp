#pragma once
// An owning reference to a GObject: one reference, dropped on destruction.

#include <glib-object.h>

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

}  // namespace orl::window_shell
