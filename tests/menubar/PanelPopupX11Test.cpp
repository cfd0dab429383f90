// test-main: x11
#include "menubar/PanelPopup.h"
#include "support/FakeLocalAuthentication.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// The combo box's list is a separate top-level popup. The panel must count it as its own and stay
// open, yet an unrelated window taking activation must hide the panel.
TEST(PanelPopupX11Test, openingAListInsideThePanelKeepsItOpenAndAnotherWindowClosesIt)
{
    auto* content = new QWidget;
    content->setFixedSize(320, 200);
    auto* picker = new QComboBox(content);
    picker->addItems({QStringLiteral("Once"), QStringLiteral("Every minute")});
    PanelPopup popup(content);
    popup.open(QRect(600, 0, 20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popup));

    picker->showPopup();
    test::drainEvents();
    EXPECT_TRUE(popup.isVisible());
    // The list is hidden before the other window appears, so the closing seen afterwards comes
    // from the other window alone.
    picker->hidePopup();

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(popup.isVisible());
}

} // namespace
