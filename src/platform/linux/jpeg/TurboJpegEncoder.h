#pragma once

#include "platform/JpegEncoder.h"

namespace vellomar::platform {

// libjpeg-turbo, straight from the BGRA pixels (4:2:0 chroma), one compressor kept for the
// life of the encoder.
class TurboJpegEncoder final : public JpegEncoder {
public:
    TurboJpegEncoder();
    ~TurboJpegEncoder() override;

    TurboJpegEncoder(const TurboJpegEncoder&) = delete;
    TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

    std::optional<QByteArray> encode(const BgraImage& image, double quality) override;

private:
    void* m_compressor = nullptr;
};

} // namespace vellomar::platform
