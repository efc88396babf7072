// Cost of binding a request body: our reader building a Value tree plus the
// field mapper filling a request record, against Boost.JSON parsing the same
// body into its own DOM. The goal is parse + map <= 2x the DOM parse.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "api/internal/types/types.h"
#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapper.h"
#include "hosting/binding/record_info.h"

namespace {

using namespace hosting::binding;

const std::string kBody =
    R"({"cluesSource":"web","clueName":"Acme Trading spring lead",)"
    R"("summary":"Met at the spring fair; wants a demo of the premium plan",)"
    R"("followUpTime":1718035200,"types":2,"user":["u1001","u1002","u1003"]})";

void BM_BoostJsonDomParse(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(kBody);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody.size()));
}
BENCHMARK(BM_BoostJsonDomParse);

void BM_ReadJson(benchmark::State& state) {
  for (auto _ : state) {
    auto v = read_json(kBody);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody.size()));
}
BENCHMARK(BM_ReadJson);

void BM_MapOnly(benchmark::State& state) {
  auto value = read_json(kBody);
  if (!value) state.SkipWithError(value.error().text().c_str());
  for (auto _ : state) {
    tolvaran::types::ClueAddReq record;
    auto failure = json_mapper().fill(*value, record);
    benchmark::DoNotOptimize(failure);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_MapOnly);

// What a request pays: a fresh record, the body read and mapped into it.
void BM_ReadJsonAndMap(benchmark::State& state) {
  for (auto _ : state) {
    tolvaran::types::ClueAddReq record;
    auto value = read_json(kBody);
    if (!value || json_mapper().fill(*value, record)) {
      state.SkipWithError("binding failed");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody.size()));
}
BENCHMARK(BM_ReadJsonAndMap);

}  // namespace
