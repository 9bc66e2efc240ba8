// The binary buffer's text forms and the binary container (.glb).
#include <string>
#include <string_view>
#include <vector>

#include "gltf.h"

namespace vorrel::gltf {

// Turns the document's bytes into the forms in which they leave the library: base64 for data URIs,
// percent-encoded names for files beside the document, and the .glb container. The container is
// first laid out as a list of views, so a large buffer can be written without being copied; glb()
// joins the same list into one string. The buffer may be one string or a row of pieces, and
// bufferSize and bufferPieces hide the difference from the rest.
std::string base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts through uint8_t keep bytes past 0x7F from being sign-extended into the
        // neighbouring bits.
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                                std::uint8_t(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over; '=' fills the group up to four characters. "M" alone gives
    // "TQ==".
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A file name (UTF-8) as a relative URI: every byte but those of RFC 3986's unreserved
// characters percent-encoded (ASCII letters and digits tested as such, whatever the locale
// says of bytes past 0x7F).
std::string uriOf(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that c >> 4 stays within 0 to 15 as an index. A space becomes "%20".
    for (unsigned char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace vorrel::gltf

namespace vorrel {

std::size_t GltfDocument::bufferSize() const {
    std::size_t size = buffer.size();
    for (const Piece& p : pieces) size += p.size;
    return size;
}

// The views borrow from this document, which must outlive them unchanged.
std::vector<std::string_view> GltfDocument::bufferPieces() const {
    std::vector<std::string_view> out;
    if (!buffer.empty()) out.emplace_back(buffer);
    for (const Piece& p : pieces) out.emplace_back(p.data, p.size);
    return out;
}

// Only the headers and the padding are built, in `head`; the JSON and the buffer are viewed where
// they lie. The caller must keep both `head` and the document alive and unchanged while it uses
// the result.
std::vector<std::string_view> GltfDocument::glbPieces(std::string& head) const {
    // Chunks are multiples of four bytes: 13 bytes of JSON get 3 of padding and count as 16. The
    // binary chunk gets none here, because SceneWriter::write aligns the buffer at its end.
    const std::size_t padding = (4 - json.size() % 4) % 4;
    const std::size_t jsonChunk = json.size() + padding;
    const std::size_t binary = bufferSize();
    // 12 bytes of file header and 8 of chunk header, then the JSON; a binary chunk adds 8 more and
    // its data. With 13 bytes of JSON and an 8-byte buffer the total is 52.
    const std::size_t total = 12 + 8 + jsonChunk + (binary == 0 ? 0 : 8 + binary);
    head.clear();
    // Little-endian by shifts, whatever the host's byte order. The fields are 32 bits wide, so the
    // total has to fit in that.
    auto u32 = [&head](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) head.push_back(char((v >> (8 * i)) & 0xFF));
    };
    u32(0x46546C67);  // "glTF"
    u32(2);
    u32(std::uint32_t(total));
    u32(std::uint32_t(jsonChunk));
    u32(0x4E4F534A);  // "JSON"
    // The padding sits in `head` right after the first 20 bytes, though in the file it follows the
    // JSON; hence the offsets 20 and 20 + padding below.
    head.append(padding, ' ');
    if (binary > 0) {
        u32(std::uint32_t(binary));
        u32(0x004E4942);  // "BIN"
    }
    // `head` is complete: the views below point into it.
    std::vector<std::string_view> out{std::string_view(head).substr(0, 20), json,
                                      std::string_view(head).substr(20, padding)};
    if (binary > 0) {
        out.push_back(std::string_view(head).substr(20 + padding, 8));
        for (std::string_view piece : bufferPieces()) out.push_back(piece);
    }
    return out;
}

std::string GltfDocument::glb() const {
    std::string head;
    const std::vector<std::string_view> parts = glbPieces(head);
    std::size_t total = 0;
    for (std::string_view p : parts) total += p.size();
    std::string out;
    out.reserve(total);
    for (std::string_view p : parts) out += p;
    return out;
}

}  // namespace vorrel
