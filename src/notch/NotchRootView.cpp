/*
 * Hosts one MossfurEyesView filling the widget and keeps it in step with the arming machine, face
 * positions, stored eye style and reduce-motion setting by forwarding each change to it.
 */
#include "notch/NotchRootView.h"

#include <QVBoxLayout>

namespace vellomar {

NotchRootView::NotchRootView(ArmingStateMachine& machine, FacePositions& facePositions,
                             platform::UserDefaults& defaults, platform::ReduceMotionSetting& reduceMotion,
                             platform::Clock& clock, const NotchLayout& layout, QWidget* parent)
    : QWidget(parent), m_eyes(new MossfurEyesView(clock, machine.state(), layout, storedEyeStyle(defaults),
                                                  reduceMotion.isOn(), this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_eyes);

    m_eyes->setFaces(facePositions.faces());
    // These connections use m_eyes as context, so Qt drops them when the eyes are destroyed.
    connect(&machine, &ArmingStateMachine::stateChanged, m_eyes,
            [this, &machine] { m_eyes->setState(machine.state()); });
    connect(&facePositions, &FacePositions::facesChanged, m_eyes,
            [this, &facePositions] { m_eyes->setFaces(facePositions.faces()); });
    connect(&defaults, &platform::UserDefaults::changed, m_eyes, [this, &defaults](const QString& key) {
        // Changes to other keys are ignored.
        if (key == QLatin1String(eyeStyleKey))
            m_eyes->setStyle(storedEyeStyle(defaults));
    });
    // The observer is no Qt connection, so a QPointer guards against the eyes being gone when it
    // fires; the observer is kept as long as this view lives.
    QPointer<MossfurEyesView> eyes = m_eyes;
    m_reduceMotionObserver = reduceMotion.observeChanges([eyes, &reduceMotion] {
        if (eyes)
            eyes->setReduceMotion(reduceMotion.isOn());
    });
}

void NotchRootView::setNotchLayout(const NotchLayout& layout)
{
    m_eyes->setNotchLayout(layout);
}

} // namespace vellomar
