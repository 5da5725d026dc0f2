#include "SM_A.h"
