#include "ProductTable.h"
