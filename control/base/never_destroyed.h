// Holds one process-wide object that is built on first use and never
// destroyed.
//
// The X library ends the process with exit() from the refresh thread when its
// connection to the server is lost. Static destructors then run on that
// thread while the program's own thread may still be drawing, reading the
// line or restoring the terminal; state that either thread can reach must
// outlive every destructor, so it is kept here instead of in a plain static.
#pragma once

#include <new>
#include <utility>

namespace tagomat {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (m_storage) T(std::forward<Args>(args)...);
  }
  // The object is left in place on purpose; see the top of this file.
  ~NeverDestroyed() = default;
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace tagomat
