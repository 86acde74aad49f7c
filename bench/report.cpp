/*
 * Turns measured figures into the rows of a text table and prints them. A row is printed as soon
 * as it is added, so a long run shows its progress, and is kept so that the whole table can be
 * printed again under a header at the end. Both printings share one routine, which formats each
 * figure by its unit, adds the ratio and, where runs were recorded, a second line with their
 * range.
 */
#include "bench/report.h"

#include <algorithm>
#include <cstdio>

namespace kxb {

namespace {

std::string Format(const char* format, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return std::string(text) + " " + unit;
}

// Keeps about three significant digits: 123.4 gives "123", 12.34 "12.3" and 0.1234 "0.123".
std::string Number(double value, const char* unit) {
  if (value >= 100) return Format("%.0f", value, unit);
  if (value >= 10) return Format("%.1f", value, unit);
  if (value >= 1) return Format("%.2f", value, unit);
  return Format("%.3f", value, unit);
}

constexpr char kHeader[] = "%-44s %14s %14s %10s  %s\n";

}  // namespace

Spread SpreadOf(const std::vector<double>& values) {
  if (values.empty()) return {};
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return {*lo, *hi, values.size()};
}

std::string FigureText(Unit unit, double value) {
  switch (unit) {
    case Unit::Seconds:
      // Short times get more places: 0.00123 s would otherwise show as "0.001 s".
      return value < 0.01 ? Format("%.5f", value, "s") : Number(value, "s");
    case Unit::Milliseconds:
      return Number(value, "ms");
    case Unit::Microseconds:
      return Number(value, "us");
    case Unit::BytesPerSecond:
      return Number(value / 1e6, "MB/s");
    case Unit::Kilobytes:
      return Format("%.0f", value, "KiB");
    case Unit::Count: {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", value);
      return text;
    }
  }
  return {};
}

std::string RatioText(double project, double baseline) {
  // A growth figure can be zero or negative, and a ratio to it would mean nothing.
  if (baseline <= 0) return "-";
  const double ratio = project / baseline;
  char text[32];
  // Half the baseline reads "50%", two and a half times it "2.5x".
  if (ratio < 1)
    std::snprintf(text, sizeof text, "%.3g%%", ratio * 100);
  else
    std::snprintf(text, sizeof text, "%.3gx", ratio);
  return text;
}

void Report::Add(Row row) {
  // Must come before the move, which leaves the row's texts unspecified.
  PrintRow(row);
  rows_.push_back(std::move(row));
}

void Report::PrintRow(const Row& row) const {
  std::string target = row.target;
  // A row without a verdict gets no word here; false is a missed target, not a missing one.
  if (row.met) target += *row.met ? "  met" : "  MISSED";
  std::printf(kHeader, row.what.c_str(), FigureText(row.unit, row.project).c_str(),
              FigureText(row.unit, row.baseline).c_str(), RatioText(row.project, row.baseline).c_str(),
              target.c_str());
  if (row.project_runs || row.baseline_runs) {
    auto range = [&](const std::optional<Spread>& s) {
      if (!s) return std::string("-");
      std::string lo = FigureText(row.unit, s->min), hi = FigureText(row.unit, s->max);
      // The unit once, after the second figure.
      if (const auto blank = lo.rfind(' '); blank != std::string::npos) lo.resize(blank);
      return lo + " to " + hi;
    };
    // When both sides have runs, the label gives the project's number.
    const std::size_t runs = row.project_runs ? row.project_runs->runs : row.baseline_runs->runs;
    const std::string label = "  " + std::to_string(runs) + " runs, min to max";
    std::printf("%-44s %14s %14s\n", label.c_str(), range(row.project_runs).c_str(), range(row.baseline_runs).c_str());
  }
  std::fflush(stdout);
}

void Report::PrintAll() const {
  std::printf("\n");
  std::printf(kHeader, "benchmark", "project", "baseline", "ratio", "target");
  for (const auto& row : rows_) PrintRow(row);
  std::fflush(stdout);
}

}  // namespace kxb
