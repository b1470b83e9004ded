// The relationship table over arbitrary XML: the document is parsed and its first
// element goes through RelationshipTable::Load. Checks that
//   - every stored value is friendly, neutral or hostile,
//   - a load that succeeds from an element named otherwise never happens,
// and that nothing crashes or leaks. A broken invariant traps.
#include <cstring>

#include "FuzzSupport.h"
#include "game/entities/RelationshipTable.h"
#include "kernel/ClassRegistry.h"
#include "kernel/XmlFile.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    ClassRegistry::Register(&RelationshipTable::s_classDesc);
    XmlFile::InitLibrary();
    ready = RelationshipTable::Create() != nullptr;
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 65536)
        return 0;
    zel::fuzz::Reached();
    XmlFile doc;
    if (!doc.LoadFromMemory(data, static_cast<u32>(size)))
        return 0;
    XmlFileNode::ConstIterT root = doc.ChildrenBegin();
    while (root != doc.ChildrenEnd() && root->GetType() != XML_NODE_ELEMENT)
        ++root;
    const bool named = root != doc.ChildrenEnd() && std::strcmp(root->GetName(), "RelationshipTable") == 0;
    const bool ok = RelationshipTable::Load(root);
    fuzz::Check(!ok || named);
    const i32* entries = RelationshipTable::Get()->GetEntries();
    for (int i = 0; i < RELATIONSHIP_ENTRIES; ++i)
        fuzz::Check(entries[i] >= RELATIONSHIP_FRIENDLY && entries[i] <= RELATIONSHIP_HOSTILE);
    return 0;
}
