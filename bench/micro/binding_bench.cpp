// Cost of binding a request body: what a request pays today (the streaming
// decoder keeping only what the record reads, then the field mapper), beside
// our reader building a whole Value tree plus the mapper, and Boost.JSON
// parsing the same body into its own DOM. The goal is binding <= 2x the DOM
// parse, and the streaming decoder no slower than tree + map.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "api/internal/types/types.h"
#include "hosting/binding/json_body_decoder.h"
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

// The former way: a fresh record, the whole body read into a tree and mapped.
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

// What a request pays: a fresh record, the body decoded as one block and
// mapped into it.
void BM_DecodeAndFill(benchmark::State& state) {
  for (auto _ : state) {
    tolvaran::types::ClueAddReq record;
    JsonBodyDecoder decoder(json_mapper(), info_of<tolvaran::types::ClueAddReq>());
    auto complete = decoder.feed(kBody);
    if (!complete || decoder.finish() || decoder.fill(&record)) {
      state.SkipWithError("binding failed");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody.size()));
}
BENCHMARK(BM_DecodeAndFill);

}  // namespace
