// Prints every file the file server opens or reads whole to the console while
// file_logAccess is set: "[r] config.cfg", "[w] profile.sav". One object for the whole run;
// the application installs it as the file server's listener before the first
// configuration file is read.
//
//     FileServer::Get()->SetOpenListener(&FileAccessLog::Get());
#pragma once

#include "kernel/FileServer.h"

namespace zel {

class FileAccessLog final : public IFileOpenListener {
public:
    static FileAccessLog& Get();
    void OnFileOpen(const char* name, FileOpenMode mode) override;
};

} // namespace zel
