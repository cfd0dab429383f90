#include "platform/linux/LinuxServices.h"
