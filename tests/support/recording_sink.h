// recording_sink.h - captures what the utilities report through the log sink.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct Report {
  int level;
  std::u16string module;
  std::u16string component;
  std::u16string message;  // the format with its arguments applied
};

// Installs a callback in the log sink for the lifetime of the object.
class RecordingSink {
 public:
  RecordingSink();
  ~RecordingSink();
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  const std::vector<Report>& reports() const;
  void clear();
};

}  // namespace testing_support
