#include "self.fxh"
float4 ps_main() : COLOR { return 0; }
