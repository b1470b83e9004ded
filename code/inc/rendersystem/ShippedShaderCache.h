// The shader cache the game ships: built when the game is built, from the shipped
// material patterns and shaders, so that a first start compiles nothing. The content
// generator writes it into the generated data folder as "shaders_cache/cacheMap.dat",
// which names "shaders_cache/shipped.dat", the cache file.
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel::rend {

constexpr const char* SHIPPED_SHADER_CACHE_NAME = "shipped.dat";

// Compiles every technique of every pattern the file server's data holds (the data must
// be joined first; no device is needed) and makes the cache file of the result. False,
// after the compile errors, when a shader is missing or does not compile, or when no
// shader was compiled at all. Must run where no material manager exists yet.
bool BuildShippedShaderCache(std::vector<u8>& image);

// The map file's text: the cache file's name in the data.
std::string ShippedShaderCacheMap();

} // namespace zel::rend
