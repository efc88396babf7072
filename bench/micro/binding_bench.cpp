// Cost of binding a request body: what a request pays today (the streaming
// decoder keeping only what the record reads, then the field mapper), beside
// our reader building a whole Value tree plus the mapper, and Boost.JSON
// parsing the same body into its own DOM. The goal is binding <= 2x the DOM
// parse, and the streaming decoder no slower than tree + map. Last, the
// whole binder over an in-memory request: every source, as a handler runs it.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/internal/types/types.h"
#include "hosting/binding/json_reader.h"
#include "hosting/binding/mapper.h"
#include "hosting/binding/record_info.h"
#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/request.h"
#include "hosting/request_binding/binding_plan.h"
#include "hosting/request_binding/json_body_decoder.h"
#include "hosting/request_binding/request_binder.h"
#include "hosting/request_binding/source_mappers.h"

namespace {

using namespace hosting::binding;
using namespace hosting::request_binding;
using tolvaran::types::ClueAddReq;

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
  const MappingPlan& plan = binding_plan(info_of<ClueAddReq>()).json;
  for (auto _ : state) {
    ClueAddReq record;
    auto failure = json_mapper().fill(*value, plan, &record);
    benchmark::DoNotOptimize(failure);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_MapOnly);

// The former way: a fresh record, the whole body read into a tree and mapped.
void BM_ReadJsonAndMap(benchmark::State& state) {
  const MappingPlan& plan = binding_plan(info_of<ClueAddReq>()).json;
  for (auto _ : state) {
    ClueAddReq record;
    auto value = read_json(kBody);
    if (!value || json_mapper().fill(*value, plan, &record)) {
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
    ClueAddReq record;
    JsonBodyDecoder decoder(binding_plan(info_of<ClueAddReq>()));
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

// The whole binder: a fresh request (identity headers, the JSON body behind
// a body reader) and record, every source bound. All iterations run in one
// task on one event loop, as on a serving thread.
void BM_BindRequest(benchmark::State& state) {
  hosting::http::run_blocking([&]() -> hosting::http::Task<void> {
    for (auto _ : state) {
      hosting::http::Request request;
      request.method = "POST";
      request.target = request.path = "/tolvaran/clue/add";
      request.headers.add("Content-Type", "application/json");
      request.headers.add("base_user_id", "7");
      request.headers.add("positionId", "12");
      request.content_length = kBody.size();
      request.body = std::make_shared<hosting::http::MemoryBodyReader>(kBody);
      ClueAddReq record;
      if (co_await bind_request(request, record)) {
        state.SkipWithError("binding failed");
        break;
      }
      benchmark::DoNotOptimize(record);
    }
  }());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody.size()));
}
BENCHMARK(BM_BindRequest);

}  // namespace
