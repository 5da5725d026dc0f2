#include "FirmwareTransfer.h"
