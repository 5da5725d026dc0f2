#include "Circle.h"
