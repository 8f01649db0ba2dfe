#include "velmora/setting.hpp"
