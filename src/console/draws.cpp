#include "console/draws.h"
