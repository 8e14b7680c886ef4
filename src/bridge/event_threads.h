// event_threads.h - which threads are inside a worker event now. The relay
// marks each event it runs; the end of a workflow asks whether it runs on
// such a thread (the worker's own, which must still return through the
// worker's code).
#pragma once

// Marks the calling thread as inside a worker event for its lifetime.
class InsideWorkerEvent {
 public:
  InsideWorkerEvent();
  ~InsideWorkerEvent();
  InsideWorkerEvent(const InsideWorkerEvent&) = delete;
  InsideWorkerEvent& operator=(const InsideWorkerEvent&) = delete;

 private:
  void* slot_ = nullptr;
};

// True while the calling thread is inside a worker event: the host
// callback of a worker event runs on it.
bool insideWorkerEvent();
