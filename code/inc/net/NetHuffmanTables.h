// NetHuffmanTables: the two byte-count tables built into the system, from which both
// ends of a connection build their Huffman coders. The game's server builds its receive
// coder from the client-to-server table and its send coder from the server-to-client
// table; its client does the opposite. Every copy of the program must use the same
// tables, so changing a count changes the protocol.
#pragma once

#include "kernel/Types.h"
#include "net/NetHuffmanCoder.h"

namespace zel {

extern const u32 NET_CLIENT_TO_SERVER_FREQUENCIES[NET_HUFFMAN_SYMBOLS];
extern const u32 NET_SERVER_TO_CLIENT_FREQUENCIES[NET_HUFFMAN_SYMBOLS];

} // namespace zel
