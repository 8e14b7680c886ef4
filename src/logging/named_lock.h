// named_lock.h - the cross-process lock around every record of a log file.
//
// Named by the log file's bare name, so every process and every target that
// writes a file of that name takes turns. A wait gives up after 2000 ms; a
// holder that died while owning the lock hands it on, and that counts as
// ownership (what it guarded, a log file, is fine to continue).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"

class NamedLock {
 public:
  static constexpr uint32_t kWaitMs = 2000;

  NamedLock() = default;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Creates the lock or opens the existing one; nothing when a handle is
  // already held. True when a handle is held afterwards.
  bool createOrOpen(const std::u16string& name);
  bool hasHandle() const { return mutex_.valid(); }
  // True when ownership was obtained, also after abandonment.
  bool waitFor();
  void release() { mutex_.release(); }
  void closeHandle() { mutex_.close(); }

  // The log's generation count: advanced by whoever renames, replaces or
  // cuts the log, read by every writer under the lock before its record
  // (one load), so that a writer whose file is no longer the live log
  // reopens it. This is the interface of the count shared by all writers
  // of the lock; the count kept here is this object's own.
  uint32_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  void advanceGeneration() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  platform::NamedMutex mutex_;
  std::atomic<uint32_t> generation_{0};
};
