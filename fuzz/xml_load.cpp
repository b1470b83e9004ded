// Fuzz target: arbitrary bytes parsed as an XML document (windows-1251 documents go
// through the engine's own conversion). The bytes are a file of a data folder, loaded
// as the game loads its documents: through the file server and the stream callbacks.
// A document that loads is walked in full, every node's content and every element's
// usual attributes are read, and it is saved again, which runs the output conversion
// over whatever text the parser produced.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileFuzzSupport.h"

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
    node.GetContent();
    node.GetAttribute("name");
    node.GetAttribute("class");
    for (XmlFileNode::ConstIterT it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it)
        Walk(*it, depth + 1);
    XmlFileNode::ConstIterT back = node.ChildrenEnd();
    --back;
    node.FindChild("Entity");
}

// The data folder with its one document, opened once; each input replaces the text.
int DocumentFile()
{
    const std::string& folder = fuzz::ScratchFolder("xml_load");
    const std::string data = folder + "/data";
    ::mkdir(data.c_str(), 0700);
    const int fd = ::open((data + "/doc.xml").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string list = folder + "/DataSources.txt";
    if (FILE* out = std::fopen(list.c_str(), "w")) {
        std::fprintf(out, "%s\n", data.c_str());
        std::fclose(out);
    }
    if (fd < 0 || !FileServer::Get()->Initialize(list.c_str()))
        __builtin_trap();
    return fd;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const int file = (Kernel::Get(), XmlFile::InitLibrary(), DocumentFile());
    if (size > 0x7FFFFFFF)
        return 0;
    zel::fuzz::Reached();
    if (::ftruncate(file, 0) != 0 || (size && ::pwrite(file, data, size, 0) != ssize_t(size)))
        return 0;
    XmlFile doc;
    if (!doc.Load("doc.xml"))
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
