// Reading the ASCII form of trueSpace files (module "caligari").
//
// Every chunk of the text becomes a chunk with the binary form's header and payload layout,
// built field by field from its lines, so everything after the reader converts an ASCII file
// through the same code as its binary twin. Only the chunks the conversion reads get a
// payload (groups, polyhedra, materials, version 0.12 channels); the others keep their header
// with an empty payload.
//
// A chunk whose text ends before its grammar does (a file cut short, a list shorter than its
// count) keeps what was read, with its counts set to the records read, and a diagnostic names
// it; a line that breaks the grammar fails the whole file with its line number.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <locale.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vorrel/caligari.h"
#include "vorrel/diagnostic.h"
#include "number.h"

namespace vorrel {

namespace {

// A line that does not follow the grammar: its number in the file and what was expected.
struct TextError {
    int line;
    std::string expected;
};

// The chunk's text ended before its grammar did; `reported` once a diagnostic said so.
struct TextEnded {
    int line;
    std::string expected;
    bool reported;
};

// The longest line the reader parses: a face of 32767 corners, each "<-2147483648,-2147483648> ",
// takes 851,942 bytes, and no other line of the grammar comes near it. A longer line fails
// (and no line is kept as a list of its words, so its size never multiplies in memory). Lines
// that are not parsed (the hex dumps of thumbnails and object streams) are not bounded.
constexpr std::size_t kMaxLineLength = std::size_t(1) << 20;
// What a line longer than that fails with.
std::string lineTooLong(std::size_t length) {
    return "a line of at most " + std::to_string(kMaxLineLength) + " bytes (this one has " + std::to_string(length) + ")";
}
// The longest chunk header line: "TAG V65535.65535 Id 4294967295 Parent 4294967295 Size 4294967295"
// with room for extra blanks.
constexpr std::size_t kMaxHeaderLength = 256;

// Character classes, one table lookup a character: the blanks that separate words (a CR of a
// CRLF line end is one), the comma that also separates the numbers of an rgb line, and the
// line end, where every word of a line stops.
enum CharClass : std::uint8_t { kBlank = 1, kComma = 2, kLineEnd = 4 };

struct CharClasses {
    std::uint8_t of[256] = {};
    constexpr CharClasses() {
        of[std::uint8_t(' ')] = of[std::uint8_t('\t')] = of[std::uint8_t('\r')] = kBlank;
        of[std::uint8_t(',')] = kComma;
        of[std::uint8_t('\n')] = kLineEnd;
    }
};
constexpr CharClasses kClasses;

std::uint8_t classOf(char c) { return kClasses.of[std::uint8_t(c)]; }
bool isBlank(char c) { return classOf(c) & kBlank; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The words of one line, one by one: the pieces between blanks (and the extra separators
// given), up to the line end or the end of the text.
class Words {
public:
    Words(const char* begin, const char* end, std::uint8_t separators = kBlank)
        : p_(begin), end_(end), separators_(std::uint8_t(separators | kBlank)) {}
    explicit Words(std::string_view line, std::uint8_t separators = kBlank)
        : Words(line.data(), line.data() + line.size(), separators) {}

    bool next(std::string_view& word) {
        while (p_ < end_ && (classOf(*p_) & separators_)) ++p_;
        if (p_ == end_ || *p_ == '\n') return false;
        const char* start = p_;
        const std::uint8_t stop = std::uint8_t(separators_ | kLineEnd);
        while (p_ < end_ && !(classOf(*p_) & stop)) ++p_;
        word = std::string_view(start, std::size_t(p_ - start));
        return true;
    }
    // Once next() is false: the line end (or the end of the text).
    const char* at() const { return p_; }

private:
    const char* p_;
    const char* end_;
    std::uint8_t separators_;
};

// The first N words of a line and how many it has in all.
template <std::size_t N>
struct FirstWords {
    std::string_view word[N];
    std::size_t count = 0;
    const char* lineEnd;

    FirstWords(const char* begin, const char* end, std::uint8_t separators = kBlank) {
        Words words(begin, end, separators);
        std::string_view w;
        while (words.next(w)) {
            if (count < N) word[count] = w;
            ++count;
        }
        lineEnd = words.at();
    }
    explicit FirstWords(std::string_view line, std::uint8_t separators = kBlank)
        : FirstWords(line.data(), line.data() + line.size(), separators) {}
    std::string_view operator[](std::size_t i) const { return word[i]; }
};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

const float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
const double kDoublePowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// digits x 10^exponent rounded to the nearest float, as strtof rounds it, without the C
// library where that is sure. Both factors are exact in a float (up to 2^24 and 10^10) or in
// a double (up to 2^53 and 10^22): one correctly rounded operation gives the nearest float,
// or the nearest double, whose rounding to a float is the nearest float too unless the double
// lies on the midpoint between two floats (its 29 bits below a float's are 1 followed by
// zeros), where the true value may lie on either side. False where it is not sure.
bool nearestFloat(std::uint64_t digits, std::int64_t exponent, float& value) {
    if (digits <= (std::uint64_t(1) << 24) && exponent >= -10 && exponent <= 10) {
        const float whole = float(digits);
        value = exponent < 0 ? whole / kPowersOfTen[-exponent] : whole * kPowersOfTen[exponent];
        return true;
    }
    if (digits < (std::uint64_t(1) << 53) && exponent >= -22 && exponent <= 22) {
        const double whole = double(digits);
        const double d = exponent < 0 ? whole / kDoublePowersOfTen[-exponent] : whole * kDoublePowersOfTen[exponent];
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        const std::uint64_t below = bits & ((std::uint64_t(1) << 29) - 1), midpoint = std::uint64_t(1) << 28;
        if (below + 1 >= midpoint && below <= midpoint + 1) return false;
        value = float(d);
        return true;
    }
    return false;
}

// The special values of the writer's C runtime: "1.#INF" (%g), "1.#INF00" (%f), "1.#QNAN",
// "-1.#IND" (the indefinite NaN) and "1.#SNAN", each with an optional sign.
bool parseRuntimeSpecial(std::string_view t, float& value) {
    const bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    if (!startsWith(t, "1.#")) return false;
    t.remove_prefix(3);
    while (!t.empty() && t.back() == '0') t.remove_suffix(1);
    float magnitude;
    if (t == "INF")
        magnitude = std::numeric_limits<float>::infinity();
    else if (t == "QNAN" || t == "SNAN" || t == "IND")
        magnitude = std::numeric_limits<float>::quiet_NaN();
    else
        return false;
    value = std::copysign(magnitude, negative ? -1.0f : 1.0f);
    return true;
}

// Locale-independent number reading: the whole token must be the number. Every form the
// writer's %g and %f give is read: exponents of any width and sign ("1.74853e-006",
// "1e+030"), values past a float's range (to zero or infinity, as strtof rounds them),
// "inf" and "nan" in their C99 spellings and in the writer runtime's ("1.#INF").
bool parseFloat(std::string_view t, float& value) {
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) return false;
    }
    return parseDecimalFloat(t, value) || parseRuntimeSpecial(t, value);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool parseInt(std::string_view t, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
    // The common case, a few digits, without the general parse.
    if (!t.empty() && t.size() <= 9) {
        std::int64_t v = 0;
        std::size_t i = 0;
        while (i < t.size() && isDigit(t[i])) v = v * 10 + (t[i++] - '0');
        if (i == t.size()) {
            value = v;
            return v >= lo && v <= hi;
        }
    }
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && value >= lo && value <= hi;
}

// A payload grew past the 4 GiB a chunk's size field can count.
struct PayloadTooLarge {};

// Little-endian payload builder.
class Payload {
public:
    void u8(std::uint8_t v) {
        room(1);
        bytes.push_back(v);
    }
    void i16(std::int16_t v) { put(std::uint16_t(v), 2); }
    void i32(std::int32_t v) { put(std::uint32_t(v), 4); }
    void f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(bits, 4);
    }
    void text(std::string_view s) {
        room(s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    // Overwrites a field written earlier (a count known only after its list).
    void patch16(std::size_t at, std::int16_t v) { patch(at, std::uint16_t(v), 2); }
    void patch32(std::size_t at, std::int32_t v) { patch(at, std::uint32_t(v), 4); }
    std::size_t size() const { return bytes.size(); }
    PayloadBytes bytes;

private:
    void room(std::size_t n) {
        if (bytes.size() + n > UINT32_MAX) throw PayloadTooLarge{};
    }
    void put(std::uint32_t v, int n) {
        room(std::size_t(n));
        for (int k = 0; k < n; ++k) bytes.push_back(std::uint8_t(v >> (8 * k)));
    }
    void patch(std::size_t at, std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k) bytes[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
    }
};

// ---- work on all cores -------------------------------------------------------------------

// The threads a long list is read on: the cores, up to 16, or this thread alone where the
// platform has no threads.
unsigned workerCount() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;
#else
    return std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
#endif
}

// Runs task(i) for every i in [0, count), on as many threads as there are cores (this one
// among them). Where no thread can be started they all run here. The first exception a task
// throws (memory running out) is thrown here once all have stopped; no task starts after it.
template <class Task>
void forEachPart(std::size_t count, const Task& task) {
    const std::size_t threads = std::min<std::size_t>(count, workerCount());
    if (threads < 2) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> nextPart{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        try {
            for (std::size_t i; (i = nextPart.fetch_add(1, std::memory_order_relaxed)) < count;) task(i);
        } catch (...) {
            nextPart.store(count, std::memory_order_relaxed);
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads: those started and this one share the parts.
    }
    work();
    for (std::thread& worker : pool) worker.join();
    if (failure) std::rethrow_exception(failure);
}

// The line ends in `n` bytes, eight at a time: a byte of the word is a line end where the
// word XOR "\n\n\n..." has a zero byte, found exactly (no borrow runs into the next byte)
// and counted in a counter of its own for each of the 8 bytes.
std::size_t countLineEnds(const char* p, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    std::size_t total = 0;
    while (n >= 8) {
        // Up to 255 words add into the 8 byte counters before they are summed.
        const std::size_t words = std::min<std::size_t>(n / 8, 255);
        std::uint64_t sums = 0;
        for (std::size_t k = 0; k < words; ++k, p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            w ^= kOnes * '\n';
            const std::uint64_t nonzero = ((w & kLow7) + kLow7) | w;
            sums += (~nonzero >> 7) & kOnes;
        }
        // Pairs of counters into 16-bit ones (at most 510 each), then those into the top 16 bits.
        constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFu, kLanes = 0x0001000100010001u;
        const std::uint64_t pairs = (sums & kEvenBytes) + ((sums >> 8) & kEvenBytes);
        total += std::size_t((pairs * kLanes) >> 48);
        n -= words * 8;
    }
    for (; n > 0; --n, ++p) total += *p == '\n';
    return total;
}

// Where the lines of a chunk body start, without walking them one by one: the line ends are
// counted in blocks (on all cores), so the start of any line is a search and a short scan.
class LineMap {
public:
    explicit LineMap(std::string_view body) : body_(body) {
        const std::size_t blocks = (body.size() + kBlock - 1) / kBlock;
        before_.assign(blocks + 1, 0);
        constexpr std::size_t kBlocksATask = 256;
        forEachPart((blocks + kBlocksATask - 1) / kBlocksATask, [&](std::size_t task) {
            const std::size_t last = std::min(blocks, (task + 1) * kBlocksATask);
            for (std::size_t b = task * kBlocksATask; b < last; ++b) {
                const std::size_t from = b * kBlock, length = std::min(kBlock, body.size() - from);
                before_[b + 1] = countLineEnds(body.data() + from, length);
            }
        });
        for (std::size_t b = 0; b < blocks; ++b) before_[b + 1] += before_[b];
    }

    std::size_t lineEnds() const { return before_.back(); }
    // The lines of the body, a last one without its line end among them.
    std::size_t lines() const { return lineEnds() + (!body_.empty() && body_.back() != '\n' ? 1 : 0); }
    // The offset of line `line` (0 the first); the body's size past its last line end.
    std::size_t startOf(std::size_t line) const {
        if (line == 0) return 0;
        if (line > lineEnds()) return body_.size();
        // The block that holds the line end `line` (counted from 1), then the ends in it.
        const std::size_t b = std::size_t(std::upper_bound(before_.begin(), before_.end(), line - 1) - before_.begin()) - 1;
        const char* p = body_.data() + b * kBlock;
        for (std::size_t skip = line - before_[b];; p = p + 1) {
            p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(body_.data() + body_.size() - p)));
            if (--skip == 0) return std::size_t(p + 1 - body_.data());
        }
    }

private:
    static constexpr std::size_t kBlock = 4096;
    std::string_view body_;
    std::vector<std::size_t> before_;  // the line ends before each block, and in all at the back
};

// A line "<label> N" with a whole number in [lo, hi].
bool parseCount(std::string_view line, const char* label, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
    const std::size_t n = std::strlen(label);
    return line.substr(0, n) == label && parseInt(trim(line.substr(n)), lo, hi, value);
}

// The lines of one chunk body, with their numbers in the file.
class Lines {
public:
    // `chunk` names the chunk in diagnostics ("PolH id 3").
    Lines(std::string_view body, int firstLine, std::string chunk)
        : body_(body), first_(firstLine), line_(firstLine - 1), chunk_(std::move(chunk)) {}

    bool atEnd() const { return pos_ >= body_.size(); }
    int line() const { return line_; }

    // The next line, without its line end. At the end of the text the chunk ends there
    // (TextEnded, naming `expected`); a line past the longest the grammar has fails.
    std::string_view next(const char* expected) {
        if (atEnd()) throw TextEnded{line_ + 1, expected, false};
        std::string_view line = lineAt(pos_);
        pos_ += line.size() + 1;
        ++line_;
        if (line.size() > kMaxLineLength)
            failHere(lineTooLong(line.size()));
        return line;
    }
    std::string_view peek() const {
        if (atEnd()) return {};
        std::string_view line = lineAt(pos_);
        return line.size() > kMaxLineLength ? std::string_view() : line;
    }
    // The lines left, counted without reading them.
    std::size_t linesLeft() const {
        if (atEnd()) return 0;
        std::string_view rest = body_.substr(pos_);
        return std::size_t(std::count(rest.begin(), rest.end(), '\n')) + (rest.back() == '\n' ? 0 : 1);
    }

    [[noreturn]] void fail(int line, const std::string& expected) const { throw TextError{line, expected}; }
    [[noreturn]] void failHere(const std::string& expected) const { fail(line_, expected); }

    // A diagnostic about this chunk, at the given line.
    void note(int line, const std::string& what, DiagnosticId id) const {
        report_diagnostic(id, chunk_ + " at line " + std::to_string(line) + ": " + what + "\n");
    }
    // A counted list that the chunk's text ends inside: the records read stand, the count
    // field (at `countAt`, `width` bytes) is set to them, and the rest of the chunk is left.
    // `keep`: the payload's size after the last whole record.
    [[noreturn]] void listEnded(const char* list, std::int64_t claimed, std::int64_t read, Payload& out,
                                std::size_t countAt, int width, std::size_t keep) const {
        out.bytes.resize(keep);
        if (width == 2)
            out.patch16(countAt, std::int16_t(read));
        else
            out.patch32(countAt, std::int32_t(read));
        note(line_, std::string("the text ends after ") + std::to_string(read) + " of the " + std::to_string(claimed) +
                        " " + list + " it counts; read with " + std::to_string(read),
             DiagnosticId::AsciiListEnded);
        throw TextEnded{line_ + 1, "", true};
    }

    // A line "<label> v1 v2 ..." with exactly `count` floats after the label.
    void floats(const char* label, int count, const char* expected, Payload& out) {
        std::string_view line = next(expected);
        std::size_t n = std::strlen(label);
        if (line.substr(0, n) != label) failHere(expected);
        numbers(line.substr(n), count, expected, out);
    }
    // `count` floats that make the whole of `text`.
    void numbers(std::string_view text, int count, const char* expected, Payload& out, std::uint8_t separators = kBlank) {
        const FirstWords<4> t(text, separators);
        if (t.count != std::size_t(count) || count > 4) failHere(expected);
        for (std::size_t i = 0; i < t.count; ++i) {
            float v;
            if (!parseFloat(t[i], v)) failHere(expected);
            out.f32(v);
        }
    }
    // A line "<label> N" with a whole number in [lo, hi].
    std::int64_t count(const char* label, std::int64_t lo, std::int64_t hi, const char* expected) {
        std::int64_t v;
        if (!parseCount(next(expected), label, lo, hi, v)) failHere(expected);
        return v;
    }

    // For the readers of long lists: the body, where the next line starts and its index in the
    // body (0 the first), and a move past `lines` lines to `pos`.
    std::string_view body() const { return body_; }
    std::size_t pos() const { return pos_; }
    std::size_t lineIndex() const { return std::size_t(line_ - (first_ - 1)); }
    void advance(std::size_t pos, std::size_t lines) {
        pos_ = pos;
        line_ += int(lines);
    }
    // The body's line starts, counted on first use.
    const LineMap& lineMap() {
        if (!map_) map_ = std::make_unique<LineMap>(body_);
        return *map_;
    }
    // Line `index` of the body (0 the first), without its line end; empty past the last.
    std::string_view lineText(std::size_t index) {
        const LineMap& map = lineMap();
        const std::size_t from = map.startOf(index), to = map.startOf(index + 1);
        std::string_view line = body_.substr(from, to - from);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        return line;
    }
    // The line ends in the whole body.
    std::size_t lineEnds() const { return map_ ? map_->lineEnds() : countLineEnds(body_.data(), body_.size()); }

private:
    std::string_view lineAt(std::size_t at) const {
        std::size_t end = body_.find('\n', at);
        if (end == std::string_view::npos) end = body_.size();
        return body_.substr(at, end - at);
    }

    std::string_view body_;
    std::size_t pos_ = 0;
    int first_;
    int line_;
    std::string chunk_;
    std::unique_ptr<LineMap> map_;
};

// ---- long lists ---------------------------------------------------------------------------
//
// The vertex, texture-vertex and face lists of a polyhedron hold nearly all of a large file.
// A list is read in parts of a fixed number of records, on all cores when it is long, each part
// from its first line into its own range of the payload. The parts are taken in file order
// afterwards, so the first bad line of the file is the one reported and the payload is that of
// reading the lines one by one.

// A list of this many lines or more is read in parts.
constexpr std::size_t kPartsFrom = 65536;
// The lines of one part.
constexpr std::size_t kPartLines = 16384;

enum class ListKind { Vertices, TextureVertices, Faces };

void store16(std::uint8_t* at, std::uint16_t v) {
    at[0] = std::uint8_t(v);
    at[1] = std::uint8_t(v >> 8);
}
void store32(std::uint8_t* at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = std::uint8_t(v >> (8 * k));
}

// How one part of a list ended.
struct PartEnd {
    enum Status : std::uint8_t {
        kDone,      // all its records read
        kEnded,     // the body ended first
        kFailed,    // a line broke the grammar (`expected`)
        kTooLarge,  // the payload would pass the 4 GiB a chunk can hold
    };
    Status status = kDone;
    std::size_t lines = 0;    // the lines read, the one that failed among them
    std::size_t records = 0;  // the whole records read
    std::uint64_t bytes = 0;  // their payload bytes
    const char* next = nullptr;  // where the line after the last one read starts
    std::string expected;
};

// Writes to a part's range of the payload; `at` counts the payload's bytes, so that a write past
// the chunk's limit is refused where reading the lines one by one would refuse it.
struct PartWriter {
    std::uint8_t* out;
    std::uint64_t at;
    const std::uint8_t* stop;  // the end of the part's range
    // The part's range holds every write of its lines by the way it was sized; the second
    // test only guards that.
    bool room(std::uint64_t n) const { return at + n <= UINT32_MAX && std::uint64_t(stop - out) >= n; }
    void u8(std::uint8_t v) {
        *out++ = v;
        ++at;
    }
    void i16(std::int16_t v) {
        store16(out, std::uint16_t(v));
        out += 2, at += 2;
    }
    void i32(std::int32_t v) {
        store32(out, std::uint32_t(v));
        out += 4, at += 4;
    }
};

const char* afterLine(const char* lineEnd, const char* end) { return lineEnd < end ? lineEnd + 1 : end; }

// A word at `p` in the form the writer gives a number ("0.049979", "-12.5"), read in the
// same pass that finds its end, with the value parseFloat gives it; `p` is moved past it.
// False (and `p` left) for any other word, which the general reading takes.
bool readWritersNumber(const char*& p, const char* end, float& value) {
    const bool negative = *p == '-';
    const char* q = p + (negative ? 1 : 0);
    const char* const body = q;
    if (q == end || !isDigit(*q)) return false;
    std::uint64_t digits = 0;
    while (q < end && isDigit(*q) && q - body < 17) digits = digits * 10 + std::uint64_t(*q++ - '0');
    std::int64_t fraction = 0;
    if (q < end && *q == '.') {
        const char* point = ++q;
        while (q < end && isDigit(*q) && q - body < 17) digits = digits * 10 + std::uint64_t(*q++ - '0');
        fraction = q - point;
    }
    if (q < end && !(classOf(*q) & (kBlank | kLineEnd))) return false;  // longer, or another form
    float magnitude = 0.0f;
    if (digits != 0 && !nearestFloat(digits, -fraction, magnitude)) return false;
    value = negative ? -magnitude : magnitude;
    p = q;
    return true;
}

// Lines of `width` numbers (vertices, texture vertices).
PartEnd readNumberLines(const char* p, const char* end, std::size_t records, int width, const char* expected,
                        PartWriter out) {
    PartEnd r;
    for (; r.records < records; ++r.records) {
        if (p >= end) {
            r.status = PartEnd::kEnded;
            break;
        }
        ++r.lines;
        // The whole line is split first: its length, then its word count, then each number
        // in turn decides, as they do for any other line.
        float values[3];
        int count = 0, bad = width;
        const char* q = p;
        for (;; ++count) {
            while (q < end && (classOf(*q) & kBlank)) ++q;
            if (q == end || *q == '\n') break;
            if (count < width && bad == width && readWritersNumber(q, end, values[count])) continue;
            const char* start = q;
            while (q < end && !(classOf(*q) & (kBlank | kLineEnd))) ++q;
            if (count < width && bad == width && !parseFloat(std::string_view(start, std::size_t(q - start)), values[count]))
                bad = count;
        }
        const char* lineEnd = q;
        if (std::size_t(lineEnd - p) > kMaxLineLength) {
            r.status = PartEnd::kFailed;
            r.expected = lineTooLong(std::size_t(lineEnd - p));
            break;
        }
        if (count != width) bad = 0;
        for (int k = 0; k < width; ++k) {
            if (k == bad) {
                r.status = PartEnd::kFailed;
                r.expected = expected;
                break;
            }
            if (!out.room(4)) {
                r.status = PartEnd::kTooLarge;
                break;
            }
            std::uint32_t bits;
            std::memcpy(&bits, &values[k], 4);
            store32(out.out, bits);
            out.out += 4, out.at += 4;
        }
        if (r.status != PartEnd::kDone) break;
        r.bytes += 4 * std::uint64_t(width);
        p = afterLine(lineEnd, end);
    }
    r.next = p;
    return r;
}

// A face's header line "Face verts N flags F mat M" (a hole has no material).
struct FaceHeader {
    bool valid = false;
    bool hole = false;
    std::int64_t corners = 0, flags = 0, material = 0;
    const char* lineEnd = nullptr;

    FaceHeader(const char* p, const char* end) {
        if (readWritersForm(p, end)) return;
        corners = flags = material = 0;
        const FirstWords<7> t(p, end);
        lineEnd = t.lineEnd;
        const bool shape = (t.count == 5 || t.count == 7) && t[0] == "Face" && t[1] == "verts" && t[3] == "flags";
        if (!shape || !parseInt(t[2], 0, 32767, corners) || !parseInt(t[4], 0, 255, flags)) return;
        hole = (flags & 8) != 0;
        if (t.count == 7) {
            if (t[5] != "mat" || !parseInt(t[6], -32768, 32767, material)) return;
        } else if (!hole) {
            return;  // only a hole record has no material
        }
        valid = true;
    }
    std::uint64_t recordBytes() const { return (hole ? 3 : 5) + 8 * std::uint64_t(corners); }

private:
    // The line as the writer prints it, "Face verts 3 flags 0 mat 0" with single blanks and
    // digits in range, a CR at most after it: read without splitting it into words. Any other
    // form is left to the general reading (false), which gives the same for this one.
    bool readWritersForm(const char* p, const char* end) {
        auto literal = [&](const char* text, std::size_t n) {
            if (std::size_t(end - p) < n || std::memcmp(p, text, n) != 0) return false;
            p += n;
            return true;
        };
        auto number = [&](std::int64_t& v, std::int64_t lo, std::int64_t hi) {
            const bool negative = p < end && *p == '-' && lo < 0;
            const char* digits = negative ? p + 1 : p;
            const char* q = digits;
            v = 0;
            while (q < end && q - digits < 6 && isDigit(*q)) v = v * 10 + (*q++ - '0');
            if (q == digits || (q < end && isDigit(*q))) return false;
            if (negative) v = -v;
            p = q;
            return v >= lo && v <= hi;
        };
        if (!literal("Face verts ", 11) || !number(corners, 0, 32767) || !literal(" flags ", 7) ||
            !number(flags, 0, 255) || !literal(" mat ", 5) || !number(material, -32768, 32767))
            return false;
        if (p < end && *p == '\r') ++p;
        if (p < end && *p != '\n') return false;
        hole = (flags & 8) != 0;
        lineEnd = p;
        valid = true;
        return true;
    }
};

const char* const kFaceExpected = "expected 'Face verts N flags F mat M'";
const char* const kCornersExpected = "expected the face's corners '<V,UV> ...'";

// "<V,UV>"
bool parseCorner(std::string_view pair, std::int64_t& v, std::int64_t& uv) {
    // "<digits,digits>" without the general parse.
    if (pair.size() >= 5 && pair.size() <= 20 && pair.front() == '<' && pair.back() == '>') {
        std::size_t i = 1;
        std::int64_t a = 0, b = 0;
        while (isDigit(pair[i])) a = a * 10 + (pair[i++] - '0');
        if (i > 1 && i <= 9 && pair[i] == ',') {
            const std::size_t from = ++i;
            while (isDigit(pair[i])) b = b * 10 + (pair[i++] - '0');
            if (i > from && i - from <= 8 && i == pair.size() - 1) {
                v = a, uv = b;
                return true;
            }
        }
    }
    const std::size_t comma = pair.find(',');
    return pair.size() >= 5 && pair.front() == '<' && pair.back() == '>' && comma != std::string_view::npos &&
           parseInt(pair.substr(1, comma - 1), INT32_MIN, INT32_MAX, v) &&
           parseInt(pair.substr(comma + 1, pair.size() - comma - 2), INT32_MIN, INT32_MAX, uv);
}

// The payload bytes that readFaces writes for up to `records` faces from `p`: each face as its
// header line gives it, and where its corner line cannot hold the corners it claims (a line
// of L bytes holds at most (L + 1) / 2 words), as many as the line could hold, and no face
// after it (that face fails). So a claim the text does not back costs no memory.
std::uint64_t faceBytes(const char* p, const char* end, std::size_t records) {
    std::uint64_t bytes = 0;
    for (std::size_t f = 0; f < records && p < end; ++f) {
        const FaceHeader h(p, end);
        if (!h.valid) break;
        bytes += h.recordBytes() - 8 * std::uint64_t(h.corners);
        p = afterLine(h.lineEnd, end);
        if (p >= end) break;
        const void* found = std::memchr(p, '\n', std::size_t(end - p));
        const char* lineEnd = found ? static_cast<const char*>(found) : end;
        const std::uint64_t most = (std::uint64_t(lineEnd - p) + 1) / 2;
        bytes += 8 * std::min<std::uint64_t>(std::uint64_t(h.corners), most);
        if (std::uint64_t(h.corners) > most) break;
        p = afterLine(lineEnd, end);
    }
    return bytes;
}

PartEnd readFaces(const char* p, const char* end, std::size_t records, PartWriter out) {
    PartEnd r;
    auto fail = [&](PartEnd::Status status, const char* expected, std::size_t length) {
        r.status = status;
        if (length > kMaxLineLength)
            r.expected = lineTooLong(length);
        else if (expected)
            r.expected = expected;
    };
    for (; r.records < records; ++r.records) {
        if (p >= end) {
            r.status = PartEnd::kEnded;
            break;
        }
        ++r.lines;
        const FaceHeader h(p, end);
        const std::size_t headerLength = std::size_t(h.lineEnd - p);
        if (headerLength > kMaxLineLength || !h.valid) {
            fail(PartEnd::kFailed, kFaceExpected, headerLength);
            break;
        }
        if (!out.room(1)) {
            fail(PartEnd::kTooLarge, nullptr, 0);
            break;
        }
        out.u8(std::uint8_t(h.flags));
        if (!out.room(2)) {
            fail(PartEnd::kTooLarge, nullptr, 0);
            break;
        }
        out.i16(std::int16_t(h.corners));
        if (!h.hole) {
            if (!out.room(2)) {
                fail(PartEnd::kTooLarge, nullptr, 0);
                break;
            }
            out.i16(std::int16_t(h.material));
        }
        // A face whose corner line is missing is not a record: the faces before it stand.
        p = afterLine(h.lineEnd, end);
        if (p >= end) {
            r.status = PartEnd::kEnded;
            break;
        }
        ++r.lines;
        // One pass over the corners: the line's length decides first, then the number of
        // corners, then the first corner that does not read or does not fit.
        std::int64_t count = 0;
        PartEnd::Status problem = PartEnd::kDone;
        Words words(p, end);
        for (std::string_view w; words.next(w); ++count) {
            if (problem != PartEnd::kDone || count >= h.corners) continue;
            std::int64_t v, uv;
            if (!parseCorner(w, v, uv)) {
                problem = PartEnd::kFailed;
            } else if (!out.room(4)) {
                problem = PartEnd::kTooLarge;
            } else {
                out.i32(std::int32_t(v));
                if (!out.room(4))
                    problem = PartEnd::kTooLarge;
                else
                    out.i32(std::int32_t(uv));
            }
        }
        const std::size_t length = std::size_t(words.at() - p);
        if (length > kMaxLineLength || count != h.corners) {
            fail(PartEnd::kFailed, kCornersExpected, length);
            break;
        }
        if (problem != PartEnd::kDone) {
            fail(problem, kCornersExpected, 0);
            break;
        }
        r.bytes += h.recordBytes();
        p = afterLine(words.at(), end);
    }
    r.next = p;
    return r;
}

// The parts of a list and each one's share of the payload.
struct ListPlan {
    ListKind kind = ListKind::Vertices;
    std::size_t first = 0;     // the body line index of its first line
    std::int64_t count = 0;    // the records it counts
    std::size_t records = 0;   // the records its parts read (fewer where the body has no lines for more)
    std::size_t perPart = 0;
    std::vector<const char*> starts;  // each part's first line
    std::vector<std::uint64_t> bytes;  // each part's payload bytes
    std::uint64_t total = 0;

    std::size_t parts() const { return starts.size(); }
    std::size_t partRecords(std::size_t part) const { return std::min(perPart, records - part * perPart); }
};

std::size_t linesPerRecord(ListKind kind) { return kind == ListKind::Faces ? 2 : 1; }

// Plans the list of `count` records whose first line is line `first` of the body. A short
// list is one part from the next line. A long one is cut to the records the body has lines
// for (a count past them costs no memory), and each part finds its first line in the body's
// line map; face lists are sized from their header lines, on all cores.
ListPlan planList(Lines& in, ListKind kind, std::size_t first, std::int64_t count) {
    ListPlan plan;
    plan.kind = kind;
    plan.first = first;
    plan.count = count;
    plan.records = std::size_t(count);
    plan.perPart = plan.records;
    const std::size_t perRecord = linesPerRecord(kind);
    const std::string_view body = in.body();
    const char* const end = body.data() + body.size();
    const LineMap* map = nullptr;
    if (plan.records * perRecord >= kPartsFrom || first != in.lineIndex()) {
        map = &in.lineMap();
        const std::size_t available = map->lines() - std::min(first, map->lines());
        plan.records = std::min(plan.records, (available + perRecord - 1) / perRecord);
        plan.perPart = kPartLines / perRecord;
    }
    const std::size_t parts = plan.records == 0 ? 0 : (plan.records + plan.perPart - 1) / plan.perPart;
    plan.starts.resize(parts);
    plan.bytes.resize(parts);
    auto startOf = [&](std::size_t part) {
        return body.data() + (map ? map->startOf(first + part * plan.perPart * perRecord) : in.pos());
    };
    if (kind == ListKind::Faces) {
        forEachPart(parts, [&](std::size_t part) {
            plan.starts[part] = startOf(part);
            plan.bytes[part] = faceBytes(plan.starts[part], end, plan.partRecords(part));
        });
    } else {
        const std::uint64_t recordBytes = kind == ListKind::Vertices ? 12 : 8;
        for (std::size_t part = 0; part < parts; ++part) {
            plan.starts[part] = startOf(part);
            plan.bytes[part] = recordBytes * plan.partRecords(part);
        }
    }
    for (std::uint64_t b : plan.bytes) plan.total += b;
    return plan;
}

// Reads the records of a planned list, which starts at the next line and has its count field
// at `countAt`, into `out`: as reading them one by one would, with the same payload, the
// same first bad line and the same end of the text, but in parts on all cores when it is long.
void readList(Lines& in, Payload& out, const ListPlan& plan, std::size_t countAt) {
    const std::string_view body = in.body();
    const char* const end = body.data() + body.size();
    const std::size_t parts = plan.parts();
    std::vector<std::uint64_t> at(parts + 1);
    at[0] = out.size();
    for (std::size_t part = 0; part < parts; ++part) at[part + 1] = at[part] + plan.bytes[part];
    // No write goes past the chunk's limit, so neither does the room made for them.
    const std::size_t size = std::size_t(std::min<std::uint64_t>(at[parts], UINT32_MAX));
    out.bytes.reserve(size + 64);  // room for the fields after the list
    out.bytes.resize(size);

    std::vector<PartEnd> ends(parts);
    forEachPart(parts, [&](std::size_t part) {
        const char* start = plan.starts[part];
        std::uint8_t* const data = out.bytes.data();
        PartWriter writer{data + std::min<std::uint64_t>(at[part], size), at[part],
                          data + std::min<std::uint64_t>(at[part + 1], size)};
        const std::size_t records = plan.partRecords(part);
        if (plan.kind == ListKind::Faces)
            ends[part] = readFaces(start, end, records, writer);
        else if (plan.kind == ListKind::Vertices)
            ends[part] = readNumberLines(start, end, records, 3, "expected a vertex line 'X Y Z'", writer);
        else
            ends[part] = readNumberLines(start, end, records, 2, "expected a texture vertex line 'U V'", writer);
    });

    // The parts in file order: the first that failed or ended decides; the parts before it
    // hold all their records.
    std::size_t lines = 0, read = 0;
    std::uint64_t bytes = 0;
    const char* next = body.data() + in.pos();
    for (const PartEnd& e : ends) {
        lines += e.lines;
        read += e.records;
        bytes += e.bytes;
        next = e.next;
        if (e.status == PartEnd::kFailed || e.status == PartEnd::kTooLarge) {
            in.advance(std::size_t(next - body.data()), lines);
            if (e.status == PartEnd::kTooLarge) throw PayloadTooLarge{};
            in.failHere(e.expected);
        }
        if (e.status == PartEnd::kEnded) break;
    }
    in.advance(std::size_t(next - body.data()), lines);
    const std::size_t keep = std::size_t(at[0] + bytes);
    out.bytes.resize(keep);
    if (read < std::size_t(plan.count)) {
        const char* name = plan.kind == ListKind::Vertices          ? "vertices"
                           : plan.kind == ListKind::TextureVertices ? "texture vertices"
                                                                    : "faces";
        in.listEnded(name, plan.count, std::int64_t(read), out, countAt, 4, keep);
    }
}

// ---- chunk grammars -----------------------------------------------------------------------

// The text after "Name " on the next line, without the carriage return of a CRLF line end.
std::string_view nameLine(Lines& in) {
    const char* expected = "expected 'Name TEXT'";
    std::string_view line = in.next(expected);
    if (line.substr(0, 4) != "Name") in.failHere(expected);
    std::string_view name = line.size() > 5 ? line.substr(5) : std::string_view();
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    return name;
}

// A node name as the writer prints it: the name ("NoName" when it is empty), then ",<dup>"
// when the duplicate number is not 0, in the form printf's %d gives. Only that form is taken
// for a duplicate number (either sign, no leading zero, not 0, within the 16-bit field);
// any other ",..." ending belongs to the name.
struct NodeName {
    std::string_view text;
    std::int16_t duplicate = 0;
};

NodeName splitNodeName(std::string_view line) {
    NodeName name{line, 0};
    const std::size_t comma = line.rfind(',');
    if (comma != std::string_view::npos) {
        const std::string_view number = line.substr(comma + 1);
        const std::string_view digits = startsWith(number, "-") ? number.substr(1) : number;
        std::int64_t value;
        if (!digits.empty() && digits.front() != '0' &&
            digits.find_first_not_of("0123456789") == std::string_view::npos && parseInt(number, -32768, 32767, value)) {
            name.text = line.substr(0, comma);
            name.duplicate = std::int16_t(value);
        }
    }
    if (name.text == "NoName") name.text = {};  // the writer's spelling of an empty name
    return name;
}

// A name cut to what a name record holds (the binary form's stages refuse a longer one and
// would drop its node or channel), at a whole CP932 character, with a diagnostic.
std::string_view recordName(Lines& in, std::string_view name, const char* what) {
    const std::size_t limit = NameRecord::kMaxLength;
    if (name.size() <= limit) return name;
    std::size_t keep = 0;
    while (keep < name.size()) {
        const auto c = std::uint8_t(name[keep]);
        const std::size_t width = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        if (keep + width > limit) break;
        keep += width;
    }
    in.note(in.line(),
            std::string(what) + " of " + std::to_string(name.size()) + " bytes is longer than the " +
                std::to_string(limit) + " a name record holds; cut to " + std::to_string(keep),
            DiagnosticId::AsciiNameCut);
    return name.substr(0, keep);
}

// Name, axes and position: the start of group and polyhedron payloads.
void nodePrefix(Lines& in, Payload& out) {
    const NodeName name = splitNodeName(nameLine(in));
    const std::string_view text = recordName(in, name.text, "the name");
    out.i16(name.duplicate);
    out.i16(std::int16_t(text.size()));
    out.text(text);

    in.floats("center", 3, "expected 'center X Y Z'", out);
    in.floats("x axis", 3, "expected 'x axis X Y Z'", out);
    in.floats("y axis", 3, "expected 'y axis X Y Z'", out);
    in.floats("z axis", 3, "expected 'z axis X Y Z'", out);
    if (trim(in.next("expected 'Transform'")) != "Transform") in.failHere("expected 'Transform'");
    for (int row = 0; row < 3; ++row) in.numbers(in.next("expected a transform row of 4 numbers"), 4,
                                                 "expected a transform row of 4 numbers", out);
    Payload lastRow;  // always 0 0 0 1; the binary form does not store it
    in.numbers(in.next("expected a transform row of 4 numbers"), 4, "expected a transform row of 4 numbers", lastRow);
}

// For a long vertex list at the next line: the plan of the face list, where the lines after
// the vertices and the texture vertices hold their counts, with room made in `out` for the
// whole payload, so that it is not moved as the lists fill it.
std::optional<ListPlan> planAhead(Lines& in, Payload& out, std::int64_t vertices) {
    if (std::size_t(vertices) < kPartsFrom) return std::nullopt;
    const std::size_t uvLine = in.lineIndex() + std::size_t(vertices);
    std::int64_t uvs, faces;
    if (uvLine >= in.lineMap().lines() ||
        !parseCount(in.lineText(uvLine), "Texture Vertices", 0, INT32_MAX, uvs))
        return std::nullopt;
    const std::size_t facesLine = uvLine + 1 + std::size_t(uvs);
    if (facesLine >= in.lineMap().lines() || !parseCount(in.lineText(facesLine), "Faces", 0, INT32_MAX, faces))
        return std::nullopt;
    ListPlan plan = planList(in, ListKind::Faces, facesLine + 1, faces);
    const std::uint64_t whole = out.size() + 12 * std::uint64_t(vertices) + 4 + 8 * std::uint64_t(uvs) + 4 + plan.total;
    out.bytes.reserve(std::size_t(std::min<std::uint64_t>(whole, UINT32_MAX)) + 64);
    return plan;
}

void polyhedron(Lines& in, Payload& out) {
    nodePrefix(in, out);
    const std::int64_t vertices = in.count("World Vertices", 0, INT32_MAX, "expected 'World Vertices N'");
    std::size_t countAt = out.size();
    out.i32(std::int32_t(vertices));
    std::optional<ListPlan> facesAhead = planAhead(in, out, vertices);
    readList(in, out, planList(in, ListKind::Vertices, in.lineIndex(), vertices), countAt);
    const std::int64_t uvs = in.count("Texture Vertices", 0, INT32_MAX, "expected 'Texture Vertices N'");
    countAt = out.size();
    out.i32(std::int32_t(uvs));
    readList(in, out, planList(in, ListKind::TextureVertices, in.lineIndex(), uvs), countAt);
    const std::int64_t faces = in.count("Faces", 0, INT32_MAX, "expected 'Faces N'");
    countAt = out.size();
    out.i32(std::int32_t(faces));
    // The plan made ahead holds where the lists read as their counts said.
    if (facesAhead && facesAhead->first == in.lineIndex() && facesAhead->count == faces)
        readList(in, out, *facesAhead, countAt);
    else
        readList(in, out, planList(in, ListKind::Faces, in.lineIndex(), faces), countAt);
    // The draw flags follow the last face; older versions add lines (radiosity quality)
    // that have no place in the binary payload.
    out.i32(std::int32_t(in.count("DrawFlags", INT32_MIN, INT32_MAX, "expected 'DrawFlags N'")));
    if (startsWith(in.peek(), "Radiosity Quality:")) in.next("");
}

void group(Lines& in, Payload& out) { nodePrefix(in, out); }

void material(Lines& in, Payload& out) {
    out.i16(std::int16_t(in.count("mat#", -32768, 32767, "expected 'mat# N'")));
    const char* shaderExpected = "expected 'shader: NAME  facet: KIND'";
    const FirstWords<4> t(in.next(shaderExpected));
    if (t.count != 4 || t[0] != "shader:" || t[2] != "facet:") in.failHere(shaderExpected);
    // One byte for each of shader and facet kind (their first letters), then the facet angle
    // that "auto40" carries.
    out.u8(std::uint8_t(t[1][0]));
    out.u8(std::uint8_t(t[3][0]));
    std::size_t digits = t[3].find_first_of("0123456789");
    std::int64_t angle = 0;
    if (digits != std::string_view::npos && !parseInt(t[3].substr(digits), 0, 255, angle)) in.failHere(shaderExpected);
    out.u8(std::uint8_t(angle));

    std::string_view rgb = in.next("expected 'rgb R,G,B'");
    if (rgb.substr(0, 3) != "rgb") in.failHere("expected 'rgb R,G,B'");
    in.numbers(rgb.substr(3), 3, "expected 'rgb R,G,B'", out, kComma);

    const char* levelsExpected = "expected 'alpha A  ka A  ks S  exp E  ior I'";
    const FirstWords<12> levels(in.next(levelsExpected));
    static const char* const labels[] = {"alpha", "ka", "ks", "exp", "ior", "kd"};
    if (levels.count != 10 && levels.count != 12) in.failHere(levelsExpected);
    for (std::size_t i = 0; i < levels.count; i += 2) {
        float v;
        if (levels[i] != labels[i / 2] || !parseFloat(levels[i + 1], v)) in.failHere(levelsExpected);
        out.f32(v);
    }
}

// The fixed fields of a material payload (index to ior); sub-records follow them.
constexpr std::size_t kMaterialFields = 37;

// The texture a shader box names: the colour shader "caligari texture" and its parameters.
struct ShaderTexture {
    bool found = false;
    std::string fileName;
    float sOffset = 0, tOffset = 0, sRepeat = 1, tRepeat = 1;
};

// Fills `texture` as the lines come, so that a box whose text ends early keeps what it named.
void shaderBox(Lines& in, ShaderTexture& texture) {
    while (!in.atEnd()) {
        const char* classExpected = "expected 'Shader class: CLASS'";
        std::string_view line = in.next(classExpected);
        if (line.substr(0, 14) != "Shader class: ") in.failHere(classExpected);
        const bool colour = trim(line.substr(14)) == "color";
        const char* nameExpected = "expected 'Shader name: \"TITLE\" (NAME)'";
        line = in.next(nameExpected);
        std::size_t open = line.rfind('('), close = line.rfind(')');
        if (line.substr(0, 13) != "Shader name: " || open == std::string_view::npos || close == std::string_view::npos ||
            close < open)
            in.failHere(nameExpected);
        const bool isTexture = colour && line.substr(open + 1, close - open - 1) == "caligari texture";
        const std::int64_t parameters =
            in.count("Number of parameters:", 0, INT32_MAX, "expected 'Number of parameters: N'");
        for (std::int64_t i = 0; i < parameters; ++i) {
            const char* parameterExpected = "expected a shader parameter 'LABEL: TYPE VALUE'";
            line = in.next(parameterExpected);
            std::size_t colon = line.find(": ");
            if (colon == std::string_view::npos) in.failHere(parameterExpected);
            std::string_view label = line.substr(0, colon), rest = trim(line.substr(colon + 2));
            std::size_t blank = rest.find(' ');
            if (blank == std::string_view::npos) in.failHere(parameterExpected);
            std::string_view type = rest.substr(0, blank), value = trim(rest.substr(blank + 1));
            if (!isTexture) continue;
            if (label == "file name" && type == "string") {
                if (value.size() < 2 || value.front() != '"' || value.back() != '"') in.failHere(parameterExpected);
                texture.fileName = std::string(value.substr(1, value.size() - 2));
                texture.found = true;
            } else if (type == "float") {
                float v;
                if (!parseFloat(value, v)) in.failHere(parameterExpected);
                if (label == "S offset") texture.sOffset = v;
                if (label == "T offset") texture.tOffset = v;
                if (label == "S repeat") texture.sRepeat = v;
                if (label == "T repeat") texture.tRepeat = v;
            }
        }
        if (in.peek().substr(0, 6) == "Flags:") in.next("");
    }
}

// A channel of version 0.12; key records hold every number of their line in order.
void channel012(Lines& in, Payload& out) {
    const std::string_view set = recordName(in, nameLine(in), "the set name");
    out.i16(std::int16_t(set.size()));
    out.text(set);
    const char* typeExpected = "expected 'type NAME'";
    std::string_view line = in.next(typeExpected);
    if (line.substr(0, 5) != "type ") in.failHere(typeExpected);
    const std::string_view type = recordName(in, trim(line.substr(5)), "the type name");
    out.i16(std::int16_t(type.size()));
    out.text(type);
    if (type == "Vertex") out.i32(std::int32_t(in.count("vertex", INT32_MIN, INT32_MAX, "expected 'vertex N'")));
    const char* flagsExpected = "expected 'flags F frames N'";
    const FirstWords<4> t(in.next(flagsExpected));
    std::int64_t flags, keys;
    if (t.count != 4 || t[0] != "flags" || t[2] != "frames" || !parseInt(t[1], -32768, 32767, flags) ||
        !parseInt(t[3], 0, 32767, keys))
        in.failHere(flagsExpected);
    out.i16(std::int16_t(flags));
    const std::size_t countAt = out.size();
    out.i16(std::int16_t(keys));
    std::size_t perKey = type == "Rotate" ? 6 : type == "Move" ? 8 : type == "Vertex" ? 5 : 0;
    for (std::int64_t k = 0; k < keys; ++k) {
        if (in.atEnd()) in.listEnded("keys", keys, k, out, countAt, 2, out.size());
        const char* keyExpected = "expected a key line 'time T acc A ...'";
        const std::string_view line = in.next(keyExpected);
        const FirstWords<2> first(line);
        if (first.count < 2 || first[0] != "time") in.failHere(keyExpected);
        std::size_t numbers = 0;
        Words words(line);
        for (std::string_view w; words.next(w);) {
            float v;
            if (!parseFloat(w, v)) continue;  // a label
            out.f32(v);
            ++numbers;
        }
        if (perKey && numbers != perKey) in.failHere(keyExpected);
    }
}

// ---- chunk headers ------------------------------------------------------------------------

// "TAG V<major>.<minor> Id <id> Parent <parent> Size <size>", up to its line end.
bool parseHeaderLine(std::string_view line, ChunkHeader& h) {
    if (line.size() < 4 || line.size() > kMaxHeaderLength) return false;
    for (int k = 0; k < 4; ++k)
        if (std::uint8_t(line[std::size_t(k)]) < 0x20 || std::uint8_t(line[std::size_t(k)]) > 0x7E) return false;
    const FirstWords<7> t(line.substr(4));
    if (t.count != 7 || t[0].size() < 4 || t[0][0] != 'V' || t[1] != "Id" || t[3] != "Parent" || t[5] != "Size")
        return false;
    std::string_view version = t[0].substr(1);
    std::size_t dot = version.find('.');
    std::int64_t major, minor, id, parent, size;
    if (dot == std::string_view::npos || !parseInt(version.substr(0, dot), 0, 65535, major) ||
        !parseInt(version.substr(dot + 1), 0, 65535, minor) || !parseInt(t[2], 0, UINT32_MAX, id) ||
        !parseInt(t[4], 0, UINT32_MAX, parent) || !parseInt(t[6], 0, UINT32_MAX, size))
        return false;
    std::memcpy(h.tag, line.data(), 4);
    h.majorVersion = std::uint16_t(major);
    h.minorVersion = std::uint16_t(minor);
    h.id = std::uint32_t(id);
    h.parentId = std::uint32_t(parent);
    h.size = std::uint32_t(size);
    return true;
}

// The line at `at`, up to its line end; no longer than a header line can be, since only
// header lines are read through it.
std::string_view headerCandidateAt(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at, kMaxHeaderLength + 1);
    const std::size_t end = rest.find('\n');
    return end == std::string_view::npos ? rest : rest.substr(0, end);
}

bool headerLineAt(std::string_view text, std::size_t at) {
    ChunkHeader h;
    return at < text.size() && parseHeaderLine(headerCandidateAt(text, at), h);
}

bool tagIs(const ChunkHeader& h, const char* tag) { return std::memcmp(h.tag, tag, 4) == 0; }

// Rebuilds one chunk's binary payload from its lines. A chunk whose text ends early keeps the
// payload read so far (a diagnostic says where); lines left after the grammar are named.
void readChunk(const ChunkHeader& h, Lines& in, Payload& out, ShaderTexture& texture) {
    const ChunkKind kind = chunkKindOfTag(h.tag);
    try {
        if (kind == ChunkKind::Group) {
            group(in, out);
        } else if (kind == ChunkKind::Polyhedron) {
            polyhedron(in, out);
        } else if (kind == ChunkKind::Material) {
            material(in, out);
        } else if (kind == ChunkKind::Channel && h.majorVersion == 0 && h.minorVersion == 12) {
            channel012(in, out);
        } else if (tagIs(h, "ShBx")) {
            shaderBox(in, texture);
        } else {
            return;  // not rebuilt: no line is read
        }
    } catch (const TextEnded& e) {
        if (!e.reported) in.note(e.line, "the text ends where it " + e.expected + "; read as far as it goes", DiagnosticId::AsciiTextEnded);
        return;
    }
    if (!in.atEnd()) {
        const int first = in.line() + 1;
        const std::size_t left = in.linesLeft();
        in.note(first, std::to_string(left) + (left == 1 ? " line" : " lines") + " after its data not read", DiagnosticId::AsciiLinesLeft);
    }
}

}  // namespace

namespace {
bool equalsLower(std::string_view t, std::string_view lower) {
    if (t.size() != lower.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (char(t[i] | 0x20) != lower[i]) return false;
    return true;
}
}  // namespace


bool parseDecimalFloat(std::string_view t, float& value) {
    const bool negative = !t.empty() && t.front() == '-';
    std::string_view body = negative ? t.substr(1) : t;
    const float sign = negative ? -1.0f : 1.0f;
    // The form the writer gives nearly always ("0.049979", "-12.5", "3"): at most 16 digits
    // and a point, read as the general case below reads them.
    if (!body.empty() && body.size() <= 17 && isDigit(body.front())) {
        std::uint64_t digits = 0;
        std::size_t i = 0;
        while (i < body.size() && isDigit(body[i])) digits = digits * 10 + std::uint64_t(body[i++] - '0');
        std::size_t fraction = 0;
        if (i < body.size() && body[i] == '.') {
            const std::size_t point = ++i;
            while (i < body.size() && isDigit(body[i])) digits = digits * 10 + std::uint64_t(body[i++] - '0');
            fraction = i - point;
        }
        float magnitude;
        if (i == body.size() && (digits == 0 || nearestFloat(digits, -std::int64_t(fraction), magnitude))) {
            value = digits == 0 ? sign * 0.0f : sign * magnitude;
            return true;
        }
    }
    if (equalsLower(body, "inf") || equalsLower(body, "infinity")) {
        value = sign * std::numeric_limits<float>::infinity();
        return true;
    }
    if (body.size() >= 3 && equalsLower(body.substr(0, 3), "nan")) {
        std::string_view rest = body.substr(3);
        if (!rest.empty()) {
            if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return false;
            for (char c : rest.substr(1, rest.size() - 2))
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        }
        value = std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
        return true;
    }
    // Digits, an optional point, an optional exponent; the significant digits are gathered
    // (up to 19) with the power of ten they stand at.
    std::uint64_t digits = 0;
    int gathered = 0;
    bool dropped = false;  // a nonzero digit past the 19 gathered
    bool anyDigit = false;
    std::int64_t exponent = 0;
    std::size_t i = 0;
    auto isDigit = [&](std::size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
    auto take = [&](char c, bool fraction) {
        anyDigit = true;
        if (gathered == 0 && c == '0') {
            if (fraction) --exponent;
            return;
        }
        if (gathered < 19) {
            digits = digits * 10 + std::uint64_t(c - '0');
            ++gathered;
            if (fraction) --exponent;
        } else {
            dropped = dropped || c != '0';
            if (!fraction) ++exponent;
        }
    };
    for (; isDigit(i); ++i) take(body[i], false);
    if (i < body.size() && body[i] == '.')
        for (++i; isDigit(i); ++i) take(body[i], true);
    if (!anyDigit) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        const bool below = i < body.size() && body[i] == '-';
        if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
        if (!isDigit(i)) return false;
        std::int64_t e = 0;
        for (; isDigit(i); ++i) e = std::min<std::int64_t>(e * 10 + (body[i] - '0'), std::int64_t(1) << 40);
        exponent += below ? -e : e;
    }
    if (i != body.size()) return false;
    if (digits == 0) {
        value = sign * 0.0f;
        return true;
    }
    float magnitude;
    if (!dropped && nearestFloat(digits, exponent, magnitude)) {
        value = sign * magnitude;
        return true;
    }
    // The general case through the C library's exact conversion, in the C locale whatever
    // the program's locale (the token's grammar was checked above).
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string text(t);
    value = strtof_l(text.c_str(), nullptr, cLocale);
    return true;
}


bool CaligariFile::readAscii(std::string_view text) {
    errorLine = 0;
    errorText.clear();
    std::vector<std::string> unread;  // tags whose text form is not known
    auto noteUnread = [&](const ChunkHeader& h) {
        std::string tag(h.tag, 4);
        if (std::find(unread.begin(), unread.end(), tag) == unread.end()) unread.push_back(tag);
    };
    // The last material of each id so far, for the texture that its shader box names.
    std::unordered_map<std::uint32_t, std::size_t> materials;
    std::size_t pos = 0;
    int line = 2;  // the 32-byte file header is line 1
    try {
        while (pos < text.size()) {
            const std::string_view headerLine = headerCandidateAt(text, pos);
            ChunkHeader h;
            if (!parseHeaderLine(headerLine, h))
                throw TextError{line, "expected a chunk header 'TAG Vm.nn Id N Parent N Size N'"};
            const std::string chunkName = std::string(h.tag, 4) + " id " + std::to_string(h.id);
            const std::size_t bodyStart = pos + headerLine.size();  // the line end opens the body
            std::size_t bodyEnd;
            if (tagIs(h, "END ")) {
                chunks.push_back(CaligariChunk::fromHeader(h, {}));
                chunks.back()->header.size = 0;
                break;
            }
            // The body is Size bytes from the header's line end; where that does not end just
            // before the next header line (a hand-edited file), the next header line found in
            // the text ends it, and where none follows, the end of the file.
            const std::uint64_t claimed = std::uint64_t(bodyStart) + h.size;
            bool truncated = false;
            if (claimed <= text.size() && claimed > bodyStart && text[std::size_t(claimed) - 1] == '\n' &&
                (claimed == text.size() || headerLineAt(text, std::size_t(claimed)))) {
                bodyEnd = std::size_t(claimed);
            } else {
                bodyEnd = text.size();
                for (std::size_t at = text.find('\n', bodyStart); at != std::string_view::npos && at + 1 < text.size();
                     at = text.find('\n', at + 1)) {
                    if (headerLineAt(text, at + 1)) {
                        bodyEnd = at + 1;
                        break;
                    }
                }
                truncated = bodyEnd == text.size() && claimed > text.size();
                report_diagnostic(DiagnosticId::AsciiSizeDisagrees, chunkName + " at line " + std::to_string(line) + ": Size " + std::to_string(h.size) +
                                      " disagrees with the text (" + std::to_string(bodyEnd - bodyStart) +
                                      " bytes); read up to " +
                                      (bodyEnd == text.size() ? "the end of the file" : "the next chunk header") + "\n");
            }
            std::string_view body = text.substr(bodyStart, bodyEnd - bodyStart);
            if (truncated) {
                // The file ends inside this chunk: a last line without its line end is cut
                // short and is not read.
                body = body.substr(0, body.rfind('\n') == std::string_view::npos ? 0 : body.rfind('\n') + 1);
                if (!truncation.found) {
                    truncation.found = true;
                    truncation.text = true;
                    std::memcpy(truncation.tag, h.tag, 4);
                    truncation.id = h.id;
                    truncation.claimed = h.size;
                    truncation.present = text.size() - bodyStart;
                    report_diagnostic(DiagnosticId::Truncated, "the file is truncated: " + truncation.describe() + "\n");
                }
            }
            if (!body.empty() && body.front() == '\n') body.remove_prefix(1);
            Lines in(body, line + 1, chunkName);

            Payload out;
            ShaderTexture texture;
            try {
                readChunk(h, in, out, texture);
            } catch (const PayloadTooLarge&) {
                throw TextError{in.line(), "at most " + std::to_string(UINT32_MAX) + " bytes of data in " + chunkName};
            }
            const ChunkKind kind = chunkKindOfTag(h.tag);
            if (kind == ChunkKind::Material) materials[h.id] = chunks.size();
            if (texture.found) {
                // Shader boxes are not converted, but the ASCII material names its texture only
                // here: rebuild the binary material's texture sub-record from it.
                bool placed = false;
                if (auto m = materials.find(h.parentId); m != materials.end()) {
                    CaligariChunk& target = *chunks[m->second];
                    Payload record;
                    // The sub-record follows the material's 37 bytes of fixed fields; those a
                    // material cut short lacks read as zeros.
                    for (std::size_t at = target.size(); at < kMaterialFields; ++at) record.u8(0);
                    record.u8('t');
                    record.u8(':');
                    record.u8(2);
                    record.i16(std::int16_t(std::min<std::size_t>(texture.fileName.size(), 32767)));
                    record.text(std::string_view(texture.fileName).substr(0, 32767));
                    record.f32(texture.sOffset);
                    record.f32(texture.tOffset);
                    record.f32(texture.sRepeat);
                    record.f32(texture.tRepeat);
                    target.appendPayload(std::vector<std::uint8_t>(record.bytes.begin(), record.bytes.end()));
                    placed = true;
                }
                if (!placed)
                    in.note(line, "the texture \"" + texture.fileName + "\" it names is not used: its parent (id " +
                                      std::to_string(h.parentId) + ") is no material before it",
                            DiagnosticId::AsciiTextureUnused);
            }
            // Chunks not read by the conversion (thumbnails, layers, units, physics and the
            // like) need no data; those whose text form is not known are named.
            if (kind == ChunkKind::Camera || kind == ChunkKind::Light || kind == ChunkKind::Scene ||
                (kind == ChunkKind::Channel && !(h.majorVersion == 0 && h.minorVersion == 12)))
                noteUnread(h);
            h.size = std::uint32_t(out.bytes.size());
            chunks.push_back(CaligariChunk::fromHeader(h, std::move(out.bytes)));
            // The line end that opens the body, and those in it (counted once where a long list
            // counted them already).
            line += int((bodyEnd > bodyStart && text[bodyStart] == '\n' ? 1 : 0) + in.lineEnds());
            pos = bodyEnd;
        }
    } catch (const TextError& e) {
        chunks.clear();
        error = ReadError::BadText;
        errorLine = e.line;
        errorText = e.expected;
        report_diagnostic(DiagnosticId::AsciiBadText, "line " + std::to_string(e.line) + ": " + e.expected + "\n");
        return false;
    }
    for (const std::string& tag : unread)
        report_diagnostic(DiagnosticId::AsciiUnknownChunks, "chunks \"" + tag + "\" in ASCII form are kept without their data (their text form is not known)\n");
    return true;
}

}  // namespace vorrel
