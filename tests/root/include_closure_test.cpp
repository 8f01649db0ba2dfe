// Only the package root: the include-closure check lists what this file pulls in.
#include "velmora/velmora.hpp"
