// TWakeBatch: wake-ups of worker queues that a broadcast gathers and shares out among the workers it
// wakes, for the message dispatcher and the queues alone.
#pragma once

namespace tarvok {

// While one lives on a thread, a worker queue that a message reaches is not woken at once; the end of
// the batch wakes them all, and each woken worker wakes a few of the others before it handles its
// message. The last of a hundred receivers then waits for a few wake-ups, not for ninety-nine in a
// row. Batches do not nest: an inner one leaves the work to the outer.
class TWakeBatch {
 public:
  TWakeBatch();
  ~TWakeBatch();
  TWakeBatch(const TWakeBatch&) = delete;
  TWakeBatch& operator=(const TWakeBatch&) = delete;

 private:
  bool fOuter;
};

}  // namespace tarvok
