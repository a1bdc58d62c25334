// Cost of the rate lookups and of parsing "ExtBaudrate": SerialUSB_FindBaudRateIndex over every
// row of the rate table (exact rates and rates that round), and a ten-entry value.
#include <benchmark/benchmark.h>

#include <string>

#include "chip/rate_tables.h"

namespace {

// Every row's rate and the rate just above the midpoint under it: exact matches and roundings.
void BM_FindBaudRateIndexWholeTable(benchmark::State& state) {
  ULONG rates[2 * kBaudRateRows];
  for (ULONG i = 0; i < kBaudRateRows; ++i) {
    rates[2 * i] = BaudRateTable[i].Rate;
    rates[2 * i + 1] = (BaudRateTable[i].Rate + BaudRateTable[i + 1].Rate) / 2 + 1;
  }
  for (auto _ : state) {
    for (ULONG requested : rates) {
      ULONG rate = requested;
      ULONG row = 0;
      benchmark::DoNotOptimize(SerialUSB_FindBaudRateIndex(&rate, &row));
      benchmark::DoNotOptimize(row);
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * kBaudRateRows);
  state.SetLabel("per iteration: 156 lookups (78 exact, 78 rounded)");
}
BENCHMARK(BM_FindBaudRateIndexWholeTable);

void BM_ParseExtBaudrateTenEntries(benchmark::State& state) {
  std::string text;
  for (int i = 1; i <= 10; ++i) {
    if (i > 1) text += ' ';
    text += std::to_string(250000 + i * 1000) + "," + std::to_string(2147483648u + 0x40 + i);
  }
  EXT_BAUD_RATE_TABLE table;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        SerialUSB_ParseExtBaudrate(text.data(), static_cast<ULONG>(text.size()), &table));
    benchmark::ClobberMemory();
  }
  if (table.Count != 10) state.SkipWithError("the value did not parse into ten entries");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseExtBaudrateTenEntries);

}  // namespace

BENCHMARK_MAIN();
