#pragma once

#include "platform/UrlOpener.h"

#include <QList>

namespace vellomar::test {

// Remembers every address it was asked to open.
class FakeUrlOpener final : public platform::UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }

    QList<QUrl> opened;
};

} // namespace vellomar::test
