// Shared by the file layer's fuzz targets: a reader that takes structure from the fuzz
// input (running out of input reads zeros), and a scratch folder for files on disk.
#pragma once

#include "FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zel::fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    bool Empty() const { return m_at >= m_size; }
    size_t Left() const { return m_at < m_size ? m_size - m_at : 0; }
    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
    uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
    // Up to count bytes, fewer when the input ends.
    std::string Bytes(size_t count)
    {
        const size_t n = count < Left() ? count : Left();
        std::string out(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A folder made once per process (in memory when /dev/shm exists) and removed at exit.
inline const std::string& ScratchFolder(const char* target)
{
    struct Folder {
        std::string path;
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder{[target] {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/zelfuzz_" + target + ".XXXXXX";
        if (!zel::fuzz::MakeTempFolder(templ.data()))
            std::abort();
        return templ;
    }()};
    return folder.path;
}

} // namespace zel::fuzz
