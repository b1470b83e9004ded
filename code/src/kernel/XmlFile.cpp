/*
 * Wraps libxml2 documents in handles that walk, read, edit, load and save XML through the file
 * server. A handle holds a pooled position record with a parent and a current node, and child
 * iterators are handles of the same kind that move that record along a sibling list. One handle
 * may own the tree it stands on and free it at its end; others merely point into it and must not
 * outlive it. InitLibrary has to run before libxml2 allocates, because it routes the library's
 * memory into a separate heap. Handle text buffers and position records come from filemem instead,
 * and the count of live records decides whether ShutdownLibrary may tear that heap down.
 */
#include "kernel/XmlFile.h"
#include "kernel/TextEncoding.h"

#include <cstdlib>
#include <cstring>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlsave.h>

#include "FileMemory.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel {

// A handle's place: the parent whose children it walks and the node it stands on (null
// past the end), plus the buffer of the last text read through the handle.
struct XmlPosition {
    bool attributeMode;
    xmlNode* parent;
    xmlNode* current;
    char* text;
    u32 textCapacity;
    // Used just while the record lies in the free list; TakePosition clears it when the record
    // goes out.
    XmlPosition* nextFree;
};

namespace {

constexpr u32 POSITION_BLOCK_SIZE = 4096;

bool g_libraryInitialized = false;
UnlockedMemoryManager* g_xmlHeap = nullptr;

// ---------------------------------------------------------------------------------------
// Position records: 4096-byte blocks from the global heap, a free list through the
// records. Main thread only, like all XML work.

struct PositionBlock {
    PositionBlock* next;
};

PositionBlock* g_positionBlocks = nullptr;
XmlPosition* g_freePositions = nullptr;
// Goes up in TakePosition and down in GivePosition, so iterators count as well as plain handles.
// ShutdownLibrary refuses to run until it is zero.
u32 g_livePositions = 0;

bool AddPositionBlock()
{
    auto* block = static_cast<PositionBlock*>(filemem::Alloc(POSITION_BLOCK_SIZE, filemem::TAG_XML));
    if (!block)
        return false;
    block->next = g_positionBlocks;
    g_positionBlocks = block;
    // Rounds the header size up to the record alignment. With 8-byte pointers the header takes 8
    // bytes, so the first record starts at offset 8; a record takes 48 bytes, and (4096 - 8) / 48
    // gives 85 records per block.
    const size_t first = (sizeof(PositionBlock) + alignof(XmlPosition) - 1) & ~(alignof(XmlPosition) - 1);
    u8* p = reinterpret_cast<u8*>(block) + first;
    u8* end = reinterpret_cast<u8*>(block) + POSITION_BLOCK_SIZE;
    for (; p + sizeof(XmlPosition) <= end; p += sizeof(XmlPosition)) {
        // Records are raw memory without a constructor call, so TakePosition has to set the fields
        // each time one is handed out.
        auto* record = reinterpret_cast<XmlPosition*>(p);
        record->nextFree = g_freePositions;
        g_freePositions = record;
    }
    return true;
}

XmlPosition* TakePosition(xmlNode* parent, xmlNode* current)
{
    // Grows the pool on demand, so a handle can be made even before InitLibrary has added its
    // block. Null comes back when no block can be had, and the handle methods check for that.
    if (!g_freePositions && !AddPositionBlock())
        return nullptr;
    XmlPosition* record = g_freePositions;
    g_freePositions = record->nextFree;
    record->attributeMode = false;
    record->parent = parent;
    record->current = current;
    record->text = nullptr;
    record->textCapacity = 0;
    record->nextFree = nullptr;
    ++g_livePositions;
    return record;
}

void GivePosition(XmlPosition* record)
{
    if (!record)
        return;
    // The text buffer goes with the handle, but the node is not touched: an owner has to call
    // FreeOwned first, as the destructor does.
    filemem::Free(record->text);
    record->text = nullptr;
    record->nextFree = g_freePositions;
    g_freePositions = record;
    --g_livePositions;
}

void FreePositionBlocks()
{
    while (g_positionBlocks) {
        // The link lies inside the block, so it is read before the block is freed.
        PositionBlock* next = g_positionBlocks->next;
        filemem::Free(g_positionBlocks);
        g_positionBlocks = next;
    }
    // The free records lay inside the blocks just released, so the list must be dropped with them.
    g_freePositions = nullptr;
}

// Copies text into the record's buffer; returns the buffer.
const char* KeepText(XmlPosition* record, const xmlChar* text)
{
    if (!record || !text)
        return nullptr;
    const u32 length = u32(std::strlen(reinterpret_cast<const char*>(text)));
    // The buffer grows and is reused for shorter texts: "abc" needs 4 bytes with its terminator,
    // and a later "ab" goes into the same 4. Any pointer returned earlier from this record is
    // therefore overwritten or freed by the next read.
    if (length + 1 > record->textCapacity) {
        filemem::Free(record->text);
        record->text = static_cast<char*>(filemem::Alloc(length + 1, filemem::TAG_XML));
        // After a failed allocation the capacity falls back to 0, so the next call tries again
        // rather than writing through null.
        record->textCapacity = record->text ? length + 1 : 0;
        if (!record->text)
            return nullptr;
    }
    std::memcpy(record->text, text, length + 1);
    return record->text;
}

// ---------------------------------------------------------------------------------------
// libxml2's memory from the "Xml" heap.

void XmlHeapFree(void* p)
{
    if (p && g_xmlHeap)
        g_xmlHeap->Free(p);
}

void* XmlHeapMalloc(size_t size)
{
    return g_xmlHeap ? g_xmlHeap->Alloc(size) : nullptr;
}

void* XmlHeapRealloc(void* p, size_t size)
{
    if (!g_xmlHeap)
        return nullptr;
    // A null block makes this a plain allocation, as the C realloc contract that libxml2 relies on
    // demands.
    return p ? g_xmlHeap->Realloc(p, size) : g_xmlHeap->Alloc(size);
}

char* XmlHeapStrdup(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = std::strlen(text);
    // The copy must come from the same heap, since libxml2 later releases it through XmlHeapFree.
    char* copy = static_cast<char*>(XmlHeapMalloc(length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Both handlers swallow libxml2's messages, so a failed parse shows only in the results of Load
// and LoadFromMemory.
void XmlSilentError(void*, const char*, ...) {}
void XmlSilentStructuredError(void*, xmlErrorPtr) {}

// ---------------------------------------------------------------------------------------
// windows-1251 (kernel/TextEncoding.h).

// Into UTF-8: converts as much as fits in the room offered; *inlen becomes the bytes
// consumed and *outlen the bytes written.
int Cp1251Input(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    if (!out || !outlen || !inlen)
        return -2;
    // A call without input is a valid request to start or flush; the encoding keeps no state
    // between calls, so there is nothing to write.
    if (!in || *inlen <= 0) {
        *outlen = 0;
        if (inlen)
            *inlen = 0;
        return 0;
    }
    int written = 0;
    int consumed = 0;
    const int room = *outlen;
    while (consumed < *inlen) {
        const u32 cp = Cp1251ToUnicode(in[consumed]);
        // UTF-8 length of the character: below 0x80 one byte, below 0x800 two, otherwise three. A
        // fourth byte is not needed, as the code page has no characters above U+FFFF.
        const int need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        // Stops before a character that does not fit whole, so the output never ends in half a
        // sequence and *inlen tells the caller where to go on.
        if (written + need > room)
            break;
        if (need == 1) {
            out[written] = u8(cp);
        } else if (need == 2) {
            // U+0410 gives 0xC0 | 0x10 = 0xD0 and then 0x80 | 0x10 = 0x90.
            out[written] = u8(0xC0 | (cp >> 6));
            out[written + 1] = u8(0x80 | (cp & 0x3F));
        } else {
            // U+20AC gives 0xE2, 0x82, 0xAC: the top 4 bits, the middle 6 and the low 6.
            out[written] = u8(0xE0 | (cp >> 12));
            out[written + 1] = u8(0x80 | ((cp >> 6) & 0x3F));
            out[written + 2] = u8(0x80 | (cp & 0x3F));
        }
        written += need;
        ++consumed;
    }
    *outlen = written;
    *inlen = consumed;
    return written;
}

// From UTF-8: characters outside the code page become a space; an illegal sequence is
// -2. A sequence cut off at the end of the input is left for the next call.
int Cp1251Output(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    if (!out || !outlen || !inlen)
        return -2;
    if (!in || *inlen <= 0) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    int written = 0;
    int consumed = 0;
    const int room = *outlen;
    const int total = *inlen;
    int result = 0;
    // Each character becomes exactly one byte, so one free byte of room is enough to go on.
    while (consumed < total && written < room) {
        const u8 lead = in[consumed];
        u32 cp;
        int length;
        if (lead < 0x80) {
            cp = lead;
            // The lead byte fixes the length and gives the top bits. 0xC0 and 0xC1 could only
            // start overlong forms and 0xF5 upward would pass U+10FFFF, so they fall through to
            // the error.
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            length = 4;
        } else {
            result = -2;
            break;
        }
        if (consumed + length > total)
            break; // the rest of the character comes with the next call
        bool valid = true;
        for (int i = 1; i < length; ++i) {
            const u8 c = in[consumed + i];
            if ((c & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            // Each continuation byte adds 6 bits: 0xD0 0x90 starts as 0x10 and becomes (0x10 << 6)
            // | 0x10 = 0x410.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms, values past U+10FFFF and surrogates. For example 0xE0 0x80 0x80
        // has the right shape but decodes to 0, which is below 0x800.
        if (!valid || (length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            result = -2;
            break;
        }
        const u8 byte = Cp1251FromUnicode(cp);
        out[written++] = byte ? byte : u8(' ');
        consumed += length;
    }
    *outlen = written;
    *inlen = consumed;
    // Even with -2 the two counts are already set, so the caller knows how much was converted
    // before the bad sequence.
    return result < 0 ? result : written;
}

// ---------------------------------------------------------------------------------------
// File server callbacks.

int ReadCallback(void* context, char* buffer, int length)
{
    auto* file = static_cast<FileHandle*>(context);
    if (!file || !file->IsOpen() || length < 0)
        return -1;
    // Returning 0 tells libxml2 that the input has ended, so a read error has to be told apart and
    // returned as -1.
    const u32 n = file->Read(buffer, u32(length));
    if (file->GetFile()->HasError())
        return -1;
    return int(n);
}

int WriteCallback(void* context, const char* buffer, int length)
{
    auto* file = static_cast<FileHandle*>(context);
    if (!file || !file->IsOpen() || length < 0)
        return -1;
    const u32 n = file->Write(buffer, u32(length));
    // A short write counts as a failure too; otherwise a truncated file would pass for a saved
    // one.
    if (file->GetFile()->HasError() || n != u32(length))
        return -1;
    return int(n);
}

int CloseCallback(void* context)
{
    // The context is the heap-allocated FileHandle made by Load or Save, and libxml2 calls this
    // once it is done with the stream.
    delete static_cast<FileHandle*>(context);
    return 0;
}

// Forbids network access and silences messages. Blank text is not dropped, so the indentation
// between tags arrives as text nodes among the children.
constexpr int READ_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Maps libxml2's node types to the handle's own kinds. CDATA sections, processing instructions and
// a null node all end up as XML_NODE_OTHER.
XmlNodeKind KindOf(const xmlNode* node)
{
    if (!node)
        return XML_NODE_OTHER;
    switch (node->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return XML_NODE_DOCUMENT;
    case XML_ELEMENT_NODE:
        return XML_NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE:
        return XML_NODE_ATTRIBUTE;
    case XML_TEXT_NODE:
        return XML_NODE_TEXT;
    case XML_COMMENT_NODE:
        return XML_NODE_COMMENT;
    default:
        return XML_NODE_OTHER;
    }
}

bool NameEquals(const xmlNode* node, const char* name)
{
    // An exact, case-sensitive match; a null node or name on either side never matches.
    return node && node->name && name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// XmlFileNode

XmlFileNode::XmlFileNode() : m_position(TakePosition(nullptr, nullptr)) {}

XmlFileNode::XmlFileNode(_xmlNode* parent, _xmlNode* current) : m_position(TakePosition(parent, current)) {}

XmlFileNode::XmlFileNode(const char* name) : m_position(TakePosition(nullptr, nullptr))
{
    // The library must be up before xmlNewNode, or the node would come from a different allocator
    // than the one that later frees it.
    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    if (name && m_position)
        SetOwnedNode(xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>(name)));
}

// Takes the place alone: the new handle gets a record of its own with an empty text buffer, and
// the source keeps its ownership.
XmlFileNode::XmlFileNode(const XmlFileNode& other)
    : m_position(TakePosition(other.m_position ? other.m_position->parent : nullptr,
                              other.m_position ? other.m_position->current : nullptr))
{
}

XmlFileNode& XmlFileNode::operator=(const XmlFileNode& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

XmlFileNode::~XmlFileNode()
{
    // Must come before GivePosition, because the node to free is found through the record.
    FreeOwned();
    GivePosition(m_position);
    m_position = nullptr;
}

void XmlFileNode::FreeOwned()
{
    if (m_ownsNode && m_position && m_position->current) {
        // A document needs xmlFreeDoc, which also releases what belongs to the document as a
        // whole; a lone node goes with its subtree through xmlFreeNode.
        xmlNode* node = m_position->current;
        if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE)
            xmlFreeDoc(reinterpret_cast<xmlDoc*>(node));
        else
            xmlFreeNode(node);
        m_position->current = nullptr;
    }
    m_ownsNode = false;
}

void XmlFileNode::SetOwnedNode(_xmlNode* node)
{
    FreeOwned();
    if (!m_position)
        return;
    m_position->parent = nullptr;
    m_position->current = node;
    // A null node leaves the handle empty and not owning.
    m_ownsNode = node != nullptr;
}

void XmlFileNode::Copy(const XmlFileNode& other)
{
    if (this == &other)
        return;
    // Assigning to an owner destroys its tree, so other handles into that tree are dead
    // afterwards. FreeOwned also clears the flag, which leaves this handle a mere viewer of the
    // new place.
    FreeOwned();
    if (!m_position)
        return;
    m_position->parent = other.m_position ? other.m_position->parent : nullptr;
    m_position->current = other.m_position ? other.m_position->current : nullptr;
}

_xmlNode* XmlFileNode::GetNode() const
{
    return m_position ? m_position->current : nullptr;
}

XmlNodeKind XmlFileNode::GetType() const
{
    return KindOf(GetNode());
}

const char* XmlFileNode::GetName() const
{
    const xmlNode* node = GetNode();
    return node ? reinterpret_cast<const char*>(node->name) : nullptr;
}

const char* XmlFileNode::GetAttribute(const char* name)
{
    xmlNode* node = GetNode();
    if (!node || !name)
        return nullptr;
    // xmlGetProp returns a fresh copy that the caller must release. KeepText moves it into the
    // handle's buffer, so callers free nothing, but the pointer holds only until the next
    // attribute or content read through this handle.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return nullptr;
    const char* kept = KeepText(m_position, value);
    xmlFree(value);
    return kept;
}

bool XmlFileNode::SetAttribute(const char* name, const char* value)
{
    xmlNode* node = GetNode();
    if (!node || !name || !value || node->type != XML_ELEMENT_NODE)
        return false;
    // Replaces the value if the attribute exists and adds it otherwise.
    return xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value)) !=
           nullptr;
}

const char* XmlFileNode::GetContent()
{
    xmlNode* node = GetNode();
    if (!node)
        return "";
    // For an element this joins the text of all its descendants. The result shares the buffer with
    // GetAttribute, and a missing node or failed allocation gives an empty string, never null.
    xmlChar* content = xmlNodeGetContent(node);
    if (!content)
        return "";
    const char* kept = KeepText(m_position, content);
    xmlFree(content);
    return kept ? kept : "";
}

XmlFileNode::ConstIterT XmlFileNode::ChildrenBegin() const
{
    xmlNode* node = GetNode();
    // A node without children gives (node, null), which equals ChildrenEnd, so a loop over it ends
    // at once.
    return node ? ConstIterT(node, node->children) : ConstIterT(nullptr, nullptr);
}

XmlFileNode::ConstIterT XmlFileNode::ChildrenEnd() const
{
    xmlNode* node = GetNode();
    return ConstIterT(node, nullptr);
}

bool XmlFileNode::IsEmpty() const
{
    const xmlNode* node = GetNode();
    // Text and comments count as children, so an element holding nothing but a line break is not
    // empty.
    return !node || !node->children;
}

XmlFileNode::ConstIterT XmlFileNode::FindChildInRange(const ConstIterT& begin, const ConstIterT& end,
                                                       const char* name, XmlNodeKind kind)
{
    ConstIterT it(begin);
    // Stopping at the parent's own end as well keeps a range whose end is not reachable
    // from its begin from going round for ever.
    while (it != end && it.GetNode()) {
        const xmlNode* node = it.GetNode();
        if (KindOf(node) == kind && NameEquals(node, name))
            return it;
        ++it;
    }
    // Not found is reported as the caller's end, so results are to be compared with the end that
    // was passed in.
    return end;
}

XmlFileNode::ConstIterT XmlFileNode::FindChild(const char* name) const
{
    return FindChildInRange(ChildrenBegin(), ChildrenEnd(), name, XML_NODE_ELEMENT);
}

void XmlFileNode::RemoveChildren()
{
    xmlNode* node = GetNode();
    if (!node || node->type != XML_ELEMENT_NODE)
        return;
    xmlNode* child = node->children;
    while (child) {
        // Unlinking clears the sibling pointers, so the next child is read first. Iterators
        // standing on removed children must not be used afterwards.
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
}

// Puts a deep copy of the source before the position, or last if the position is at the end. The
// source stays where it is and may belong to another document; every refusal or failure returns
// ChildrenEnd.
XmlFileNode::ConstIterT XmlFileNode::InsertChildCopy(const ConstIterT& position, const XmlFileNode& source)
{
    xmlNode* node = GetNode();
    xmlNode* from = source.GetNode();
    if (!node || !from || (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE) ||
        KindOf(from) == XML_NODE_DOCUMENT || KindOf(from) == XML_NODE_ATTRIBUTE)
        return ChildrenEnd();
    // A position on a child of some other node is refused. A position past the end has no node to
    // check and means append.
    if (position.m_position && position.m_position->current && position.m_position->current->parent != node)
        return ChildrenEnd();
    // The copy is made for the target's document, with attributes and descendants, so it depends
    // on nothing in the source tree.
    xmlNode* copy = xmlDocCopyNode(from, node->doc, 1);
    if (!copy)
        return ChildrenEnd();
    // With children a, b, c, a position on b gives a, copy, b, c, and a null position adds the
    // copy after c.
    xmlNode* at = position.GetNode();
    xmlNode* added;
    if (!node->children)
        added = xmlAddChild(node, copy);
    else if (at == node->children)
        added = xmlAddPrevSibling(at, copy);
    else if (!at)
        added = xmlAddNextSibling(node->last, copy);
    else
        added = xmlAddPrevSibling(at, copy);
    // libxml2 may merge a text node into a neighbouring one and free the copy, so from here on
    // only the returned node is valid.
    if (!added) {
        xmlFreeNode(copy);
        return ChildrenEnd();
    }
    return ConstIterT(node, added);
}

// ---------------------------------------------------------------------------------------
// ConstIterT

XmlFileNode::ConstIterT& XmlFileNode::ConstIterT::operator++()
{
    // The children form a ring with the end as one extra stop: after the last child comes null,
    // and one more step leads back to the first.
    if (m_position) {
        if (m_position->current)
            m_position->current = m_position->current->next;
        else if (m_position->parent)
            m_position->current = m_position->parent->children;
    }
    return *this;
}

XmlFileNode::ConstIterT& XmlFileNode::ConstIterT::operator--()
{
    // Mirrors operator++: stepping back from the end gives the last child, and stepping back from
    // the first gives the end.
    if (m_position) {
        if (m_position->current)
            m_position->current = m_position->current->prev;
        else if (m_position->parent)
            m_position->current = m_position->parent->last;
    }
    return *this;
}

XmlFileNode::ConstIterT& XmlFileNode::ConstIterT::NextNamed(const char* name)
{
    // Steps before it tests, so the current node never matches itself; called at the end, it
    // starts over from the first child. Without a match it stops at the end.
    ++*this;
    while (m_position && m_position->current &&
           !(m_position->current->type == XML_ELEMENT_NODE && NameEquals(m_position->current, name)))
        ++*this;
    return *this;
}

bool XmlFileNode::ConstIterT::operator==(const ConstIterT& other) const
{
    // The parents are compared as well, because the ends of two different nodes both have a null
    // current node.
    const xmlNode* parentA = m_position ? m_position->parent : nullptr;
    const xmlNode* parentB = other.m_position ? other.m_position->parent : nullptr;
    return parentA == parentB && GetNode() == other.GetNode();
}

// ---------------------------------------------------------------------------------------
// XmlFile

void XmlFile::InitLibrary()
{
    if (g_libraryInitialized)
        return;
    filemem::TagScope scope(filemem::TAG_XML);
    AddPositionBlock();
    // The heap has to exist before xmlMemSetup, as XmlHeapMalloc returns null without it.
    g_xmlHeap = new UnlockedMemoryManager("Xml", XML_HEAP_BUDGET);
    if (Kernel* kernel = Kernel::Instance())
        kernel->RegisterUnlockedMemoryManager(g_xmlHeap);
    // Must precede xmlInitParser, which may already allocate; a block taken from one allocator and
    // freed by another would corrupt memory.
    xmlMemSetup(&XmlHeapFree, &XmlHeapMalloc, &XmlHeapRealloc, &XmlHeapStrdup);
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, &XmlSilentError);
    xmlSetStructuredErrorFunc(nullptr, &XmlSilentStructuredError);
    // Registered after the parser is up. From then on, documents that declare this encoding are
    // converted by the two functions above, on loading and on saving.
    xmlNewCharEncodingHandler(XML_ENCODING_1251, &Cp1251Input, &Cp1251Output);
    g_libraryInitialized = true;
}

void XmlFile::ShutdownLibrary()
{
    if (!g_libraryInitialized)
        return;
    if (g_livePositions != 0) {
        // Documents still alive would be freed into a heap that no longer exists.
        ZEL_LOG_ERROR("XmlFile::ShutdownLibrary: %u handles still alive, the library stays up", g_livePositions);
        return;
    }
    FreePositionBlocks();
    g_libraryInitialized = false;
    // Runs while the heap is still installed, since libxml2's global data, the encoding handler
    // included, was allocated there. Only then do the C functions return, and the heap is deleted
    // last.
    xmlCleanupParser();
    xmlMemSetup(&std::free, &std::malloc, &std::realloc, &::strdup);
    if (Kernel* kernel = Kernel::Instance())
        kernel->UnregisterUnlockedMemoryManager(g_xmlHeap);
    delete g_xmlHeap;
    g_xmlHeap = nullptr;
}

bool XmlFile::IsLibraryInitialized()
{
    return g_libraryInitialized;
}

XmlFile::XmlFile()
{
    if (!g_libraryInitialized)
        InitLibrary();
    // A file handle owns its document from the start; with no node yet, FreeOwned has nothing to
    // free.
    m_ownsNode = true;
}

XmlFile::~XmlFile() = default;

_xmlDoc* XmlFile::GetDocument() const
{
    // libxml2 lays out the leading fields of a document like those of a node, so the document can
    // stand in the node pointer, and the type field tells which it is.
    return reinterpret_cast<xmlDoc*>(GetNode());
}

void XmlFile::SetDocument(_xmlDoc* doc)
{
    SetOwnedNode(reinterpret_cast<xmlNode*>(doc));
    // SetOwnedNode clears the flag for a null document, so it is set again here.
    m_ownsNode = true;
}

bool XmlFile::Load(const char* fileName, FileAccess access)
{
    // The old document goes first, so a failed load leaves the file empty rather than with its
    // former content.
    SetDocument(nullptr);
    FileHandle file = FileServer::Get()->Open(fileName, FILE_OPEN_READ, access);
    if (!file.IsOpen())
        return false;
    // The handle moves to the heap because libxml2 keeps the pointer through the parse and gives
    // it back to CloseCallback, which deletes it.
    auto* context = new FileHandle(std::move(file));
    xmlDoc* doc = xmlReadIO(&ReadCallback, &CloseCallback, context, nullptr, nullptr, READ_OPTIONS);
    SetDocument(doc);
    return doc != nullptr;
}

bool XmlFile::LoadFromMemory(const void* data, u32 size)
{
    SetDocument(nullptr);
    // xmlReadMemory takes an int length, so anything above 2147483647 bytes is refused before the
    // cast.
    if (!data || size > 0x7FFFFFFFu)
        return false;
    xmlDoc* doc = xmlReadMemory(static_cast<const char*>(data), int(size), nullptr, nullptr, READ_OPTIONS);
    SetDocument(doc);
    return doc != nullptr;
}

bool XmlFile::New(const char* encoding)
{
    // Unlike the loading methods, this replaces the old document only once the new one exists.
    xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc)
        return false;
    // The document frees this string itself, so it must be a copy from libxml2's allocator. It
    // also decides the encoding that Save writes.
    if (encoding)
        doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(encoding));
    SetDocument(doc);
    return true;
}

bool XmlFile::Save(const char* fileName, FileAccess access)
{
    xmlDoc* doc = GetDocument();
    if (!doc)
        return false;
    FileHandle file = FileServer::Get()->Open(fileName, FILE_OPEN_WRITE, access);
    if (!file.IsOpen())
        return false;
    auto* context = new FileHandle(std::move(file));
    // No encoding is given here, so the document's own is used. Formatting indents only where no
    // text nodes are in the way, so a loaded file largely keeps its own layout.
    xmlSaveCtxt* save = xmlSaveToIO(&WriteCallback, &CloseCallback, context, nullptr, XML_SAVE_FORMAT);
    if (!save) {
        delete context;
        return false;
    }
    const long written = xmlSaveDoc(save, doc);
    // Closing flushes what is still buffered and runs CloseCallback, so it is needed even after a
    // failed save, and its result counts because the last write may fail here.
    const int closed = xmlSaveClose(save);
    return written >= 0 && closed >= 0;
}

} // namespace zel
