#include "OtpInfo.h"
