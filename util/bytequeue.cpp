/*
 * Holds a byte stream as a linked chain of heap blocks. Appending tops up the tail block and then
 * links new ones; consuming advances start in the head block and frees it once used up. head and
 * tail are null together, and total equals the sum of length - start over the chain.
 */
#include "util/bytequeue.h"

#include <cassert>
#include <climits>
#include <cstring>
#include <utility>

#include "util/memory.h"

ByteQueue::ByteQueue(ByteQueue&& other) noexcept
    : head(std::exchange(other.head, nullptr)),
      tail(std::exchange(other.tail, nullptr)),
      total(std::exchange(other.total, 0)) {}

ByteQueue& ByteQueue::operator=(ByteQueue&& other) noexcept {
  // A self-move would otherwise free the very blocks it means to keep.
  if (this != &other) {
    bytequeue_clear(this);
    head = std::exchange(other.head, nullptr);
    tail = std::exchange(other.tail, nullptr);
    total = std::exchange(other.total, 0);
  }
  return *this;
}

ByteQueue::~ByteQueue() { bytequeue_clear(this); }

// Only resets the fields and frees nothing, so blocks still linked here would leak.
void bytequeue_init(ByteQueue* q) {
  q->head = q->tail = nullptr;
  q->total = 0;
}

void bytequeue_clear(ByteQueue* q) {
  ByteQueueBlock* b = q->head;
  while (b) {
    ByteQueueBlock* next = b->next;
    mem_free(b);
    b = next;
  }
  bytequeue_init(q);
}

int bytequeue_size(const ByteQueue* q) { return q->total; }

void bytequeue_append(ByteQueue* q, const void* data, size_t len) {
  if (len == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The size is an int by design. A queue that would grow past it holds more
  // than a 32-bit process can keep anyway: refuse it as the allocator does,
  // before the total can wrap.
  if (len > static_cast<size_t>(INT_MAX - q->total)) out_of_memory();
  q->total += static_cast<int>(len);
  // With 500 bytes in the tail, appending 600 puts 12 here, then 512 and 76 in two new blocks.
  if (q->tail && q->tail->length < ByteQueueBlock::kSize) {
    size_t room = static_cast<size_t>(ByteQueueBlock::kSize - q->tail->length);
    size_t n = len < room ? len : room;
    std::memcpy(q->tail->data + q->tail->length, p, n);
    q->tail->length += static_cast<int>(n);
    p += n;
    len -= n;
  }
  while (len > 0) {
    auto* b = static_cast<ByteQueueBlock*>(mem_alloc(1, sizeof(ByteQueueBlock)));
    size_t n = len < static_cast<size_t>(ByteQueueBlock::kSize) ? len : ByteQueueBlock::kSize;
    std::memcpy(b->data, p, n);
    b->next = nullptr;
    b->length = static_cast<int>(n);
    b->start = 0;
    if (q->tail)
      q->tail->next = b;
    else
      q->head = b;
    q->tail = b;
    p += n;
    len -= n;
  }
}

void bytequeue_consume(ByteQueue* q, int count) {
  assert(count >= 0 && count <= q->total);
  while (count > 0) {
    ByteQueueBlock* b = q->head;
    int avail = b->length - b->start;
    // An exact match falls through and frees the block, so a linked block always has unread bytes.
    if (count < avail) {
      b->start += count;
      q->total -= count;
      return;
    }
    count -= avail;
    q->total -= avail;
    q->head = b->next;
    // A stale tail would make the next append write into the freed block.
    if (!q->head) q->tail = nullptr;
    mem_free(b);
  }
}

void bytequeue_front(const ByteQueue* q, const uint8_t** data, int* len) {
  assert(q->head);
  *data = q->head->data + q->head->start;
  *len = q->head->length - q->head->start;
}

void bytequeue_peek(const ByteQueue* q, void* buf, int count) {
  assert(count >= 0 && count <= q->total);
  uint8_t* out = static_cast<uint8_t*>(buf);
  // Only count ends the loop, so asking for more than total would run off the chain.
  for (const ByteQueueBlock* b = q->head; count > 0; b = b->next) {
    int n = b->length - b->start;
    if (n > count) n = count;
    std::memcpy(out, b->data + b->start, static_cast<size_t>(n));
    out += n;
    count -= n;
  }
}
