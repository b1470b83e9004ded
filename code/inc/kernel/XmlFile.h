// XML documents: a thin wrapper over libxml2 for level scene files, entity containers,
// relationship tables and camera lists. XmlFile is a document loaded from or saved to
// the file server; XmlFileNode is a handle on one node; XmlFileNode::ConstIterT walks a
// node's children (all kinds) and is itself a handle on the node it stands on.
//
//     XmlFile doc;
//     if (doc.Load("levels/a/Scene.xml")) {
//         XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
//         for (auto it = scene->FindChild("Entity"); it != scene->ChildrenEnd(); it.NextNamed("Entity"))
//             const char* cls = it->GetAttribute("class");   // UTF-8
//     }
//
// Documents may be encoded in "windows-1251"; the wrapper converts them itself. The
// library is set up once (XmlFile::InitLibrary) and all its memory comes from the
// unlocked "Xml" heap, so all XML work runs on the main thread. Handles made from a
// document's nodes own nothing and must not outlive it. Failures are results (false,
// null, the end position); the wrapper logs nothing.
#pragma once

#include "kernel/FileServer.h"

struct _xmlNode;
struct _xmlDoc;

namespace zel {

enum XmlNodeKind : i32 {
    XML_NODE_DOCUMENT = 0,
    XML_NODE_ELEMENT = 1,
    XML_NODE_ATTRIBUTE = 2,
    XML_NODE_TEXT = 3,
    XML_NODE_COMMENT = 4,
    XML_NODE_OTHER = 5, // CDATA, entity reference, entity, processing instruction, or no node
};

constexpr u32 XML_HEAP_BUDGET = 256u << 20;
constexpr const char* XML_ENCODING_1251 = "windows-1251";

struct XmlPosition;

class XmlFileNode {
public:
    class ConstIterT;

    // A new element node with that name, owned by the handle.
    explicit XmlFileNode(const char* name);
    // A handle at the same position that owns nothing (the same as Copy).
    XmlFileNode(const XmlFileNode& other);
    XmlFileNode& operator=(const XmlFileNode& other);
    virtual ~XmlFileNode();

    // Moves this handle to the other's position; it owns nothing afterwards.
    void Copy(const XmlFileNode& other);

    XmlNodeKind GetType() const;
    // The node's name, or null without a node.
    const char* GetName() const;
    // The value in UTF-8, or null. Valid until the next GetAttribute on this handle.
    const char* GetAttribute(const char* name);
    bool SetAttribute(const char* name, const char* value);
    // The node's text content in UTF-8 (empty without a node); valid like GetAttribute.
    const char* GetContent();

    ConstIterT ChildrenBegin() const;
    ConstIterT ChildrenEnd() const;
    // True without a node, or when the node has no children.
    bool IsEmpty() const;
    // The first position in [begin, end) whose node has exactly that name and kind.
    static ConstIterT FindChildInRange(const ConstIterT& begin, const ConstIterT& end, const char* name,
                                       XmlNodeKind kind);
    // The first element child with that name, or ChildrenEnd.
    ConstIterT FindChild(const char* name) const;
    // Inserts a deep copy of source before position (at ChildrenEnd: appends); returns
    // the position of the new node.
    ConstIterT InsertChildCopy(const ConstIterT& position, const XmlFileNode& source);
    // Removes and frees every child node of an element (handles on them become stale).
    void RemoveChildren();

    // The libxml2 node (null without one).
    _xmlNode* GetNode() const;

protected:
    // A handle with neither parent nor node.
    XmlFileNode();
    XmlFileNode(_xmlNode* parent, _xmlNode* current);
    void SetOwnedNode(_xmlNode* node);
    void FreeOwned();

    XmlPosition* m_position = nullptr;
    bool m_ownsNode = false;
};

// A position among a node's children. The end position lies between the last and the
// first child: incrementing it gives the first child, decrementing it the last.
class XmlFileNode::ConstIterT : public XmlFileNode {
public:
    ConstIterT() = default;
    ConstIterT(const ConstIterT& other) = default;
    ConstIterT& operator=(const ConstIterT& other) = default;

    ConstIterT& operator++();
    ConstIterT& operator--();
    // Steps forward at least once, then on until an element with that name or the end.
    ConstIterT& NextNamed(const char* name);
    bool operator==(const ConstIterT& other) const;
    bool operator!=(const ConstIterT& other) const { return !(*this == other); }
    XmlFileNode& operator*() { return *this; }
    XmlFileNode* operator->() { return this; }
    const XmlFileNode& operator*() const { return *this; }
    const XmlFileNode* operator->() const { return this; }

private:
    friend class XmlFileNode;
    ConstIterT(_xmlNode* parent, _xmlNode* current) : XmlFileNode(parent, current) {}
};

class XmlFile : public XmlFileNode {
public:
    // Once per process; ShutdownLibrary tears it down (documents must be gone by then).
    static void InitLibrary();
    static void ShutdownLibrary();
    static bool IsLibraryInitialized();

    // An empty document handle.
    XmlFile();
    ~XmlFile() override;
    XmlFile(const XmlFile&) = delete;
    XmlFile& operator=(const XmlFile&) = delete;

    // Parses the file (no network, no error reports). A document held before is freed.
    bool Load(const char* fileName, FileAccess access = FILE_ACCESS_DATA);
    // Parses a document from memory (fuzzing, tests).
    bool LoadFromMemory(const void* data, u32 size);
    // Writes the document indented, in the encoding its declaration names.
    bool Save(const char* fileName, FileAccess access = FILE_ACCESS_DATA);
    // Replaces the held document with a new empty one (version "1.0", the given encoding
    // or UTF-8 when null), to be filled with InsertChildCopy and saved.
    bool New(const char* encoding = nullptr);

    _xmlDoc* GetDocument() const;

private:
    void SetDocument(_xmlDoc* doc);
};

} // namespace zel
