// Hostile encrypted payloads: the first 32 bytes are the packet key, the rest is the
// datagram payload. Decryption must fail or succeed without touching memory outside
// the buffers; what it accepts must survive a fresh encryption.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "net/NetCipher.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (size < 4 * NET_CIPHER_KEY_WORDS)
        return 0;
    zel::fuzz::Reached();
    u32 key[NET_CIPHER_KEY_WORDS];
    for (u32 i = 0; i < NET_CIPHER_KEY_WORDS; ++i)
        key[i] = u32(data[4 * i]) | u32(data[4 * i + 1]) << 8 | u32(data[4 * i + 2]) << 16 | u32(data[4 * i + 3]) << 24;
    data += 4 * NET_CIPHER_KEY_WORDS;
    size -= 4 * NET_CIPHER_KEY_WORDS;
    if (size > 8000)
        size = 8000;

    // Exactly sized buffers, so that any overrun reaches the sanitizer's red zone.
    std::vector<u8> buffer(data, data + size);
    std::vector<u8> out(size);
    u32 payload = 0;
    if (!NetCipher::Decrypt(buffer.data(), static_cast<u32>(size), out.data(), static_cast<u32>(size), payload, key))
        return 0;
    if (payload > size)
        std::abort();

    // In place, as the host does, and then a round trip of what was accepted.
    std::vector<u8> again(data, data + size);
    u32 inPlace = 0;
    if (!NetCipher::Decrypt(again.data(), static_cast<u32>(size), again.data(), static_cast<u32>(size), inPlace, key) ||
        inPlace != payload || (payload > 0 && std::memcmp(again.data(), out.data(), payload) != 0))
        std::abort();
    std::vector<u8> sealed(payload + NET_CIPHER_MAX_OVERHEAD);
    u32 sealedLength = 0;
    if (!NetCipher::Encrypt(out.data(), payload, sealed.data(), static_cast<u32>(sealed.size()), sealedLength, key))
        std::abort();
    std::vector<u8> opened(payload);
    u32 openedLength = 0;
    if (!NetCipher::Decrypt(sealed.data(), sealedLength, opened.data(), payload, openedLength, key) ||
        openedLength != payload || (payload > 0 && std::memcmp(opened.data(), out.data(), payload) != 0))
        std::abort();
    return 0;
}
