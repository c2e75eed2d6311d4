// The byte buffers that the file and HTTPS operations hand out: allocated with malloc, always
// followed by one NUL byte after the counted length, owned (and freed) by whoever holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace freshen {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

class HeapBuffer {
 public:
  HeapBuffer() = default;

  // Allocates size bytes plus the NUL; an empty buffer (no data) when the allocation fails or
  // size + 1 would overflow.
  static HeapBuffer Allocate(size_t size) {
    HeapBuffer b;
    if (size == SIZE_MAX) return b;
    auto* p = static_cast<uint8_t*>(std::malloc(size + 1));
    if (p == nullptr) return b;
    p[size] = 0;
    b.data_.reset(p);
    b.size_ = size;
    return b;
  }

  // Takes ownership of a malloc'ed block that holds size bytes and the NUL after them.
  static HeapBuffer Adopt(uint8_t* p, size_t size) {
    HeapBuffer b;
    b.data_.reset(p);
    b.size_ = p ? size : 0;
    return b;
  }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  explicit operator bool() const { return data_ != nullptr; }

  // Gives up ownership; the caller frees the block with free().
  uint8_t* release() {
    size_ = 0;
    return data_.release();
  }

 private:
  std::unique_ptr<uint8_t, FreeDeleter> data_;
  size_t size_ = 0;
};

}  // namespace freshen
