#include "GuiSettings.h"
