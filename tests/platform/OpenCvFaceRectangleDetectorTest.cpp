#include "platform/linux/faces/OpenCvFaceRectangleDetector.h"
#include "alarm/CaptureService.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

QImage fixture(const char* name)
{
    const QImage image(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QLatin1Char('/') +
                       QLatin1String(name));
    // ARGB32 is stored as B, G, R, A bytes on little-endian machines: the camera's BGRA.
    return image.convertToFormat(QImage::Format_ARGB32);
}

platform::BgraImage viewOf(const QImage& image)
{
    return {image.constBits(), image.width(), image.height(), int(image.bytesPerLine())};
}

TEST(OpenCvFaceRectangleDetectorTest, findsTheOneFaceOfThePortraitAndNoneInTheStillLife)
{
    platform::OpenCvFaceRectangleDetector detector;
    const QImage astronaut = fixture("astronaut.png");
    ASSERT_FALSE(astronaut.isNull());
    const auto faces = detector.detectFaces(viewOf(astronaut));
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 1u);

    // The crop (pixels from the bottom left) holds the eyes, nose and mouth, which lie in
    // x 185...265 and y 95...160 from the top of the 512 x 512 photo.
    const QRectF crop = CaptureService::faceCropRect(faces->front(), QRectF(0, 0, 512, 512));
    const QRectF faceFromTheBottom(185, 512 - 160, 80, 65);
    EXPECT_TRUE(crop.contains(faceFromTheBottom))
        << crop.x() << " " << crop.y() << " " << crop.width() << " " << crop.height();
    EXPECT_LT(crop.width(), 300);

    const QImage coffee = fixture("coffee.png");
    ASSERT_FALSE(coffee.isNull());
    EXPECT_EQ(detector.detectFaces(viewOf(coffee)), std::vector<QRectF>{});
}

TEST(OpenCvFaceRectangleDetectorTest, failsWhenTheCascadeCannotBeLoaded)
{
    platform::OpenCvFaceRectangleDetector detector(QStringLiteral("/nonexistent/cascade.xml"));
    const QImage astronaut = fixture("astronaut.png");
    EXPECT_EQ(detector.detectFaces(viewOf(astronaut)), std::nullopt);
}

} // namespace
