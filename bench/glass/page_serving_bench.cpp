// How long the glass takes to answer a request for one of its embedded pages, next to the floor
// of any answer: copying the same plain bytes into a fresh buffer.
//
//   answer/<key>  answer_page_request over the program's bundle with the program's page policy:
//                 Brotli decompression, then for pages the nonces and the narrowed policy
//   copy/<key>    one std::string copy of the entry's decompressed bytes, made once beforehand
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "bundle.h"
#include "page_policy.h"
#include "page_server.h"

namespace {

constexpr const char* KEYS[] = {"/splash.html", "/index.html", "/app.js"};

void answer(benchmark::State& state, const char* key) {
  const std::string url = std::string("vitre://localhost") + key;
  const auto& bundle = glass::embedded_bundle();
  size_t bytes = 0;
  for (auto _ : state) {
    auto response = glass::answer_page_request(url, bundle, glass::PAGE_POLICY);
    auto* page = std::get_if<glass::PageResponse>(&response);
    if (page == nullptr || page->status != 200) {
      state.SkipWithError("the page server did not answer 200");
      break;
    }
    bytes = page->body.size();
    benchmark::DoNotOptimize(page->body.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void copy(benchmark::State& state, const char* key) {
  const auto plain = glass::embedded_bundle().lookup(key);
  if (!plain) {
    state.SkipWithError("no such bundle entry");
    return;
  }
  for (auto _ : state) {
    std::string body(*plain);
    benchmark::DoNotOptimize(body.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain->size()));
  state.counters["body_bytes"] = static_cast<double>(plain->size());
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* key : KEYS) {
    benchmark::RegisterBenchmark((std::string("answer") + key).c_str(), answer, key);
    benchmark::RegisterBenchmark((std::string("copy") + key).c_str(), copy, key);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
