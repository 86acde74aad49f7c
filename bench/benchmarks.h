// The benchmarks, each measured beside its baseline in the same run, and
// the baselines that run as programs of their own.
#pragma once

#include <string>
#include <vector>

#include "bench/report.h"

namespace kxb {

void IdleBench(Report& report);
void NodesBench(Report& report);
void LatencyBench(Report& report);
void OutputBench(Report& report);
void LogBench(Report& report);
void StartupBench(Report& report);
void TransferBench(Report& report);
void TelnetBench(Report& report);

// kestrix-bench tight-poll STATE: the wait of a key loop done literally,
// through the host driver on FOSSIL_PORT0, without sleeping; runs until
// killed.
int TightPollMain(const std::vector<std::string>& args);
// kestrix-bench list-baseline ROOT LOG: the transfer log's list updates
// done with one pass over the list per record; ROOT stands for C:.
int ListBaselineMain(const std::vector<std::string>& args);

}  // namespace kxb
