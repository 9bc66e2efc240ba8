// The X writer's formatting threads: long lists formatted in blocks by the threads of the
// process and handed to the output in order, from many callers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../src/x/x.h"
#include "support.h"

using namespace vorrel;

namespace {

// Line i of a list: numbers that differ from list to list (by `seed`); each counts 3 items.
struct Numbered {
    int seed = 0;
    void operator()(XOut& o, std::size_t i) const {
        o << std::int32_t(i) << ";" << float(i % 1000) * 0.37f - float(seed) << ";" << (seed % 2 ? ",," : ";");
        o.endl();
        o.items += 3;
    }
};

// The list written item by item into memory.
std::string serialText(std::size_t count, const Numbered& item, std::uint64_t* items = nullptr) {
    XOut out;
    for (std::size_t i = 0; i < count; ++i) item(out, i);
    if (items) *items = out.items;
    return out.take();
}

struct Sunk {
    std::string text;  // what the sink accepted
    std::size_t calls = 0;
    bool finished = false;
    std::uint64_t items = 0;
};

// The list written by writeList through a sink that hands over at `spill` bytes and refuses
// every call after the first `accepted` ones.
template <class Item>
Sunk writeThrough(std::size_t count, const Item& item, std::size_t spill,
                  std::size_t accepted = std::numeric_limits<std::size_t>::max()) {
    Sunk sunk;
    XOut out(
        [&](std::string_view block) {
            if (++sunk.calls > accepted) return false;
            sunk.text.append(block);
            return true;
        },
        spill);
    x::writeList(out, count, item);
    sunk.finished = out.finish();
    sunk.items = out.items;
    return sunk;
}

TEST(Pool, ListsOfEveryLengthGiveTheBytesAndCountOfTheSerialWriter) {
    // Below, at and above the length from which lists are formatted in blocks, and lengths
    // that end inside a block or just after one.
    const std::size_t counts[] = {0, 1, 65535, 65536, 65537, 8192 * 17, 8192 * 17 + 1, 333333};
    for (std::size_t count : counts) {
        SCOPED_TRACE(count);
        const Numbered item{int(count % 7)};
        std::uint64_t items = 0;
        const std::string serial = serialText(count, item, &items);
        // Into memory, and through sinks that take small or large blocks.
        XOut memory;
        x::writeList(memory, count, item);
        EXPECT_EQ(memory.items, items);
        EXPECT_TRUE(memory.text() == serial);
        for (std::size_t spill : {std::size_t(4096), std::size_t(1) << 20}) {
            const Sunk sunk = writeThrough(count, item, spill);
            EXPECT_TRUE(sunk.finished);
            EXPECT_EQ(sunk.items, items);
            EXPECT_EQ(sunk.text.size(), serial.size());
            EXPECT_TRUE(sunk.text == serial);
        }
    }
}

TEST(Pool, ManyListsFromManyThreadsAtOnceGiveEachItsSerialBytes) {
    // As in a batch: each thread writes lists of its own one after another, some through a
    // sink that refuses a block midway; the threads are shared by all of them.
    constexpr int kThreads = 12, kLists = 4;
    struct Result {
        Sunk sunk;
        std::size_t count = 0, accepted = 0;
        int seed = 0;
    };
    std::vector<std::vector<Result>> results(kThreads, std::vector<Result>(kLists));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &mine = results[std::size_t(t)]] {
            for (int l = 0; l < kLists; ++l) {
                Result& r = mine[std::size_t(l)];
                r.seed = t * kLists + l;
                r.count = 65536 + std::size_t(r.seed) * 7919;
                r.accepted = t % 3 == 2 ? std::size_t(1 + l) : std::numeric_limits<std::size_t>::max();
                r.sunk = writeThrough(r.count, Numbered{r.seed}, std::size_t(1) << 16, r.accepted);
            }
        });
    for (std::thread& t : threads) t.join();
    for (const auto& mine : results)
        for (const Result& r : mine) {
            SCOPED_TRACE(r.seed);
            std::uint64_t items = 0;
            const std::string serial = serialText(r.count, Numbered{r.seed}, &items);
            if (r.accepted == std::numeric_limits<std::size_t>::max()) {
                EXPECT_TRUE(r.sunk.finished);
                EXPECT_EQ(r.sunk.items, items);
                EXPECT_TRUE(r.sunk.text == serial);
            } else {
                EXPECT_FALSE(r.sunk.finished);
                EXPECT_EQ(r.sunk.calls, r.accepted + 1);
                EXPECT_EQ(serial.compare(0, r.sunk.text.size(), r.sunk.text), 0);
            }
        }
}

TEST(Pool, ASinkThatRefusesABlockGetsNothingMoreAndLosesNoBlockBeforeIt) {
    const std::size_t count = 400000;
    const Numbered item{3};
    const std::string serial = serialText(count, item);
    // Blocks of 64 KiB and more reach the sink as they are: 64 KiB spills put several
    // calls in each block, 4 MiB ones several blocks in each call.
    for (std::size_t spill : {std::size_t(1) << 16, std::size_t(4) << 20}) {
        const std::size_t calls = writeThrough(count, item, spill).calls;
        ASSERT_GT(calls, 2u);
        // Refused at the first call, at one in the middle and at the last of the list.
        for (std::size_t accepted : {std::size_t(0), calls / 2, calls - 2}) {
            SCOPED_TRACE(testing::Message() << "spill " << spill << ", accepted " << accepted);
            const Sunk sunk = writeThrough(count, item, spill, accepted);
            EXPECT_FALSE(sunk.finished);
            EXPECT_EQ(sunk.calls, accepted + 1);  // the refused call was the last
            EXPECT_LT(sunk.text.size(), serial.size());
            EXPECT_EQ(serial.compare(0, sunk.text.size(), sunk.text), 0);
        }
    }
}

TEST(Pool, ListsThatStaySerialAreFormattedOnTheCallingThread) {
    struct Case {
        const char* name;
        std::size_t count;
        bool allFinite;
        bool parallel;
    };
    const Case cases[] = {
        {"a list shorter than the threshold", 65535, true, true},
        {"a list with a value that is not finite", 200000, false, true},
        {"parallel lists switched off", 200000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::thread::id> formattedBy(c.count);
        const Numbered numbered{1};
        auto item = [&](XOut& o, std::size_t i) {
            formattedBy[i] = std::this_thread::get_id();
            numbered(o, i);
        };
        XOut::parallelLists = c.parallel;
        XOut out;
        x::writeList(out, c.count, item, c.allFinite);
        XOut::parallelLists = true;
        EXPECT_TRUE(out.text() == serialText(c.count, numbered));
        std::size_t elsewhere = 0;
        for (const std::thread::id& id : formattedBy) elsewhere += id != std::this_thread::get_id();
        EXPECT_EQ(elsewhere, 0u);
    }
}

TEST(Pool, AnExceptionOfAnItemOrTheSinkReachesTheCallerAndTheThreadsServeOnAfterFailures) {
    const std::size_t count = 300000;
    const Numbered numbered{5};
    const std::string serial = serialText(count, numbered);
    for (std::size_t at : {std::size_t(0), std::size_t(150000), count - 1}) {
        SCOPED_TRACE(at);
        // An item that throws, formatted on whichever thread.
        auto item = [&](XOut& o, std::size_t i) {
            if (i == at) throw std::runtime_error("item " + std::to_string(i));
            numbered(o, i);
        };
        XOut out([](std::string_view) { return true; }, 4096);
        try {
            x::writeList(out, count, item);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "item " + std::to_string(at));
        }
        // A sink that throws at its first call, or at a later one while the threads are
        // still formatting blocks of the list.
        std::size_t calls = 0;
        XOut throwing(
            [&](std::string_view) {
                if (calls++ == at / 100000) throw std::length_error("sink");
                return true;
            },
            4096);
        EXPECT_THROW(x::writeList(throwing, count, numbered), std::length_error);
        // The same threads, after the exceptions and after a refused block.
        EXPECT_TRUE(writeThrough(count, numbered, 4096).text == serial);
        EXPECT_FALSE(writeThrough(count, numbered, 4096, 3).finished);
        EXPECT_TRUE(writeThrough(count, numbered, 1 << 20).text == serial);
    }
}

TEST(Pool, TheTextInFlightStaysBoundedWhateverTheListsLength) {
    // 96 MiB of lines of 64 bytes: at every call the sink sees, the lines formatted but not
    // yet handed to it stay within a few MiB.
    const std::size_t count = 1536 * 1024;
    const std::string line(63, 'x');
    std::atomic<std::size_t> started{0};
    auto item = [&](XOut& o, std::size_t) {
        started.fetch_add(1, std::memory_order_relaxed);
        o << line;
        o.endl();
    };
    std::size_t received = 0, mostInFlight = 0;
    XOut out(
        [&](std::string_view block) {
            mostInFlight = std::max(mostInFlight, started.load() * 64 - received);
            received += block.size();
            return true;
        },
        1 << 16);
    x::writeList(out, count, item);
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(received, count * 64);
    EXPECT_LE(mostInFlight, std::size_t(12) << 20);
}

TEST(Pool, ConversionsOfALargeMeshOnManyThreadsGiveTheBytesOfOneByOne) {
    // A grid of 400 x 400 vertices, converted at once on several threads as a batch does,
    // each into a file-like sink of small blocks.
    const int side = 400;
    fixture::Geometry g;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            g.vertices.push_back({float(x) * 0.5f, float(y) * -0.75f, float((x + y) % 5)});
            g.uvs.push_back({float(x) / float(side), float(y) / float(side)});
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x;
            fixture::Face f;
            f.corners = {{a, a}, {a + 1, a + 1}, {a + side + 1, a + side + 1}, {a + side, a + side}};
            f.material = std::int16_t(y % 2);
            g.faces.push_back(f);
        }
    const fixture::Bytes bytes = fixture::File()
                                     .chunk("PolH", 1, 0, fixture::polyhedronPayload(g, "grid"))
                                     .chunk("Mat1", 2, 1, fixture::materialPayload(fixture::Material{}))
                                     .end()
                                     .bytes();
    testing_support::Loaded reference = testing_support::load(bytes);
    ASSERT_TRUE(reference.ok);
    XOut::parallelLists = false;
    const std::string serial = reference.converter->text();
    XOut::parallelLists = true;
    constexpr int kThreads = 6;
    std::vector<std::string> texts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&bytes, &text = texts[std::size_t(t)]] {
            testing_support::Loaded mine = testing_support::load(bytes);
            XOut out([&](std::string_view block) { text.append(block); return true; }, 1 << 14);
            if (mine.ok) mine.converter->writeText(out);
            if (!out.finish()) text.clear();
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& text : texts) EXPECT_TRUE(text == serial);
}

}  // namespace
