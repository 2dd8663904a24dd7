// The latest immutable snapshot of something, handed from its one writer to readers on any thread.
#pragma once

#include <memory>
#include <mutex>

namespace dovrin {

// Readers take a reference to the current snapshot and keep it as long as they like; the writer
// replaces it whole. The lock is held only to copy or swap the pointer, never while a snapshot is
// built or read. (std::atomic<std::shared_ptr> would do the same, but the standard library of
// this compiler hides its lock from ThreadSanitizer, which then reports a race that is none.)
template <typename T>
class TSnapshotHolder {
 public:
  explicit TSnapshotHolder(std::shared_ptr<const T> AFirst) : FCurrent(std::move(AFirst)) {}

  std::shared_ptr<const T> Current() const {
    std::lock_guard guard(FLock);
    return FCurrent;
  }
  void Replace(std::shared_ptr<const T> ANext) {
    std::lock_guard guard(FLock);
    FCurrent.swap(ANext);
    // The old snapshot, now in ANext, is released after the lock.
  }

 private:
  mutable std::mutex FLock;
  std::shared_ptr<const T> FCurrent;
};

}  // namespace dovrin
