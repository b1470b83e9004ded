#include <cstddef>
#include <cstdint>

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ZelFuzzOne(data, size);
}
