/*
 * Shows progress as a bar redrawn in place on a terminal, and elsewhere as plain lines when a
 * further tenth is reached. update() remembers what it last wrote, in lastLine_ or lastStep_, so
 * calls that change nothing visible write nothing. finish() belongs after the last update, to end
 * the line that a bar leaves open.
 */
#include "progress_view.h"

#include <cmath>

namespace host {

namespace {

int percentOf(float fraction) {
  if (!(fraction > 0.0f)) return 0;  // NaN too
  if (fraction >= 1.0f) return 100;
  return static_cast<int>(std::floor(fraction * 100.0f));
}

std::string counts(float done, float total) {
  if (!(total > 0.0f)) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "  %.0f/%.0f", static_cast<double>(done), static_cast<double>(total));
  return text;
}

}  // namespace

ProgressView::ProgressView(std::FILE* out, bool terminal, int columns)
    : out_(out), terminal_(terminal), columns_(columns > 0 ? columns : 80) {}

std::string ProgressView::barLine(float fraction, float done, float total, int columns) {
  const int percent = percentOf(fraction);
  char tail[32];
  std::snprintf(tail, sizeof tail, " %3d%%", percent);
  const std::string after = std::string(tail) + counts(done, total);
  // "[" + bar + "]" + after must fit one line short of the last column.
  int width = columns - 3 - static_cast<int>(after.size());
  if (width > 50) width = 50;
  if (width < 10) width = 10;
  // With 40 columns, 42% and no counts, after takes 5 characters, width is 32 and 13 of them are
  // filled; the line is 39 long.
  const int filled = percent * width / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
         "]" + after;
}

void ProgressView::update(float fraction, float done, float total) {
  if (terminal_) {
    const std::string line = barLine(fraction, done, total, columns_);
    if (line == lastLine_) return;
    lastLine_ = line;
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    drawn_ = true;
    return;
  }
  const int step = percentOf(fraction) / 10;
  // A jump from 20% to 55% prints just "progress 50%", and a falling fraction prints nothing.
  if (step <= lastStep_) return;
  lastStep_ = step;
  std::fprintf(out_, "progress %d%%%s\n", step * 10, counts(done, total).c_str());
  std::fflush(out_);
}

void ProgressView::finish() {
  if (terminal_ && drawn_) std::fprintf(out_, "\n");
  // A second finish() adds no further line break.
  drawn_ = false;
  std::fflush(out_);
}

}  // namespace host
