#include "DeviceListing.h"
