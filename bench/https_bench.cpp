// What asking the desktop's proxy resolver adds to each request: setting a request's URL with
// the proxy looked up for it, beside setting the URL alone. The resolver is the one this session
// uses (GNOME's settings under GNOME, the environment's variables elsewhere); either way the
// lookup stays in-process, without a network round trip, unless the settings name a PAC file.
#include <benchmark/benchmark.h>

#include "net/https.h"

namespace tarvel {
namespace {

const std::string kUrl = "https://office.example.ru/api/v1/state";

void BM_UrlAlone(benchmark::State& state) {
    (void)https::init();
    const https::Easy handle(curl_easy_init());
    for (auto _ : state) {
        benchmark::DoNotOptimize(curl_easy_setopt(handle.get(), CURLOPT_URL, kUrl.c_str()));
    }
}
BENCHMARK(BM_UrlAlone);

void BM_UrlWithDesktopProxy(benchmark::State& state) {
    (void)https::init();
    const https::Easy handle(curl_easy_init());
    for (auto _ : state) {
        benchmark::DoNotOptimize(https::set_url(handle.get(), kUrl).has_value());
    }
}
BENCHMARK(BM_UrlWithDesktopProxy);

}  // namespace
}  // namespace tarvel
