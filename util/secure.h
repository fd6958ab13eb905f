// Memory for secrets: passwords, passphrases, key material, big numbers.
//
// secure_wipe overwrites memory in a way the compiler may not drop.
// SecureBuffer is a fixed-size owned block that wipes itself when released
// or moved from; SecureVector<T> is a std::vector whose allocator wipes every
// block it gives back, so growing never leaves a copy of the secret behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// Overwrites len bytes at p with zeros; never optimised away.
void secure_wipe(void* p, size_t len);

template <typename T>
struct SecureAllocator {
  using value_type = T;
  SecureAllocator() noexcept = default;
  template <typename U> SecureAllocator(const SecureAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U> bool operator==(const SecureAllocator<U>&) const noexcept { return true; }
};

template <typename T>
class SecureVector : public std::vector<T, SecureAllocator<T>> {
 public:
  using std::vector<T, SecureAllocator<T>>::vector;
  SecureVector() = default;
  SecureVector(const SecureVector&) = default;
  SecureVector& operator=(const SecureVector&) = default;
  // Moving hands the block over whole; the destructor below would otherwise
  // suppress the moves and turn every std::move into a copy.
  SecureVector(SecureVector&&) noexcept = default;
  SecureVector& operator=(SecureVector&&) noexcept = default;
  // Wipes the live elements too (the allocator only sees the whole block).
  ~SecureVector() {
    if (!this->empty()) secure_wipe(this->data(), this->size() * sizeof(T));
  }
  void wipe_clear() {
    if (!this->empty()) secure_wipe(this->data(), this->size() * sizeof(T));
    this->clear();
  }
};

// A fixed-size secret block.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(size_t size) : data_(size ? new uint8_t[size]() : nullptr), size_(size) {}
  SecureBuffer(const void* bytes, size_t size) : SecureBuffer(size) {
    if (size) std::memcpy(data_, bytes, size);
  }
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  SecureBuffer(SecureBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  SecureBuffer& operator=(SecureBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~SecureBuffer() { reset(); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Wipes and frees; empty afterwards.
  void reset() {
    if (data_) {
      secure_wipe(data_, size_);
      delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Wipes an object on the stack when the scope ends (the exchange hash, an
// ephemeral exponent, a password typed into a local buffer).
class WipeOnExit {
 public:
  WipeOnExit(void* p, size_t len) : p_(p), len_(len) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { secure_wipe(p_, len_); }

 private:
  void* p_;
  size_t len_;
};
