// Reading the ASCII form of trueSpace files (module "caligari").
//
// Every chunk of the text becomes a chunk with the binary form's header and payload layout,
// built field by field from its lines, so everything after the reader converts an ASCII file
// through the same code as its binary twin. Only the chunks the conversion reads get a
// payload (groups, polyhedra, materials, version 0.12 channels); the others keep their header
// with an empty payload.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vorrel/caligari.h"
#include "vorrel/diagnostic.h"

namespace vorrel {

namespace {

// A line that does not follow the grammar: its number in the file and what was expected.
struct TextError {
    int line;
    std::string expected;
};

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

// Locale-independent number reading: the whole token must be the number.
bool parseFloat(std::string_view t, float& value) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool parseInt(std::string_view t, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && value >= lo && value <= hi;
}

// Little-endian payload builder.
class Payload {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void i16(std::int16_t v) { put(std::uint16_t(v), 2); }
    void i32(std::int32_t v) { put(std::uint32_t(v), 4); }
    void f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(bits, 4);
    }
    void text(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    // Overwrites a 32-bit field written earlier (a count known only after its list).
    void patch32(std::size_t at, std::int32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + std::size_t(k)] = std::uint8_t(std::uint32_t(v) >> (8 * k));
    }
    std::vector<std::uint8_t> bytes;

private:
    void put(std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k) bytes.push_back(std::uint8_t(v >> (8 * k)));
    }
};

// The lines of one chunk body, with their numbers in the file.
class Lines {
public:
    Lines(std::string_view body, int firstLine) : body_(body), line_(firstLine - 1) {}

    bool atEnd() const { return pos_ >= body_.size(); }
    int line() const { return line_; }
    // An upper bound on the lines left, for sizing a list before reading it.
    std::size_t bound() const { return (body_.size() - pos_) / 2 + 1; }

    // The next line, without its line end; an error naming `expected` when none is left.
    std::string_view next(const char* expected) {
        if (atEnd()) fail(line_ + 1, expected);
        std::size_t end = body_.find('\n', pos_);
        if (end == std::string_view::npos) end = body_.size();
        std::string_view line = body_.substr(pos_, end - pos_);
        pos_ = end + 1;
        ++line_;
        return line;
    }
    std::string_view peek() const {
        if (atEnd()) return {};
        std::size_t end = body_.find('\n', pos_);
        if (end == std::string_view::npos) end = body_.size();
        return body_.substr(pos_, end - pos_);
    }

    [[noreturn]] void fail(int line, const std::string& expected) const { throw TextError{line, expected}; }
    [[noreturn]] void failHere(const std::string& expected) const { fail(line_, expected); }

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
    std::string_view body_;
    std::size_t pos_ = 0;
    int line_;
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

// Name, axes and position: the start of group and polyhedron payloads.
void nodePrefix(Lines& in, Payload& out) {
    std::string_view name = nameLine(in);
    std::int64_t duplicate = 0;
    std::size_t comma = name.rfind(',');
    if (comma != std::string_view::npos && comma + 1 < name.size() &&
        parseInt(name.substr(comma + 1), 0, 32767, duplicate) &&
        name.find_first_not_of("0123456789", comma + 1) == std::string_view::npos)
        name = name.substr(0, comma);
    else
        duplicate = 0;
    if (name == "NoName") name = {};  // the writer's spelling of an empty name
    if (name.size() > 32767) in.failHere("expected a name of at most 32767 bytes");
    out.i16(std::int16_t(duplicate));
    out.i16(std::int16_t(name.size()));
    out.text(name);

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
    out.i32(std::int32_t(vertices));
    for (std::int64_t i = 0; i < vertices; ++i)
        in.numbers(in.next("expected a vertex line 'X Y Z'"), 3, "expected a vertex line 'X Y Z'", out);
    const std::int64_t uvs = in.count("Texture Vertices", 0, INT32_MAX, "expected 'Texture Vertices N'");
    out.i32(std::int32_t(uvs));
    for (std::int64_t i = 0; i < uvs; ++i)
        in.numbers(in.next("expected a texture vertex line 'U V'"), 2, "expected a texture vertex line 'U V'", out);
    const std::int64_t faces = in.count("Faces", 0, INT32_MAX, "expected 'Faces N'");
    out.i32(std::int32_t(faces));
    for (std::int64_t f = 0; f < faces; ++f) {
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

// The texture a shader box names: the colour shader "caligari texture" and its parameters.
struct ShaderTexture {
    bool found = false;
    std::string fileName;
    float sOffset = 0, tOffset = 0, sRepeat = 1, tRepeat = 1;
};

ShaderTexture shaderBox(Lines& in) {
    ShaderTexture texture;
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
    return texture;
}

// A channel of version 0.12; key records hold every number of their line in order.
void channel012(Lines& in, Payload& out) {
    std::string_view set = nameLine(in);
    if (set.size() > 32767) in.failHere("expected 'Name TEXT'");
    out.i16(std::int16_t(set.size()));
    out.text(set);
    const char* typeExpected = "expected 'type NAME'";
    std::string_view line = in.next(typeExpected);
    if (line.substr(0, 5) != "type ") in.failHere(typeExpected);
    std::string_view type = trim(line.substr(5));
    if (type.size() > 32767) in.failHere(typeExpected);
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
    out.i16(std::int16_t(keys));
    std::size_t perKey = type == "Rotate" ? 6 : type == "Move" ? 8 : type == "Vertex" ? 5 : 0;
    for (std::int64_t k = 0; k < keys; ++k) {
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
    if (line.size() < 4) return false;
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

std::string_view lineAt(std::string_view text, std::size_t at) {
    std::size_t end = text.find('\n', at);
    return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

bool headerLineAt(std::string_view text, std::size_t at) {
    ChunkHeader h;
    return at < text.size() && parseHeaderLine(lineAt(text, at), h);
}

int countLines(std::string_view text) { return int(std::count(text.begin(), text.end(), '\n')); }

bool tagIs(const ChunkHeader& h, const char* tag) { return std::memcmp(h.tag, tag, 4) == 0; }

}  // namespace

bool CaligariFile::readAscii(std::string_view text) {
    errorLine = 0;
    errorText.clear();
    std::vector<std::string> unread;  // tags whose text form is not known
    auto noteUnread = [&](const ChunkHeader& h) {
        std::string tag(h.tag, 4);
        if (std::find(unread.begin(), unread.end(), tag) == unread.end()) unread.push_back(tag);
    };
    // Materials by id, for the texture that their shader box names.
    std::vector<std::pair<std::uint32_t, std::size_t>> materials;
    std::size_t pos = 0;
    int line = 2;  // the 32-byte file header is line 1
    try {
        while (pos < text.size()) {
            std::string_view headerLine = lineAt(text, pos);
            ChunkHeader h;
            if (!parseHeaderLine(headerLine, h))
                throw TextError{line, "expected a chunk header 'TAG Vm.nn Id N Parent N Size N'"};
            const std::size_t bodyStart = pos + headerLine.size();  // the line end opens the body
            std::size_t bodyEnd;
            if (tagIs(h, "END ")) {
                chunks.push_back(CaligariChunk::fromHeader(h, {}));
                chunks.back()->header.size = 0;
                break;
            }
            // The body is Size bytes from the header's line end; where that does not end just
            // before the next header line (a hand-edited file), the next header line found in
            // the text ends it.
            const std::uint64_t claimed = std::uint64_t(bodyStart) + h.size;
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
                report_diagnostic(DiagnosticId::AsciiSizeDisagrees, std::string(h.tag, 4) + " id " + std::to_string(h.id) + " at line " +
                                      std::to_string(line) + ": Size " + std::to_string(h.size) +
                                      " disagrees with the text (" + std::to_string(bodyEnd - bodyStart) +
                                      " bytes); read up to the next chunk header\n");
            }
            std::string_view body = text.substr(bodyStart, bodyEnd - bodyStart);
            if (!body.empty() && body.front() == '\n') body.remove_prefix(1);
            Lines in(body, line + 1);

            Payload out;
            ChunkKind kind = chunkKindOfTag(h.tag);
            if (kind == ChunkKind::Group) {
                group(in, out);
            } else if (kind == ChunkKind::Polyhedron) {
                polyhedron(in, out);
            } else if (kind == ChunkKind::Material) {
                material(in, out);
                materials.emplace_back(h.id, chunks.size());
            } else if (kind == ChunkKind::Channel && h.majorVersion == 0 && h.minorVersion == 12) {
                channel012(in, out);
            } else if (tagIs(h, "ShBx")) {
                // Shader boxes are not converted, but the ASCII material names its texture only
                // here: rebuild the binary material's texture sub-record from it.
                ShaderTexture texture = shaderBox(in);
                for (auto m = materials.rbegin(); texture.found && m != materials.rend(); ++m) {
                    if (m->first != h.parentId) continue;
                    Payload record;
                    record.u8('t');
                    record.u8(':');
                    record.u8(2);
                    record.i16(std::int16_t(std::min<std::size_t>(texture.fileName.size(), 32767)));
                    record.text(std::string_view(texture.fileName).substr(0, 32767));
                    record.f32(texture.sOffset);
                    record.f32(texture.tOffset);
                    record.f32(texture.sRepeat);
                    record.f32(texture.tRepeat);
                    chunks[m->second]->appendPayload(record.bytes);
                    break;
                }
            } else {
                // Not read by the conversion (thumbnails, layers, units, physics and the like),
                // or a chunk whose text form is not known.
                if (kind == ChunkKind::Camera || kind == ChunkKind::Light || kind == ChunkKind::Scene ||
                    kind == ChunkKind::Channel)
                    noteUnread(h);
            }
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
