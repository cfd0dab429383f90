#include "alarm/composition/AppEnvironment.h"
