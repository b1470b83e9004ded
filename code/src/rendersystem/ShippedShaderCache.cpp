#include "rendersystem/ShippedShaderCache.h"

#include <string>

#include "kernel/Log.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/ShaderCache.h"

namespace zel::rend {

bool BuildShippedShaderCache(std::vector<u8>& image)
{
    image.clear();
    if (MaterialManager::Get()) {
        ZEL_LOG_ERROR("BuildShippedShaderCache: a material manager already runs");
        return false;
    }
    MaterialManager* manager = MaterialManager::Create();
    // Built from nothing: an older cache in the data must not stand in for a compile.
    manager->LoadPatterns(false);
    const u32 techniques = manager->CompileAllTechniques();
    // The built-in default shaders go into the file too: a start never compiles them.
    manager->GetDefaultShader(true);
    ShaderCache& cache = manager->GetShaderCache();
    const u32 failures = cache.GetFailureCount();
    const bool built = failures == 0 && cache.BuildImage(image);
    if (failures != 0)
        ZEL_LOG_ERROR("BuildShippedShaderCache: %u shaders of the shipped patterns do not compile", failures);
    else if (!built)
        ZEL_LOG_ERROR("BuildShippedShaderCache: the patterns compile no shader (%u techniques)", techniques);
    // Nothing goes to the user folder's local cache.
    cache.SetModified(false);
    MaterialManager::Destroy();
    if (!built)
        image.clear();
    return built;
}

std::string ShippedShaderCacheMap()
{
    return std::string(SHADER_CACHE_FOLDER) + SHIPPED_SHADER_CACHE_NAME + "\n";
}

} // namespace zel::rend
