// Physics materials: the script tables of "GameData/physics/main.lua" and the layer
// materials made from them.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsInternal.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel {

namespace {

// Runs the Lua material file and turns material definitions into layer materials. LoadMaterials
// keeps the tables Physics and Physics.Materials in two file-wide handles, which the getters hand
// out and ReleaseMaterialTables drops. CreateMaterial reads a definition over the layer's
// defaults, validates it and returns the material's index. That index is how shapes refer to a
// material, and the lookups at the end follow it to the game material kept in userData.
ScriptDict s_physicsTable;
ScriptDict s_materialsTable;

const char* const MATERIALS_FILE = "GameData/physics/main.lua";

// A combine mode key: out of 0..3 it stays at average with an INFO line.
void ReadCombineMode(const ScriptDict& def, const char* key, const char* name, u32& mode)
{
    int value = 0;
    // A missing key leaves mode at the value the description started with.
    if (!def.GetInt(key, value))
        return;
    if (value < 0 || value > 3) {
        ZEL_LOG_INFO("Material '%s': '%s' - invalid value '%d'. set to default: NX_CM_AVERAGE", name ? name : "", key,
                     value);
        return;
    }
    mode = u32(value);
}

bool Valid(const sdk::MaterialDesc& d)
{
    // Written so that a NaN fails every test, as a negative friction does.
    const float numbers[] = {d.dynamicFriction, d.staticFriction, d.restitution, d.dynamicFrictionV,
                             d.staticFrictionV, d.dirOfAnisotropy.x, d.dirOfAnisotropy.y, d.dirOfAnisotropy.z};
    for (float v : numbers)
        if (!std::isfinite(v))
            return false;
    if (d.dynamicFriction < 0.0f || d.staticFriction < 0.0f || d.restitution < 0.0f || d.restitution > 1.0f)
        return false;
    // The V frictions and the direction's length matter only for an anisotropic material, though
    // all of them must be finite in any case.
    if (d.flags & sdk::MF_ANISOTROPIC) {
        // The squared length is tested, so lengths from about 0.990 to 1.015 pass. The direction
        // (0.6, 0.8, 0) gives 1 and passes; (1, 1, 0) gives 2 and is refused, as nothing here
        // normalizes it.
        const float len2 = d.dirOfAnisotropy.Dot(d.dirOfAnisotropy);
        if (len2 < 0.98f || len2 > 1.03f || d.dynamicFrictionV < 0.0f || d.staticFrictionV < 0.0f)
            return false;
    }
    return d.frictionCombineMode < 4 && d.restitutionCombineMode < 4;
}

} // namespace

namespace physics_internal {
void ReleaseMaterialTables()
{
    s_materialsTable.Release();
    s_physicsTable.Release();
}
} // namespace physics_internal

const ScriptDict& PhysicsWorld::GetPhysicsTable()
{
    // A reference to the shared handle: a later LoadMaterials or ReleaseMaterialTables changes
    // what the caller sees through it.
    return s_physicsTable;
}

const ScriptDict& PhysicsWorld::GetMaterialsTable()
{
    return s_materialsTable;
}

void PhysicsWorld::LoadMaterials()
{
    ScriptServer* scripts = ScriptServer::Get();
    // Without a script state the handles keep whatever they held.
    if (!scripts || !scripts->GetState())
        return;
    // A failed run is logged but does not stop the load: the tables it did not define are created
    // below, so both handles still end up on tables.
    if (!scripts->RunDataFile(MATERIALS_FILE))
        ZEL_LOG_ERROR("PhysicsWorld::LoadMaterials: %s", scripts->GetLastError());
    ScriptDict globals;
    scripts->GetGlobals(globals);
    ScriptDict physics;
    if (!globals.GetDict("Physics", physics)) {
        ZEL_LOG_WARNING("Global table 'Physics' not found. Creates an empty table.");
        physics.NewTable(scripts->GetState());
        // Stored back into the globals, so that scripts and this code work on the same table.
        globals.SetDict("Physics", physics);
    }
    ScriptDict materials;
    if (!physics.GetDict("Materials", materials)) {
        ZEL_LOG_WARNING("Table 'Physics.Materials' not found. Creates an empty table and 'default' material table.");
        materials.NewTable(scripts->GetState());
        ScriptDict defaults;
        defaults.NewTable(scripts->GetState());
        // The table is left empty, so a material made from it takes the layer's default values.
        materials.SetDict("default", defaults);
        physics.SetDict("Materials", materials);
    }
    s_physicsTable = physics;
    s_materialsTable = materials;
}

u16 PhysicsWorld::CreateMaterial(const ScriptDict& def, const char* name, ai::GameMaterial* userData)
{
    sdk::Scene* scene = GetScene();
    if (!scene) {
        ZEL_LOG_ERROR("PhysicsWorld::CreateMaterial: no scene for material '%s'", name ? name : "");
        return PHYSICS_INVALID_MATERIAL;
    }
    // Keys absent from the definition keep the defaults of this description.
    sdk::MaterialDesc d;
    def.GetFloat("dynamic", d.dynamicFriction);
    def.GetFloat("static", d.staticFriction);
    def.GetFloat("restitution", d.restitution);
    bool anisotropic = false;
    if (def.GetBool("anisotropic", anisotropic) && anisotropic) {
        d.flags |= sdk::MF_ANISOTROPIC;
        def.GetFloat("dynamicV", d.dynamicFrictionV);
        def.GetFloat("staticV", d.staticFrictionV);
        const char* text = nullptr;
        float x, y, z;
        // All three numbers are needed: "1 0" scans only two and leaves the default direction. The
        // vector is mirrored into the layer's space like any other direction.
        if (def.GetString("anisotropy_dir", text) && text && std::sscanf(text, "%f %f %f", &x, &y, &z) == 3)
            d.dirOfAnisotropy = ToSdk(Vec3(x, y, z));
    }
    bool flag = false;
    if (def.GetBool("disable_friction", flag) && flag)
        d.flags |= sdk::MF_DISABLE_FRICTION;
    flag = false;
    if (def.GetBool("disable_strong_friction", flag) && flag)
        d.flags |= sdk::MF_DISABLE_STRONG_FRICTION;
    ReadCombineMode(def, "friction_combine_mode", name, d.frictionCombineMode);
    ReadCombineMode(def, "restitution_combine_mode", name, d.restitutionCombineMode);

    if (!Valid(d)) {
        if (name && std::strcmp(name, "default") == 0) {
            ZEL_LOG_WARNING("Phys material '%s': invalid definition, setting default values", name);
            // The whole description is replaced, so the valid keys of the bad definition are lost
            // too.
            d = sdk::MaterialDesc();
        } else {
            ZEL_LOG_WARNING("Phys material '%s': invalid definition", name ? name : "");
            return PHYSICS_INVALID_MATERIAL;
        }
    }
    sdk::Material* material = nullptr;
    if (name && std::strcmp(name, "Default") == 0) {
        // Index 0 is the material that ReleaseMaterial moves orphaned shapes to, so it is
        // redefined in place and keeps its index.
        material = scene->GetMaterialFromIndex(0);
        material->LoadFromDesc(d);
    } else {
        material = scene->CreateMaterial(d);
        if (!material) {
            ZEL_LOG_WARNING("Phys material '%s': unexpected critical error", name ? name : "");
            return PHYSICS_INVALID_MATERIAL;
        }
    }
    // Only the pointer is stored; GetShapeGameMaterialByIndex hands it out later, so the game
    // material has to outlive this one or be detached first.
    material->userData = userData;
    return material->GetIndex();
}

void PhysicsWorld::ReleaseMaterial(u16 index)
{
    sdk::Scene* scene = GetScene();
    if (!scene)
        return;
    // Shapes that still use the material fall back to the default before it goes.
    for (u32 i = 0; i < scene->GetActorCount(); ++i) {
        const sdk::Actor* a = scene->GetActors()[i];
        // Visits every shape of every actor in the scene, so the cost grows with the scene and not
        // with the number of users of the material.
        for (u32 k = 0; k < a->GetShapeCount(); ++k)
            if (a->GetShapes()[k]->GetMaterial() == index)
                a->GetShapes()[k]->SetMaterial(0);
    }
    if (sdk::Material* m = scene->GetMaterialFromIndex(index))
        scene->ReleaseMaterial(*m);
}

ai::GameMaterial* PhysicsShared::GetShapeGameMaterial(const sdk::Shape& shape)
{
    return GetShapeGameMaterialByIndex(shape.GetMaterial());
}

ai::GameMaterial* PhysicsShared::GetShapeGameMaterialByIndex(u16 index)
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    // Null comes back for a missing scene, an unknown index and a material without a game material
    // alike.
    sdk::Material* m = scene ? scene->GetMaterialFromIndex(index) : nullptr;
    return m ? static_cast<ai::GameMaterial*>(m->userData) : nullptr;
}

} // namespace zel
