/*
 * Reads the include files that shader source asks for, with names taken relative to m_folder. Open
 * joins folder and name, lets IsAllowedName refuse names that are empty, absolute or hold a colon,
 * and copies the file's bytes into the caller's string before it gives the read buffer back.
 */
#include "rendersystem/HlslInclude.h"

#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"

namespace zel::rend {

bool HlslInclude::IsAllowedName(const char* name)
{
    if (!name || !*name || FileServer::IsAbsolutePath(name) || FileServer::IsUnsafeName(name))
        return false;
    // A leading separator would make the joined name absolute-looking on some roots.
    return name[0] != '/' && name[0] != '\\' && std::strchr(name, ':') == nullptr;
}

bool HlslInclude::Open(const char* name, std::string& text)
{
    // The path is built before the check so that the error can show it; a null name counts as
    // empty here and is then refused.
    const std::string path = m_folder + (name ? name : "");
    if (!IsAllowedName(name)) {
        ZEL_LOG_ERROR("auxShaderInclude: could not open include file '%s' (name outside the shaders folder)",
                      path.c_str());
        return false;
    }
    void* data = nullptr;
    u32 size = 0;
    if (!FileServer::Get()->ReadFile(path.c_str(), &data, &size, nullptr, FILE_ACCESS_DATA)) {
        ZEL_LOG_ERROR("auxShaderInclude: could not open include file '%s'", path.c_str());
        return false;
    }
    text.assign(static_cast<const char*>(data), size);
    ReadBuffers::Release(data);
    return true;
}

} // namespace zel::rend
