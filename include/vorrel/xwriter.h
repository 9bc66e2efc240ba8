// The X writer: the scene as a DirectX X document in text form ("xof 0303txt 0032").
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "vorrel/scene.h"

namespace vorrel {

// Text output of X elements. Floats are written in fixed notation with six decimals
// (the core's own exact formatting, independent of the locale), integers in decimal, lines end with "\n".
// Text is formatted straight into a char buffer; with a sink the buffer is handed over in
// large blocks, never line by line. A sink that returns false stops the output: nothing more
// reaches it.
class XOut {
public:
    using Sink = std::function<bool(std::string_view)>;
    XOut() = default;
    // `spillSize`: the buffer is handed to the sink whenever a line end finds it this full.
    explicit XOut(Sink sink, std::size_t spillSize = kSpillSize) : sink_(std::move(sink)), spillSize_(spillSize) {}
    XOut(const XOut&) = delete;
    XOut& operator=(const XOut&) = delete;

    XOut& operator<<(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    XOut& operator<<(const char* text) { return *this << std::string_view(text); }
    XOut& operator<<(char c) {
        *room(1) = c;
        ++used_;
        return *this;
    }
    XOut& operator<<(std::int32_t value);
    XOut& operator<<(float value);
    XOut& endl() {
        *room(1) = '\n';
        ++used_;
        if (sink_ && used_ >= spillSize_) spill();
        return *this;
    }

    // Appends text that ends at a line end (a block of whole lines formatted elsewhere). A
    // block of 64 KiB or more (or the spill size) goes to the sink as it is, after the text
    // before it.
    void appendLines(std::string_view text) {
        if (sink_ && text.size() >= std::min<std::size_t>(spillSize_, 1 << 16)) {
            spill();
            if (!failed_ && !sink_(text)) failed_ = true;
            return;
        }
        *this << text;
        if (sink_ && used_ >= spillSize_) spill();
    }
    // Whether long lists (vertices, faces, texture coordinates, face materials) are formatted
    // in blocks on all cores; the bytes are the same either way (tests compare the two).
    static inline bool parallelLists = true;

    // How much of the document's lists (vertices, faces, texture coordinates, face materials,
    // animation keys) is formatted so far, each item weighed by its typical length: how far
    // the document is, for progress (see countXItems).
    std::uint64_t items = 0;

    // Texture coordinates with the X grammar's separators ("u;v;," and the last "u;v;;")
    // instead of the default ";;," and ";;;", for readers such as Assimp and Irrlicht. The
    // document of an animated scene then also declares AnimTicksPerSecond, which those
    // readers take as 0 when it is missing.
    bool standardSeparators = false;

    // Hands what is left to the sink; false when the sink refused any block.
    bool finish();
    bool failed() const { return failed_; }
    // The text not yet handed to a sink.
    std::string_view text() const { return {buffer_.data(), used_}; }
    std::string take() {
        buffer_.resize(used_);
        used_ = 0;
        return std::move(buffer_);
    }
    // Formats into `storage`'s memory (its content is dropped): a buffer reused from one
    // output to the next is not grown again.
    void adopt(std::string&& storage) {
        buffer_ = std::move(storage);
        buffer_.resize(buffer_.capacity());
        used_ = 0;
    }

private:
    // Room for `n` more characters at the end of the text.
    char* room(std::size_t n) {
        if (used_ + n > buffer_.size()) grow(n);
        return buffer_.data() + used_;
    }
    void grow(std::size_t n);
    void spill();

    static constexpr std::size_t kSpillSize = 1 << 20;
    std::string buffer_;  // the text is buffer_[0, used_); the rest is room
    std::size_t used_ = 0;
    Sink sink_;
    std::size_t spillSize_ = kSpillSize;
    bool failed_ = false;
    bool nonFiniteReported_ = false;
};

struct XWriteOptions {
    // Declare the standard templates the document uses after its Header object ("DirectX
    // Text with template").
    bool templates = false;
    // Write the AnimationSet of an animated scene.
    bool animation = true;
    // Texture coordinates with v written as 1 - v: trueSpace counts v up from the image's
    // bottom edge, readers built on Assimp count it down from the top.
    bool flipV = false;
};

// The rate the key times of an animated scene imply, in ticks a second: ten ticks a frame at
// 30 frames a second (300), or a hundred a frame (3000) where every keyed node has a
// time-base channel. `mixed` is set when only some of them have one.
std::int32_t ticksPerSecond(const Scene& scene, bool* mixed = nullptr);

// Writes the whole document of `scene` to `out`.
void writeX(const Scene& scene, const XWriteOptions& options, XOut& out);
// The document as text.
std::string xText(const Scene& scene, const XWriteOptions& options, bool standardSeparators = false);
// An estimate of the document's size in bytes, from the counts of its lists.
std::uint64_t estimateXSize(const Scene& scene, const XWriteOptions& options);
// The list items the document holds (what XOut::items counts when it is written whole).
std::uint64_t countXItems(const Scene& scene, const XWriteOptions& options);

}  // namespace vorrel
