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
#include <cfloat>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <limits>
#include <string>
#include <string_view>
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
// before it is split into tokens, so its size never multiplies in memory. Lines that are not
// parsed (the hex dumps of thumbnails and object streams) are not bounded.
constexpr std::size_t kMaxLineLength = std::size_t(1) << 20;
// The longest chunk header line: "TAG V65535.65535 Id 4294967295 Parent 4294967295 Size 4294967295"
// with room for extra blanks.
constexpr std::size_t kMaxHeaderLength = 256;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits at blanks (and at the extra separators given), dropping empty pieces.
std::vector<std::string_view> tokens(std::string_view s, const char* separators = "") {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto separator = [&](char c) { return isBlank(c) || (c && std::strchr(separators, c)); };
    while (i < s.size()) {
        while (i < s.size() && separator(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !separator(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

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

bool parseInt(std::string_view t, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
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
    std::vector<std::uint8_t> bytes;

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

// The lines of one chunk body, with their numbers in the file.
class Lines {
public:
    // `chunk` names the chunk in diagnostics ("PolH id 3").
    Lines(std::string_view body, int firstLine, std::string chunk)
        : body_(body), line_(firstLine - 1), chunk_(std::move(chunk)) {}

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
            failHere("a line of at most " + std::to_string(kMaxLineLength) + " bytes (this one has " +
                     std::to_string(line.size()) + ")");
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
    void numbers(std::string_view text, int count, const char* expected, Payload& out, const char* separators = "") {
        std::vector<std::string_view> t = tokens(text, separators);
        if (int(t.size()) != count) failHere(expected);
        for (std::string_view token : t) {
            float v;
            if (!parseFloat(token, v)) failHere(expected);
            out.f32(v);
        }
    }
    // A line "<label> N" with a whole number in [lo, hi].
    std::int64_t count(const char* label, std::int64_t lo, std::int64_t hi, const char* expected) {
        std::string_view line = next(expected);
        std::size_t n = std::strlen(label);
        std::int64_t v;
        if (line.substr(0, n) != label || !parseInt(trim(line.substr(n)), lo, hi, v)) failHere(expected);
        return v;
    }

private:
    std::string_view lineAt(std::size_t at) const {
        std::size_t end = body_.find('\n', at);
        if (end == std::string_view::npos) end = body_.size();
        return body_.substr(at, end - at);
    }

    std::string_view body_;
    std::size_t pos_ = 0;
    int line_;
    std::string chunk_;
};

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

void polyhedron(Lines& in, Payload& out) {
    nodePrefix(in, out);
    const std::int64_t vertices = in.count("World Vertices", 0, INT32_MAX, "expected 'World Vertices N'");
    std::size_t countAt = out.size();
    out.i32(std::int32_t(vertices));
    for (std::int64_t i = 0; i < vertices; ++i) {
        if (in.atEnd()) in.listEnded("vertices", vertices, i, out, countAt, 4, out.size());
        in.numbers(in.next("expected a vertex line 'X Y Z'"), 3, "expected a vertex line 'X Y Z'", out);
    }
    const std::int64_t uvs = in.count("Texture Vertices", 0, INT32_MAX, "expected 'Texture Vertices N'");
    countAt = out.size();
    out.i32(std::int32_t(uvs));
    for (std::int64_t i = 0; i < uvs; ++i) {
        if (in.atEnd()) in.listEnded("texture vertices", uvs, i, out, countAt, 4, out.size());
        in.numbers(in.next("expected a texture vertex line 'U V'"), 2, "expected a texture vertex line 'U V'", out);
    }
    const std::int64_t faces = in.count("Faces", 0, INT32_MAX, "expected 'Faces N'");
    countAt = out.size();
    out.i32(std::int32_t(faces));
    for (std::int64_t f = 0; f < faces; ++f) {
        const std::size_t recordAt = out.size();
        if (in.atEnd()) in.listEnded("faces", faces, f, out, countAt, 4, recordAt);
        const char* expected = "expected 'Face verts N flags F mat M'";
        std::vector<std::string_view> t = tokens(in.next(expected));
        std::int64_t corners = 0, flags = 0, material = 0;
        const bool shape = (t.size() == 5 || t.size() == 7) && t[0] == "Face" && t[1] == "verts" && t[3] == "flags";
        if (!shape || !parseInt(t[2], 0, 32767, corners) || !parseInt(t[4], 0, 255, flags)) in.failHere(expected);
        const bool hole = (flags & 8) != 0;
        if (t.size() == 7) {
            if (t[5] != "mat" || !parseInt(t[6], -32768, 32767, material)) in.failHere(expected);
        } else if (!hole) {
            in.failHere(expected);  // only a hole record has no material
        }
        out.u8(std::uint8_t(flags));
        out.i16(std::int16_t(corners));
        if (!hole) out.i16(std::int16_t(material));
        // A face whose corner line is missing is not a record: the faces before it stand.
        if (in.atEnd()) in.listEnded("faces", faces, f, out, countAt, 4, recordAt);
        const char* cornerExpected = "expected the face's corners '<V,UV> ...'";
        std::vector<std::string_view> pairs = tokens(in.next(cornerExpected));
        if (std::int64_t(pairs.size()) != corners) in.failHere(cornerExpected);
        for (std::string_view pair : pairs) {
            std::size_t comma = pair.find(',');
            std::int64_t v, uv;
            if (pair.size() < 5 || pair.front() != '<' || pair.back() != '>' || comma == std::string_view::npos ||
                !parseInt(pair.substr(1, comma - 1), INT32_MIN, INT32_MAX, v) ||
                !parseInt(pair.substr(comma + 1, pair.size() - comma - 2), INT32_MIN, INT32_MAX, uv))
                in.failHere(cornerExpected);
            out.i32(std::int32_t(v));
            out.i32(std::int32_t(uv));
        }
    }
    // The draw flags follow the last face; older versions add lines (radiosity quality)
    // that have no place in the binary payload.
    out.i32(std::int32_t(in.count("DrawFlags", INT32_MIN, INT32_MAX, "expected 'DrawFlags N'")));
    if (startsWith(in.peek(), "Radiosity Quality:")) in.next("");
}

void group(Lines& in, Payload& out) { nodePrefix(in, out); }

void material(Lines& in, Payload& out) {
    out.i16(std::int16_t(in.count("mat#", -32768, 32767, "expected 'mat# N'")));
    const char* shaderExpected = "expected 'shader: NAME  facet: KIND'";
    std::vector<std::string_view> t = tokens(in.next(shaderExpected));
    if (t.size() != 4 || t[0] != "shader:" || t[2] != "facet:") in.failHere(shaderExpected);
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
    in.numbers(rgb.substr(3), 3, "expected 'rgb R,G,B'", out, ",");

    const char* levelsExpected = "expected 'alpha A  ka A  ks S  exp E  ior I'";
    t = tokens(in.next(levelsExpected));
    static const char* const labels[] = {"alpha", "ka", "ks", "exp", "ior", "kd"};
    if (t.size() != 10 && t.size() != 12) in.failHere(levelsExpected);
    for (std::size_t i = 0; i < t.size(); i += 2) {
        float v;
        if (t[i] != labels[i / 2] || !parseFloat(t[i + 1], v)) in.failHere(levelsExpected);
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
    std::vector<std::string_view> t = tokens(in.next(flagsExpected));
    std::int64_t flags, keys;
    if (t.size() != 4 || t[0] != "flags" || t[2] != "frames" || !parseInt(t[1], -32768, 32767, flags) ||
        !parseInt(t[3], 0, 32767, keys))
        in.failHere(flagsExpected);
    out.i16(std::int16_t(flags));
    const std::size_t countAt = out.size();
    out.i16(std::int16_t(keys));
    std::size_t perKey = type == "Rotate" ? 6 : type == "Move" ? 8 : type == "Vertex" ? 5 : 0;
    for (std::int64_t k = 0; k < keys; ++k) {
        if (in.atEnd()) in.listEnded("keys", keys, k, out, countAt, 2, out.size());
        const char* keyExpected = "expected a key line 'time T acc A ...'";
        std::vector<std::string_view> words = tokens(in.next(keyExpected));
        if (words.size() < 2 || words[0] != "time") in.failHere(keyExpected);
        std::size_t numbers = 0;
        for (std::string_view w : words) {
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
    std::vector<std::string_view> t = tokens(line.substr(4));
    if (t.size() != 7 || t[0].size() < 4 || t[0][0] != 'V' || t[1] != "Id" || t[3] != "Parent" || t[5] != "Size")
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

int countLines(std::string_view text) { return int(std::count(text.begin(), text.end(), '\n')); }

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
    // Both factors exact in a float: one correctly rounded operation gives the nearest float.
    static const float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    if (!dropped && digits <= (std::uint64_t(1) << 24) && exponent >= -10 && exponent <= 10) {
        const float whole = float(digits);
        value = sign * (exponent < 0 ? whole / kPowers[-exponent] : whole * kPowers[exponent]);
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
                    target.appendPayload(record.bytes);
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
            line += countLines(text.substr(bodyStart, bodyEnd - bodyStart));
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
