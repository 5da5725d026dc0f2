#include "LogWindow.h"
