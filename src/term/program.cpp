#include "term/program.h"
