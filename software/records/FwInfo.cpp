#include "FwInfo.h"
