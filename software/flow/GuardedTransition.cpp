#include "GuardedTransition.h"
