#include "alarm/composition/NotchRoot.h"

namespace vellomar {

NotchRoot::NotchRoot() = default;

void NotchRoot::start() {}

} // namespace vellomar
