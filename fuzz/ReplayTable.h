// The replay program's table of fuzz targets, made by the build from the list of targets.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZelFuzzEntry {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

// Ends with an entry whose name is null.
extern const ZelFuzzEntry g_zelFuzzTargets[];
