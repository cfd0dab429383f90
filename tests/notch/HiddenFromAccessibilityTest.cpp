// test-main: gui
#include "notch/EyePairPreview.h"
#include "notch/MossfurEyesView.h"
#include "support/ManualClock.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vellomar;

// Shows the eyes and the preview in a real window beside a label, then asks Qt's accessibility
// layer what each one exposes.
TEST(HiddenFromAccessibilityTest, theEyesAndTheEyePairPreviewAreHiddenWhileTheirNeighboursStayExposed)
{
    test::ManualClock clock;
    QWidget window;
    // The layout is parented to the window, which then owns and deletes the three widgets.
    auto* stack = new QVBoxLayout(&window);
    auto* eyes = new MossfurEyesView(clock, ArmingState::armed(),
                                     NotchLayout::make(std::nullopt, QRectF(0, 0, 1440, 900), 24),
                                     EyeStyle::classic, false);
    auto* preview = new EyePairPreview(EyeStyle::almond, ArmingState::armed());
    auto* label = new QLabel(QStringLiteral("Almond"));
    stack->addWidget(eyes);
    stack->addWidget(preview);
    stack->addWidget(label);
    window.show();
    // Processing events lets the show take effect before the widgets are queried.
    QCoreApplication::processEvents();

    // Each of the two widgets must be visible on screen yet report the invisible state, an empty
    // name and no children.
    for (QWidget* hidden : {static_cast<QWidget*>(eyes), static_cast<QWidget*>(preview)}) {
        ASSERT_TRUE(hidden->isVisible());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(hidden);
        ASSERT_NE(accessible, nullptr);
        EXPECT_TRUE(accessible->state().invisible) << hidden->metaObject()->className();
        EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(accessible->childCount(), 0);
    }
    // The label shows that the hiding is limited to the two widgets and does not reach their
    // neighbour.
    QAccessibleInterface* neighbour = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(neighbour, nullptr);
    EXPECT_FALSE(neighbour->state().invisible);
    EXPECT_EQ(neighbour->text(QAccessible::Name), QStringLiteral("Almond"));
}
