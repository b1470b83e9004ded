#include "pair_a.fxh"
