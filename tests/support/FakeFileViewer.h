#pragma once

#include "platform/FileViewer.h"

namespace vellomar::test {

// Remembers what it was asked to reveal.
class FakeFileViewer final : public platform::FileViewer {
public:
    void revealItems(const QList<QUrl>& items) override { revealed << items; }

    QList<QList<QUrl>> revealed;
};

} // namespace vellomar::test
