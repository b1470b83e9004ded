// Fuzz target: one hostile datagram arriving at a plain NetHost (no compression, no
// encryption) at each step of a connection; the stages, the layout of the input and the
// invariants are those of NetFuzzSupport.h.
#include "NetFuzzSupport.h"

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    zel::fuzz::Reached();
    return zel::fuzz::RunDatagramCase(data, size, {});
}
