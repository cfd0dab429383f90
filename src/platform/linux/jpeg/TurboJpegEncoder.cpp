/*
 * Compresses a BGRA image into JPEG bytes with libjpeg-turbo, using one compressor handle that is
 * created with the encoder and destroyed with it; if the handle could not be made, every encode
 * returns nothing.
 */
#include "platform/linux/jpeg/TurboJpegEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace vellomar::platform {

TurboJpegEncoder::TurboJpegEncoder() : m_compressor(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder()
{
    if (m_compressor)
        tjDestroy(m_compressor);
}

std::optional<QByteArray> TurboJpegEncoder::encode(const BgraImage& image, double quality)
{
    // Rows shorter than four bytes per pixel cannot hold the image, so such an image is refused
    // before the library reads it.
    if (!m_compressor || image.isEmpty() || image.bytesPerRow < image.width * 4)
        return std::nullopt;
    // Quality from 0 to 1 becomes a percent from 1 to 100: 0.856 rounds to 86, while 0 or below
    // becomes 1 and anything above 1 becomes 100.
    const int percent = std::clamp(int(std::lround(quality * 100)), 1, 100);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(m_compressor, image.pixels, image.width, image.bytesPerRow, image.height,
                                   TJPF_BGRA, &jpeg, &size, TJSAMP_420, percent, 0);
    std::optional<QByteArray> result;
    if (!failed && jpeg && size > 0)
        result = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    return result;
}

} // namespace vellomar::platform
