/*
 * Keeps a texture's pixels in memory as tightly packed rows and lets callers replace, resize or
 * patch them. Constructors and mutators keep the buffer at exactly width times height times bytes
 * per pixel, the figure byteCount() gives, and the offsets in writeRegion() rely on it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/content/asset.hpp"

namespace pc::content {

namespace {

// Negative sides count as 0, and each factor is widened before multiplying so that the product is
// not computed in int.
size_t byteCount(int width, int height, TextureFormat format) {
    return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) *
           static_cast<size_t>(bytesPerPixel(format));
}

}  // namespace

int bytesPerPixel(TextureFormat format) {
    switch (format) {
        case TextureFormat::RGBA8:
            return 4;
        case TextureFormat::RGB24:
            return 3;
        case TextureFormat::Alpha8:
            return 1;
    }
    // Reached only by a value outside the enumerators.
    return 4;
}

Texture::Texture(std::string name, TextureData data)
    : Asset(std::move(name)),
      m_width(std::max(data.width, 0)),
      m_height(std::max(data.height, 0)),
      m_pixels(std::move(data.rgba)) {
    // Pads with zeros or cuts off the tail when the data does not fit its stated size.
    m_pixels.resize(byteCount(m_width, m_height, m_format));
}

Texture::Texture(std::string name, int width, int height, TextureFormat format)
    : Asset(std::move(name)),
      m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_format(format),
      m_pixels(byteCount(m_width, m_height, format), 0) {}

// The length must match exactly: a 2x2 RGB24 texture takes 12 bytes. On a mismatch the old pixels
// stay and error says what was expected.
bool Texture::setRawBytes(std::span<const uint8_t> bytes, std::string& error) {
    const size_t expected = byteCount(m_width, m_height, m_format);
    if (bytes.size() != expected) {
        error = fmt::format("texture '{}': {} raw bytes given, a {}x{} texture of {} bytes a pixel "
                            "takes {}",
                            name(), bytes.size(), m_width, m_height, bytesPerPixel(m_format),
                            expected);
        return false;
    }
    m_pixels.assign(bytes.begin(), bytes.end());
    return true;
}

bool Texture::resize(int width, int height, std::optional<TextureFormat> format) {
    if (width < 0 || height < 0)
        return false;
    m_width = width;
    m_height = height;
    if (format)
        m_format = *format;
    // Old content is dropped, even when size and format stay the same.
    m_pixels.assign(byteCount(m_width, m_height, m_format), 0);
    return true;
}

// The input is packed RGBA whatever the texture's own format. An empty region succeeds without a
// write.
bool Texture::writeRegion(int x, int y, int width, int height, std::span<const uint8_t> rgba) {
    if (width <= 0 || height <= 0)
        return true;
    // Measured on the whole region, before clipping.
    if (rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return false;
    const int bpp = bytesPerPixel(m_format);
    // With x = -1 and width = 3 on a texture 4 wide, x0 is 0 and x1 is 2, so src starts one pixel
    // into each source row.
    const int x0 = std::max(x, 0), x1 = std::min(x + width, m_width);
    const int y0 = std::max(y, 0), y1 = std::min(y + height, m_height);
    for (int ty = y0; ty < y1; ++ty) {
        const uint8_t* src = rgba.data() + (static_cast<size_t>(ty - y) * static_cast<size_t>(width) +
                                            static_cast<size_t>(x0 - x)) *
                                               4;
        uint8_t* dst = m_pixels.data() +
                       (static_cast<size_t>(ty) * static_cast<size_t>(m_width) + static_cast<size_t>(x0)) *
                           static_cast<size_t>(bpp);
        if (m_format == TextureFormat::RGBA8) {
            std::memcpy(dst, src, static_cast<size_t>(x1 - x0) * 4);
            continue;
        }
        for (int tx = x0; tx < x1; ++tx, src += 4, dst += bpp) {
            if (m_format == TextureFormat::RGB24) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            } else {
                // Alpha8 keeps just the source's alpha byte.
                dst[0] = src[3];
            }
        }
    }
    return true;
}

}  // namespace pc::content
