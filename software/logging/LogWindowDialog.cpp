#include "LogWindowDialog.h"
