// GB2312 to BIG5 over a 64 KB catalogue-like text, beside glibc iconv doing the same job through
// UTF-8 in the same run. Prints the throughput ratio at the end.

#include "convert/TZQGBBIG5.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cerrno>
#include <iconv.h>
#include <iostream>
#include <map>
#include <string>

namespace {

// What a program without the tables would do: decode with iconv to UTF-8, encode to BIG5, and put
// the BIG5 ideographic space where BIG5 has no such character.
class IconvGbToBig5 {
public:
    IconvGbToBig5()
        : toUtf8_(iconv_open("UTF-8", "GB2312"))
        , toBig5_(iconv_open("BIG5", "UTF-8")) {}
    ~IconvGbToBig5() {
        iconv_close(toUtf8_);
        iconv_close(toBig5_);
    }
    IconvGbToBig5(const IconvGbToBig5&) = delete;
    IconvGbToBig5& operator=(const IconvGbToBig5&) = delete;

    bool valid() const {
        return toUtf8_ != reinterpret_cast<iconv_t>(-1) && toBig5_ != reinterpret_cast<iconv_t>(-1);
    }

    std::string convert(const QByteArray& gb) {
        std::string utf8(static_cast<std::size_t>(gb.size()) * 3 / 2 + 16, '\0');
        char* in = const_cast<char*>(gb.constData());
        std::size_t inLeft = static_cast<std::size_t>(gb.size());
        char* out = utf8.data();
        std::size_t outLeft = utf8.size();
        iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
        iconv(toUtf8_, &in, &inLeft, &out, &outLeft);
        utf8.resize(utf8.size() - outLeft);

        std::string big5(static_cast<std::size_t>(gb.size()), '\0');
        in = utf8.data();
        inLeft = utf8.size();
        out = big5.data();
        outLeft = big5.size();
        iconv(toBig5_, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0 &&
               iconv(toBig5_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno != EILSEQ || outLeft < 2)
                break;
            *out++ = '\xA1';
            *out++ = '\x40';
            outLeft -= 2;
            do { // skip the whole UTF-8 sequence
                ++in;
                --inLeft;
            } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        }
        big5.resize(big5.size() - outLeft);
        return big5;
    }

private:
    iconv_t toUtf8_;
    iconv_t toBig5_;
};

// Hanzi in GB code order with a full-width comma every 7 and an ASCII number every 19, as in
// titles and author lines; exactly the longest text the converter accepts. Only hanzi that BIG5
// has as they are, so iconv never takes its slow path for a character BIG5 lacks.
QByteArray gbText() {
    IconvGbToBig5 iconvPeer;
    QByteArray text;
    int lead = 0xB0;
    int trail = 0xA1;
    int count = 0;
    while (text.size() < TZQGBBIG5::MaxTextLength - 8) {
        QByteArray hanzi(1, static_cast<char>(lead));
        hanzi += static_cast<char>(trail);
        if (++trail > 0xFE) {
            trail = 0xA1;
            lead = lead == 0xF7 ? 0xB0 : lead + 1;
        }
        if (iconvPeer.convert(hanzi) == std::string("\xA1\x40") ||
            iconvPeer.convert(hanzi).size() != 2)
            continue;
        text += hanzi;
        if (++count % 7 == 0)
            text += "\xA3\xAC";
        if (count % 19 == 0)
            text += " 2024 ";
    }
    while (text.size() < TZQGBBIG5::MaxTextLength)
        text += ' ';
    return text;
}

const QByteArray& sample() {
    static const QByteArray text = gbText();
    return text;
}

void BM_TZQGBBIG5(benchmark::State& state) {
    const TZQGBBIG5 converter;
    const QByteArray& text = sample();
    for (auto _ : state) {
        QByteArray big5 = converter.GB2BIG5(text);
        benchmark::DoNotOptimize(big5.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_TZQGBBIG5)->Unit(benchmark::kMicrosecond);

void BM_IconvViaUtf8(benchmark::State& state) {
    IconvGbToBig5 iconvPeer;
    if (!iconvPeer.valid()) {
        state.SkipWithError("iconv cannot convert GB2312 or BIG5 here");
        return;
    }
    const QByteArray& text = sample();
    if (iconvPeer.convert(text).size() != static_cast<std::size_t>(text.size())) {
        state.SkipWithError("iconv did not convert the whole text");
        return;
    }
    for (auto _ : state) {
        std::string big5 = iconvPeer.convert(text);
        benchmark::DoNotOptimize(big5.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IconvViaUtf8)->Unit(benchmark::kMicrosecond);

// Shows the runs as usual and keeps each benchmark's throughput for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the mean stands for the benchmark; it comes after the runs.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !mean))
                continue;
            if (const auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
                bytesPerSecond[run.run_name.function_name] = it->second.value;
        }
    }

    std::map<std::string, double> bytesPerSecond;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ours = reporter.bytesPerSecond.find("BM_TZQGBBIG5");
    const auto peer = reporter.bytesPerSecond.find("BM_IconvViaUtf8");
    if (ours != reporter.bytesPerSecond.end() && peer != reporter.bytesPerSecond.end() &&
        peer->second > 0) {
        std::cout << "TZQGBBIG5 " << ours->second / 1e6 << " MB/s, iconv via UTF-8 "
                  << peer->second / 1e6 << " MB/s, ratio " << ours->second / peer->second
                  << " (target at least 5)\n";
    }
    return 0;
}
