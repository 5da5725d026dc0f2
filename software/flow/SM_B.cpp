#include "SM_B.h"
