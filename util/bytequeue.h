// ByteQueue: a chain of 512-byte blocks holding a stream of bytes.
//
// Every buffered stream of the program (socket output, terminal input, pipe
// data) goes through one. Data is copied once on append and never moved:
// consuming advances the head block or frees it, and bytequeue_front lets a
// writer send straight out of the head block.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteQueueBlock {
  ByteQueueBlock* next;
  int length;  // filled bytes of data, at most kSize
  int start;   // consumed bytes at the front, start <= length
  static constexpr int kSize = 512;
  uint8_t data[kSize];
};

struct ByteQueue {
  ByteQueueBlock* head = nullptr;
  ByteQueueBlock* tail = nullptr;
  int total = 0;

  ByteQueue() = default;
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;
  ByteQueue(ByteQueue&& other) noexcept;
  ByteQueue& operator=(ByteQueue&& other) noexcept;
  ~ByteQueue();
};

void bytequeue_init(ByteQueue* q);
// Frees every block; the queue is empty afterwards.
void bytequeue_clear(ByteQueue* q);
int bytequeue_size(const ByteQueue* q);
// Appends a copy of len bytes (len 0 does nothing). A queue that would hold
// more than INT_MAX bytes ends the program with "Out of memory!", as an
// exhausted heap does.
void bytequeue_append(ByteQueue* q, const void* data, size_t len);
// Drops count bytes from the front; count must not exceed the size.
void bytequeue_consume(ByteQueue* q, int count);
// The first contiguous run of unconsumed bytes, without consuming it. The
// queue must not be empty. The view is valid until the queue is changed.
void bytequeue_front(const ByteQueue* q, const uint8_t** data, int* len);
// Copies the first count bytes (which must be held) into buf.
void bytequeue_peek(const ByteQueue* q, void* buf, int count);
