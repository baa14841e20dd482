#include "LinkState.h"

LinkState* g_minimalUSBInstance = nullptr;
