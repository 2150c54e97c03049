// The repository file's JSON reader against nlohmann's SAX parser with a handler that does
// nothing, on the same text in memory, in alternating rounds.
//
//   json_bench FILE [ROUNDS [--load-only]]
//
// Each round times (a) json::Reader walking every value of the text, asking for the byte
// offset of each before reading it as the repository file's reader does (a line and column
// only for a message), (b) nlohmann::json's sax_parse, and (c) ParseKeepingRepository, the
// whole load into a Repository as vetro makes it, in the order a b c, then c b a. Prints
// MB/s medians with their lowest and highest, and the medians of the rounds' a/b and a/c;
// "json_bench: ..." and exit status 2 when the text is not read.
#include "json.h"
#include "repository_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using plov::json::Reader;
using Kind = plov::json::Value::Kind;

// Every value read; gives how many, so that the walk cannot be left out.
size_t WalkWithReader(std::string_view text) {
    Reader reader(text);
    size_t values = 0, places = 0;
    std::string name;
    size_t at = 0;
    std::vector<bool> objects;
    do {
        if (!objects.empty()) {
            bool more = objects.back() ? reader.NextMember(name, at) : reader.NextItem();
            if (!more) {
                objects.pop_back();
                continue;
            }
        }
        places += reader.NextOffset();
        Kind kind = reader.NextKind();
        ++values;
        if (kind == Kind::Object || kind == Kind::Array) {
            kind == Kind::Object ? reader.BeginObject() : reader.BeginArray();
            objects.push_back(kind == Kind::Object);
        } else {
            reader.ReadValue();
        }
    } while (!objects.empty());
    reader.End();
    return values + (places == 0);
}

// Takes every event and keeps nothing but a count.
struct CountingSax : nlohmann::json_sax<nlohmann::json> {
    size_t values = 0;
    bool null() override { return ++values; }
    bool boolean(bool) override { return ++values; }
    bool number_integer(number_integer_t) override { return ++values; }
    bool number_unsigned(number_unsigned_t) override { return ++values; }
    bool number_float(number_float_t, const string_t&) override { return ++values; }
    bool string(string_t&) override { return ++values; }
    bool binary(binary_t&) override { return ++values; }
    bool start_object(std::size_t) override { return ++values; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return ++values; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

size_t WalkWithNlohmann(const std::string& text) {
    CountingSax sax;
    if (!nlohmann::json::sax_parse(text, &sax)) throw std::runtime_error("nlohmann's parser refused the text");
    return sax.values;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <class Walk>
double MegabytesPerSecond(size_t bytes, Walk&& walk, size_t& values) {
    auto start = Clock::now();
    values = walk();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return bytes / 1e6 / seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: json_bench FILE [ROUNDS [--load-only]]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 9;
    // A third argument --load-only times the repository's load alone, round by round, for
    // a profiler to watch.
    const bool loadOnly = argc > 3 && std::wstring(argv[3]) == L"--load-only";
    try {
        const std::string text = plov::store::ReadWholeFile(argv[1]);
        if (loadOnly) {
            for (int round = 0; round < rounds; ++round) {
                size_t items = 0;
                std::string copy = text;
                const double mbps = MegabytesPerSecond(text.size(), [&] {
                    return plov::store::ParseKeepingRepository(std::move(copy), argv[1]).systemDimension.items.size();
                }, items);
                std::printf("load_mbps=%.1f items=%u\n", mbps, static_cast<unsigned>(items));
            }
            return 0;
        }
        std::vector<double> reader, nlohmann, load, ratios, loadOverReader;
        size_t readerValues = 0, nlohmannValues = 0, items = 0;
        auto a = [&] { return MegabytesPerSecond(text.size(), [&] { return WalkWithReader(text); }, readerValues); };
        auto b = [&] { return MegabytesPerSecond(text.size(), [&] { return WalkWithNlohmann(text); }, nlohmannValues); };
        // The load as vetro makes it: the repository keeps the text it was read from. The
        // copy it is given is made before the clock starts.
        auto c = [&] {
            std::string copy = text;
            return MegabytesPerSecond(text.size(), [&] {
                return plov::store::ParseKeepingRepository(std::move(copy), argv[1]).systemDimension.items.size();
            }, items);
        };
        a(), b(), c();  // warm-up: the heap grown, the code paged in
        for (int round = 0; round < rounds; ++round) {
            double ra, rb, rc;
            if (round % 2 == 0) ra = a(), rb = b(), rc = c();
            else rc = c(), rb = b(), ra = a();
            reader.push_back(ra), nlohmann.push_back(rb), load.push_back(rc), ratios.push_back(ra / rb);
            loadOverReader.push_back(ra / rc);  // the load's time over the reader's
        }
        auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
        auto high = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
        std::printf("json_bytes=%u rounds=%d reader_values=%u nlohmann_values=%u items=%u\n",
                    static_cast<unsigned>(text.size()), rounds, static_cast<unsigned>(readerValues),
                    static_cast<unsigned>(nlohmannValues), static_cast<unsigned>(items));
        std::printf("reader_mbps=%.1f reader_low=%.1f reader_high=%.1f\n", Median(reader), low(reader), high(reader));
        std::printf("nlohmann_mbps=%.1f nlohmann_low=%.1f nlohmann_high=%.1f\n", Median(nlohmann), low(nlohmann),
                    high(nlohmann));
        std::printf("load_mbps=%.1f load_low=%.1f load_high=%.1f\n", Median(load), low(load), high(load));
        std::printf("ratio=%.3f ratio_low=%.3f ratio_high=%.3f\n", Median(ratios), low(ratios), high(ratios));
        std::printf("load_over_reader=%.3f load_over_reader_low=%.3f load_over_reader_high=%.3f\n",
                    Median(loadOverReader), low(loadOverReader), high(loadOverReader));
        return 0;
    } catch (const plov::json::ParseError& error) {
        std::fprintf(stderr, "json_bench: %u:%u: %s\n", static_cast<unsigned>(error.position().line),
                     static_cast<unsigned>(error.position().column), error.what());
    } catch (const plov::Failure& failure) {
        std::fprintf(stderr, "json_bench: %ls\n", failure.description().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "json_bench: %s\n", error.what());
    }
    return 2;
}
