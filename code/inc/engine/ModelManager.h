// The cache of loaded models: one model per normalised name, handed to every user, a
// default model ("models/misc/no_model") standing in for models that do not load, and
// the release of a model when its last holder lets go.
//
//     RenderModel* m = ModelManager::Get()->LoadModel("models/cars/truck");
//     m->AddRef();                 // a holder
//     ...
//     m->Release();                // the last release hands it back to the manager
//
// A model loaded through TryLoadModel is kept: it stays while unheld until ReleaseUnused.
// Main thread only.
#pragma once

#include <vector>

#include "kernel/Types.h"

namespace zel {

class RenderModel;

constexpr u32 MODEL_MANAGER_CAPACITY = 512;
constexpr const char* DEFAULT_MODEL_NAME = "models/misc/no_model";
constexpr u32 MODEL_POOL_BLOCK = 64 * 1024;

class ModelManager {
public:
    // Makes the global manager, initialises it and registers "cl_listModels".
    static ModelManager* Create();
    // Shuts the global manager down and destroys it.
    static void Destroy();
    static ModelManager* Get();

    ModelManager();
    ~ModelManager();
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    void Init();
    // Frees every model (those still held are reported) and the pool.
    void Shutdown();
    // The text must outlive the manager.
    void SetDefaultModelName(const char* name) { m_defaultName = name; }

    // The model, loaded on first use; the default model (and IsUsingDefault) when it
    // does not load or the manager is full. No reference is added.
    RenderModel* LoadModel(const char* name);
    bool IsUsingDefault() const { return m_usingDefault; }
    // Loads and keeps the model; true when it is there.
    bool TryLoadModel(const char* name);
    RenderModel* FindModel(const char* name) const;
    // Loaded on first use with one reference of its own; null when it does not load.
    RenderModel* GetDefaultModel();
    // The developer pick list of loaded models (engine/ModelMenus.h).
    void ShowPickMenu();
    u32 GetModelCount() const { return u32(m_models.size()); }
    RenderModel* GetModel(u32 index) const { return index < m_models.size() ? m_models[index] : nullptr; }
    // A model without the keep flag is unloaded and its record goes back to the pool.
    void ReleaseModel(RenderModel* model);
    // Kept models without a holder are unloaded; the others lose the keep flag, so their
    // last release frees them.
    void ReleaseUnused();
    // "cl_listModels": one line per model, then the total.
    void ListModels() const;

    // Pool statistics for tests.
    u32 GetPoolBlockCount() const { return u32(m_blocks.size()); }

private:
    RenderModel* Load(const char* name, bool keep);
    RenderModel* TakeRecord();
    void FreeRecord(RenderModel* record);
    void Remove(RenderModel* model);

    std::vector<RenderModel*> m_models;
    RenderModel* m_defaultModel = nullptr;
    bool m_usingDefault = false;
    const char* m_defaultName = DEFAULT_MODEL_NAME;
    std::vector<u8*> m_blocks;
    u32 m_carved = 0; // records carved from the last block
    std::vector<RenderModel*> m_free; // released records, used before carving
};

} // namespace zel
