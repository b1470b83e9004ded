// Fuzz target: arbitrary bytes parsed as an XML document (windows-1251 documents go
// through the engine's own conversion). A document that loads is walked in full, every
// element's usual attributes are read, and it is saved again, which runs the output
// conversion over whatever text the parser produced.
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/XmlFile.h"

using namespace zel;

namespace {

void Walk(XmlFileNode& node, int depth)
{
    if (depth > 64)
        return;
    node.GetName();
    node.GetType();
    node.GetAttribute("name");
    node.GetAttribute("class");
    for (XmlFileNode::ConstIterT it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it)
        Walk(*it, depth + 1);
    XmlFileNode::ConstIterT back = node.ChildrenEnd();
    --back;
    node.FindChild("Entity");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static bool ready = (Kernel::Get(), FileServer::Get(), XmlFile::InitLibrary(), true);
    (void)ready;
    if (size > 0x7FFFFFFF)
        return 0;
    XmlFile doc;
    if (!doc.LoadFromMemory(data ? data : reinterpret_cast<const uint8_t*>(""), u32(size)))
        return 0;
    Walk(doc, 0);
    const int fd = memfd_create("xml_save", MFD_CLOEXEC);
    if (fd >= 0) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        doc.Save(path, FILE_ACCESS_TRUSTED);
        close(fd);
    }
    return 0;
}
