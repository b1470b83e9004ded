/*
 * Keeps a pool of model records and the list of models loaded into them, and hands out pointers to
 * them by name. A request first searches the list by normalized path. On a miss it takes raw
 * memory from the pool, constructs a record there, loads it, and lists it only if loading
 * succeeds. Destroyed records go onto a free list for reuse, and the blocks themselves are
 * returned to the heap at shutdown. The keep flag and the reference count together decide when a
 * listed model may go.
 */
#include "engine/ModelManager.h"

#include <algorithm>
#include <new>

#include "engine/RenderModel.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel {

namespace {

ModelManager* s_manager = nullptr;

// Records are carved front to back from blocks of 64 KB.
constexpr u32 RECORDS_PER_BLOCK = MODEL_POOL_BLOCK / sizeof(RenderModel) > 0 ? MODEL_POOL_BLOCK / sizeof(RenderModel) : 1;
// A block is sized to whole records, so carving never leaves a partial one. A record larger than
// the pool block gets a block to itself.
constexpr size_t BLOCK_BYTES = RECORDS_PER_BLOCK * sizeof(RenderModel);
constexpr std::align_val_t RECORD_ALIGN{alignof(RenderModel)};

void Cmd_ListModels(const ConCmdArgs&)
{
    if (s_manager)
        s_manager->ListModels();
}

} // namespace

// Calling this again returns the existing manager without another Init. The command lookup is
// needed because Destroy leaves the command registered, and a later Create must not register it
// twice.
ModelManager* ModelManager::Create()
{
    if (s_manager)
        return s_manager;
    MemoryTagScope tag("ModelManager");
    s_manager = new ModelManager;
    s_manager->Init();
    if (!ConCmdSystem::FindCommand("cl_listModels"))
        ConCmdSystem::RegisterCommand("cl_listModels", Cmd_ListModels);
    return s_manager;
}

void ModelManager::Destroy()
{
    delete s_manager;
    s_manager = nullptr;
}

ModelManager* ModelManager::Get()
{
    return s_manager;
}

ModelManager::ModelManager()
{
    m_models.reserve(MODEL_MANAGER_CAPACITY);
}

ModelManager::~ModelManager()
{
    Shutdown();
}

// An already allocated block is kept, so a repeated Init neither leaks memory nor restarts the
// carving over live records.
void ModelManager::Init()
{
    m_usingDefault = false;
    m_defaultName = DEFAULT_MODEL_NAME;
    if (m_blocks.empty()) {
        MemoryTagScope tag("ModelManager");
        m_blocks.push_back(static_cast<u8*>(::operator new(BLOCK_BYTES, RECORD_ALIGN)));
        m_carved = 0;
    }
}

void ModelManager::Shutdown()
{
    // The member is cleared before the release, so nothing reached from Release still sees the
    // pointer as the default. This must come before the loop, which destroys records whatever
    // their count.
    if (RenderModel* model = m_defaultModel) {
        m_defaultModel = nullptr;
        model->Release(); // unheld otherwise: handed back at once
    }
    for (RenderModel* model : m_models) {
        if (model->GetRefCount() > 0)
            ZEL_LOG_ERROR("Model '%s' has references (%d)", model->GetName(), model->GetRefCount());
        FreeRecord(model);
    }
    m_models.clear();
    m_free.clear();
    for (u8* block : m_blocks)
        ::operator delete(block, RECORD_ALIGN);
    m_blocks.clear();
    m_carved = 0;
}

// Returns unconstructed memory, which the caller must fill by placement new. Freed records are
// used first. Otherwise m_carved counts the records taken from the last block, and a full block
// leads to a new one with the count back at 0.
RenderModel* ModelManager::TakeRecord()
{
    if (!m_free.empty()) {
        RenderModel* record = m_free.back();
        m_free.pop_back();
        return record;
    }
    if (m_blocks.empty() || m_carved >= RECORDS_PER_BLOCK) {
        MemoryTagScope tag("ModelManager");
        m_blocks.push_back(static_cast<u8*>(::operator new(BLOCK_BYTES, RECORD_ALIGN)));
        m_carved = 0;
    }
    return reinterpret_cast<RenderModel*>(m_blocks.back() + sizeof(RenderModel) * m_carved++);
}

// Runs the destructor but keeps the memory for TakeRecord. The model must no longer be used
// through m_models, so callers unlist it first or, in Shutdown, clear the list afterwards.
void ModelManager::FreeRecord(RenderModel* record)
{
    record->~RenderModel();
    m_free.push_back(record);
}

void ModelManager::Remove(RenderModel* model)
{
    auto it = std::find(m_models.begin(), m_models.end(), model);
    if (it != m_models.end())
        m_models.erase(it);
}

RenderModel* ModelManager::FindModel(const char* name) const
{
    FixedPath wanted(name ? name : "");
    wanted.NormalizePath();
    for (RenderModel* model : m_models)
        if (wanted.EqualsCStr(model->GetName()))
            return model;
    return nullptr;
}

// The search precedes the capacity check, so a model already loaded is still returned when the
// manager is full. In that case its keep flag stays as it was and the argument is ignored.
RenderModel* ModelManager::Load(const char* name, bool keep)
{
    if (RenderModel* found = FindModel(name))
        return found;
    if (m_models.size() >= MODEL_MANAGER_CAPACITY) {
        ZEL_LOG_ERROR("ModelManager::Load: all %u models are in use; '%s' is refused", MODEL_MANAGER_CAPACITY,
                      name ? name : "");
        return nullptr;
    }
    MemoryTagScope tag("ModelManager");
    RenderModel* model = new (TakeRecord()) RenderModel(this, keep);
    if (!model->Load(name)) {
        // The record has not been listed yet, so freeing it is enough.
        FreeRecord(model);
        return nullptr;
    }
    m_models.push_back(model);
    return model;
}

RenderModel* ModelManager::LoadModel(const char* name)
{
    if (RenderModel* model = Load(name, false)) {
        m_usingDefault = false;
        return model;
    }
    ZEL_LOG_ERROR("Model '%s' not found - using default model", name ? name : "");
    m_usingDefault = true;
    return GetDefaultModel();
}

bool ModelManager::TryLoadModel(const char* name)
{
    return Load(name, true) != nullptr;
}

// The manager takes one reference of its own when the default is first loaded. If that load fails
// the pointer stays null, and the next call tries again.
RenderModel* ModelManager::GetDefaultModel()
{
    if (!m_defaultModel) {
        m_defaultModel = Load(m_defaultName, false);
        if (m_defaultModel)
            m_defaultModel->AddRef();
    }
    return m_defaultModel;
}

void ModelManager::ReleaseModel(RenderModel* model)
{
    if (!model || model->GetKeep())
        return;
    // The list is searched by address before anything is destroyed, so an unlisted pointer is
    // never dereferenced past the keep test above or put on the free list.
    if (std::find(m_models.begin(), m_models.end(), model) == m_models.end())
        return;
    Remove(model);
    FreeRecord(model);
}

// Looks at kept models and passes over the others. Erasing moves the next model into slot i, so
// the index advances just when the current model stays.
void ModelManager::ReleaseUnused()
{
    for (size_t i = 0; i < m_models.size();) {
        RenderModel* model = m_models[i];
        if (!model->GetKeep()) {
            ++i;
        } else if (model->GetRefCount() > 0) {
            // Still held: its last holder's release frees it.
            model->SetKeep(false);
            ++i;
        } else {
            m_models.erase(m_models.begin() + i);
            FreeRecord(model);
        }
    }
}

void ModelManager::ListModels() const
{
    for (const RenderModel* model : m_models)
        Log::ConsolePrintf("%2d %s", model->GetRefCount(), model->GetName());
    Log::ConsolePrintf("^5--------------------------------------------------------------------");
    Log::ConsolePrintf("Total number of models:         %d", int(m_models.size()));
}

} // namespace zel
