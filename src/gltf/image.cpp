// Images as glTF carries them: PNG and JPEG as they are, other formats converted to PNG.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>

#include "gltf.h"

namespace vorrel::gltf {

namespace {
bool isPng(const std::string& b) { return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }
bool isJpeg(const std::string& b) { return b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0; }

// An image that glTF takes: PNG and JPEG as they are, anything stb_image reads (BMP, TGA,
// GIF, PSD, ...) converted to PNG. False when the bytes are no image it knows.
}  // namespace

bool toGltfImage(std::string& bytes, std::string& mimeType, bool& converted) {
    if (isPng(bytes)) return mimeType = "image/png", true;
    if (isJpeg(bytes)) return mimeType = "image/jpeg", true;
    if (bytes.size() > std::size_t(INT32_MAX)) return false;
    int width = 0, height = 0, channels = 0;
    // A few header bytes can claim any size: an image past kMaxImagePixels is not decoded,
    // and one without pixels (a width or height of 0) has nothing to show.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width, &height,
                               &channels) ||
        width <= 0 || height <= 0 || channels < 1 || channels > 4 ||
        std::uint64_t(width) * std::uint64_t(height) > kMaxImagePixels)
        return false;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width,
                                            &height, &channels, 0);
    if (!pixels) return false;
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4) {
        stbi_image_free(pixels);
        return false;
    }
    std::string png;
    const int ok = stbi_write_png_to_func(
        [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), std::size_t(size)); },
        &png, width, height, channels, pixels, width * channels);
    stbi_image_free(pixels);
    if (!ok) return false;
    bytes = std::move(png);
    mimeType = "image/png";
    converted = true;
    return true;
}

}  // namespace vorrel::gltf
