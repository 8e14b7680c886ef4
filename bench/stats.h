// stats.h - repeated measurements and what the table shows of them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// One measured quantity over its runs: the median is what the table shows,
// the spread (min..max) how much a noisy machine moved it.
struct Series {
  std::string name;
  std::string unit;
  std::vector<double> runs;

  double median() const;
  double min() const;
  double max() const;
  // (max - min) / median, in percent.
  double spreadPercent() const;
};

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The table printed at the end and the JSON written beside it.
class Report {
 public:
  void add(const Series& series, const std::string& group);
  // A ratio shown as its own row; the series are per-run values already.
  void addRatio(const Series& ratio, const std::string& group, const std::string& target);
  void note(const std::string& key, const std::string& value);
  void print() const;
  bool writeJson(const std::string& path) const;

 private:
  struct Row {
    std::string group;
    Series series;
    std::string target;
  };
  std::vector<Row> rows_;
  std::vector<std::pair<std::string, std::string>> notes_;
};

}  // namespace bench
