/*
 * Prints one console line per reported file open, marked r or w, while file_logAccess is nonzero;
 * a null name prints as empty.
 */
#include "engine/FileAccessLog.h"

#include "kernel/CVar.h"
#include "kernel/Log.h"

namespace zel {

CVar file_logAccess("file_logAccess", CVAR_INT, "0", CVAR_NONE);

FileAccessLog& FileAccessLog::Get()
{
    static FileAccessLog s_log;
    return s_log;
}

void FileAccessLog::OnFileOpen(const char* name, FileOpenMode mode)
{
    if (file_logAccess.GetInt() == 0)
        return;
    Log::ConsolePrintf("[%s] %s", mode != FILE_OPEN_READ ? "w" : "r", name ? name : "");
}

} // namespace zel
