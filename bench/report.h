// The figures of one run: each benchmark adds rows, the run prints them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kxb {

enum class Unit { Seconds, Milliseconds, Microseconds, BytesPerSecond, Kilobytes, Count };

// The runs behind a median: how far they spread.
struct Spread {
  double min = 0;
  double max = 0;
  std::size_t runs = 0;
};
Spread SpreadOf(const std::vector<double>& values);

struct Row {
  std::string what;
  Unit unit = Unit::Seconds;
  double project = 0;
  double baseline = 0;
  std::string target;       // in words; empty when there is none
  std::optional<bool> met;  // against the target, when there is one
  // For a median of several runs: printed on a line of its own below.
  std::optional<Spread> project_runs = std::nullopt;
  std::optional<Spread> baseline_runs = std::nullopt;
};

std::string FigureText(Unit unit, double value);
// project / baseline, as a percentage when it is below 1.
std::string RatioText(double project, double baseline);

class Report {
 public:
  void Add(Row row);
  void PrintRow(const Row& row) const;
  void PrintAll() const;

 private:
  std::vector<Row> rows_;
};

}  // namespace kxb
