/*
 * Reduces the runs of each measurement to median, minimum, maximum and spread, and presents them
 * as a console table or a JSON file. Benchmarks add rows and notes to a report first; both outputs
 * then walk them in the order added and compute the figures at that moment. The table rounds for
 * reading, while the JSON also carries the individual runs.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

double Series::median() const {
  if (runs.empty()) return 0;
  // Sorting works on a copy, so the runs stay in the order measured, which is how the JSON lists
  // them.
  std::vector<double> sorted = runs;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double Series::min() const { return runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end()); }
double Series::max() const { return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()); }

double Series::spreadPercent() const {
  const double m = median();
  // The full range relative to the median: 9, 10, 12 gives 3 / 10, or 30%. A zero median, also
  // that of an empty series, gives 0 instead of a division by zero.
  return m == 0 ? 0 : (max() - min()) / m * 100.0;
}

void Report::add(const Series& series, const std::string& group) { rows_.push_back({group, series, ""}); }

void Report::addRatio(const Series& ratio, const std::string& group, const std::string& target) {
  rows_.push_back({group, ratio, target});
}

void Report::note(const std::string& key, const std::string& value) { notes_.emplace_back(key, value); }

namespace {
std::string number(double value) {
  char text[64];
  // The size without its sign picks the decimals: 0.5 prints as 0.500, 250 as 250.0 and 2000000
  // without any.
  const double a = std::fabs(value);
  if (a >= 1e6) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (a >= 100) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // JSON strings may not hold raw control characters, so a line break in a note becomes a space.
    // Without the cast, UTF-8 bytes could be negative where char is signed and would be replaced
    // too.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}
}  // namespace

void Report::print() const {
  std::printf("\n%-12s %-58s %14s %-10s %14s %14s %8s  %s\n", "group", "measure", "median", "unit", "min", "max",
              "spread", "target");
  std::string lastGroup;
  for (const Row& row : rows_) {
    // Only neighbouring rows are compared, so a group that returns later starts a new block.
    if (row.group != lastGroup && !lastGroup.empty()) std::printf("\n");
    lastGroup = row.group;
    std::printf("%-12s %-58s %14s %-10s %14s %14s %7.1f%%  %s\n", row.group.c_str(), row.series.name.c_str(),
                number(row.series.median()).c_str(), row.series.unit.c_str(), number(row.series.min()).c_str(),
                number(row.series.max()).c_str(), row.series.spreadPercent(), row.target.c_str());
  }
  std::printf("\n");
  for (const auto& note : notes_) std::printf("%s: %s\n", note.first.c_str(), note.second.c_str());
}

bool Report::writeJson(const std::string& path) const {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "{\n  \"notes\": {");
  for (size_t i = 0; i < notes_.size(); ++i) {
    // The comma goes before each entry but the first, since JSON allows none after the last.
    std::fprintf(out, "%s\n    \"%s\": \"%s\"", i ? "," : "", escape(notes_[i].first).c_str(),
                 escape(notes_[i].second).c_str());
  }
  std::fprintf(out, "\n  },\n  \"results\": [");
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    std::fprintf(out,
                 "%s\n    {\"group\": \"%s\", \"name\": \"%s\", \"unit\": \"%s\", \"median\": %.6g, \"min\": %.6g, "
                 "\"max\": %.6g, \"spread_percent\": %.3g, \"target\": \"%s\", \"runs\": [",
                 i ? "," : "", escape(row.group).c_str(), escape(row.series.name).c_str(),
                 escape(row.series.unit).c_str(), row.series.median(), row.series.min(), row.series.max(),
                 row.series.spreadPercent(), escape(row.target).c_str());
    for (size_t k = 0; k < row.series.runs.size(); ++k) {
      std::fprintf(out, "%s%.6g", k ? ", " : "", row.series.runs[k]);
    }
    std::fprintf(out, "]}");
  }
  std::fprintf(out, "\n  ]\n}\n");
  // Closing writes out what is still buffered, so a disk that fills up at this point is reported
  // as failure.
  return std::fclose(out) == 0;
}

}  // namespace bench
