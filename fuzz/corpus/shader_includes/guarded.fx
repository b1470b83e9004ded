#include "common.fxh"
#include "common.fxh"
float4 ps_main() : COLOR { return Tint(); }
