#include "ProgressBar.h"
