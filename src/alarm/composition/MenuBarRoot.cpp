#include "alarm/composition/MenuBarRoot.h"

namespace vellomar {

MenuBarRoot::MenuBarRoot() = default;

} // namespace vellomar
