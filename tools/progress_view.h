// progress_view.h - the progress of an operation on the host's output: a
// bar redrawn in place on a terminal, plain lines in steps of ten percent
// otherwise (logs and pipes stay readable).
#pragma once

#include <cstdio>
#include <string>

namespace host {

class ProgressView {
 public:
  ProgressView(std::FILE* out, bool terminal, int columns);
  void update(float fraction, float done, float total);
  // Ends the bar's line, if one was drawn.
  void finish();

  // The bar line for a width, without the carriage return: pure, for tests.
  static std::string barLine(float fraction, float done, float total, int columns);

 private:
  std::FILE* out_;
  bool terminal_;
  int columns_;
  bool drawn_ = false;
  int lastStep_ = -1;
  std::string lastLine_;
};

}  // namespace host
