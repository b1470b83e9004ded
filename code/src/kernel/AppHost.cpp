#include "kernel/Kernel.h"

namespace zel {

AppHost::AppHost()
{
    m_args.SetDelimiters(" \n\r\t");
}

int AppHost::Run(IEventSource* source)
{
    return Kernel::Get()->Run(source);
}

int AppHost::FindArg(const char* names, const char* separators) const
{
    return m_args.FindAny(names, separators);
}

int AppHost::FindArg(const char* names) const
{
    return m_args.FindAny(names, ";");
}

int AppHost::GetArgCount() const
{
    return static_cast<int>(m_args.GetCount());
}

const char* AppHost::GetArg(int index) const
{
    return m_args.GetToken(static_cast<u32>(index));
}

void AppHost::SetCommandLine(const char* commandLine)
{
    // The tokenizer cuts its input at 1023 characters plus the terminator, which is
    // the 1024-character limit of the command line.
    m_args.Split(commandLine);
}

const char* AppHost::GetArgValue(const char* names) const
{
    int i = FindArg(names);
    if (i < 0 || i + 1 >= GetArgCount())
        return nullptr;
    return GetArg(i + 1);
}

} // namespace zel
