// Round trips through the key protection. Target: at least 100,000 round
// trips (one EncryptKeyText and one DecryptKeyText of a 30-byte text) per
// second on one core: items_per_second of BM_RoundTrip30, checked at the end
// (exit status 1 when missed).

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/support/RateTarget.h"
#include "settings/KeyProtection.h"
#include "text/TextCodec.h"

namespace {

using corvane::text::Text;

const Text kKey = "q4";

void RoundTrip(benchmark::State& state, const Text& plain) {
    for (auto _ : state) {
        Text stored = corvane::settings::EncryptKeyText(plain, kKey);
        Text back = corvane::settings::DecryptKeyText(stored, kKey);
        benchmark::DoNotOptimize(back);
        if (back != plain) {
            state.SkipWithError("round trip changed the text");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A 30-character ASCII AccessKey secret.
void BM_RoundTrip30(benchmark::State& state) { RoundTrip(state, "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa"); }
BENCHMARK(BM_RoundTrip30);

// 30 GBK bytes of Chinese text: both conversions run.
void BM_RoundTrip30Chinese(benchmark::State& state) {
    RoundTrip(state, corvane::text::Utf8ToGbk("阿里云访问密钥测试用中文文本一"));
}
BENCHMARK(BM_RoundTrip30Chinese);

void BM_Encrypt30(benchmark::State& state) {
    const Text plain = "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa";
    for (auto _ : state) benchmark::DoNotOptimize(corvane::settings::EncryptKeyText(plain, kKey));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Encrypt30);

void BM_Decrypt30(benchmark::State& state) {
    const Text stored = corvane::settings::EncryptKeyText("Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa", kKey);
    for (auto _ : state) benchmark::DoNotOptimize(corvane::settings::DecryptKeyText(stored, kKey));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decrypt30);

}  // namespace

int main(int argc, char** argv) {
    return corvane::bench::RunWithRateTarget(argc, argv, {"BM_RoundTrip30", 100000, "round trips"});
}
