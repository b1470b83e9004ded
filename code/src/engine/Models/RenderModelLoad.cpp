// Loading a model from its name: the description text (".model") or the sibling chunk
// files, the skin files (".mdf") and hit boxes.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/RenderModel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Message.h"
#include "physics/PhysicsModel.h"
#include "rendersystem/Device.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/ResourceIds.h"

namespace zel {

namespace {

// A parse error in the lexer's form that lets the parse go on.
void ParseError(Lexan& lex, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ParseError(Lexan& lex, const char* format, ...)
{
    // A message longer than the buffer is cut by vsnprintf, which still ends it with a zero.
    char message[LEX_MAX_MESSAGE + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    ZEL_LOG_ERROR("%s(%d)Parser: %s", lex.GetSourceName(), lex.GetLine(), message);
}

// Reads tokens until the block opened before the call closes (depth 1 to 0).
void SkipBlock(Lexan& lex)
{
    // The caller must have taken the opening brace already, since counting starts at 1. For the
    // rest of "{ a { b } c }" the depth goes 1, 2, 1, 0 and the last brace is consumed too. The
    // end of the text also ends the loop, so an unclosed block can't hang it.
    LexToken t;
    int depth = 1;
    while (depth > 0 && lex.ReadToken(t)) {
        if (t.IsChar('{'))
            ++depth;
        else if (t.IsChar('}'))
            --depth;
    }
}

// The directory part of the model name joined with a file name from its description,
// the extension forced.
FixedPath ResolvePath(const FixedPath& modelName, const std::string& file, const char* extension)
{
    // For model "units/tank/body" and file "hull.x" with extension "mdl" this gives
    // "units/tank/hull.mdl". Normalizing comes last, over the joined path, because FromDescription
    // compares the skin paths as text to find skins that share a file.
    FixedPath path = modelName.GetDirectory();
    path.AppendPath(file.c_str());
    path.SetExtension(extension);
    path.NormalizePath();
    return path;
}

// Makes a new material on each call. The result is null when there is no manager or no default
// pattern, so callers must check it.
rend::Material* DefaultMaterial()
{
    rend::MaterialManager* manager = rend::MaterialManager::Get();
    rend::MaterialPattern* pattern = manager ? manager->GetDefaultPattern() : nullptr;
    return pattern ? pattern->CreateMaterial() : nullptr;
}

// The materials one model's skins make. Past the render system's live-material limit
// every further slot takes one shared default material (one ERROR per model): a mod with
// thousands of skin rows must not make millions of materials, nor renumber the live ones
// for each.
struct SkinMaterials {
    rend::Material* shared = nullptr; // made on first need; each slot holds a reference
    bool limitReported = false;

    // Tells whether the next slot must take the shared material. Once it has answered true it
    // stays true for this object, even if the live count drops later, so the error is logged once.
    // Without a manager there is no count to test and the answer is false.
    bool AtLimit(const char* file)
    {
        if (limitReported)
            return true; // for the rest of this model's load
        const rend::MaterialManager* manager = rend::MaterialManager::Get();
        if (!manager || manager->GetLiveMaterialCount() < rend::MATERIAL_ID_LIMIT)
            return false;
        ZEL_LOG_ERROR("Skin description file '%s': more than %u materials alive; its other materials and those of "
                      "the model's further skins are one default material",
                      file, rend::MATERIAL_ID_LIMIT);
        limitReported = true;
        return true;
    }
    // Adds no reference itself: the caller calls AddRef for each slot it fills. If no default
    // material can be made the result is null, and the next call tries again.
    rend::Material* Shared()
    {
        if (!shared)
            shared = DefaultMaterial();
        return shared;
    }
};

// One "skin" entry as read from the text. The entries are collected first, because the slot table
// needs both the final number of skins and the mesh's material count, and the text may give these
// in either order.
struct SkinDecl {
    FixedString<MODEL_SKIN_NAME_SIZE> name;
    FixedPath file;
    // All 64 bits are set by default, so a skin without a "materialsID" list gets a full mask.
    u32 mask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
};

} // namespace

// Holds no state: the functions fill the RenderModel passed in. When one of the two From functions
// returns false the model may be half filled, and it is Load or LoadFromText that calls Unload.
class ModelLoader {
public:
    static bool FromChunkFiles(RenderModel& m);
    static bool FromDescription(RenderModel& m, Lexan& lex);
    static void ParseHitBoxes(RenderModel& m, Lexan& lex);
    static void LoadSkinFile(RenderModel& m, const char* file, u32 row, SkinMaterials& made);
    static void PrepareMaterials(RenderModel& m);
};

bool RenderModel::Load(const char* name)
{
    MemoryTagScope tag("RenderModel");
    // A queued draw job may still read render data: it finishes first.
    rend::BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
    m_name.Assign(name ? name : "");
    m_name.NormalizePath();
    Lexan lex;
    // The description wins when its file opens. If it opens but fails to parse, the load fails;
    // the chunk files are tried only when there is no ".model" file to open.
    const bool ok = lex.OpenFile(FixedPath::WithExtension(m_name.CStr(), ".model").CStr(), LexanFlags::PathNames)
                        ? ModelLoader::FromDescription(*this, lex)
                        : ModelLoader::FromChunkFiles(*this);
    lex.Close();
    if (!ok)
        Unload();
    return ok;
}

// Works as Load does, but takes the description from memory. The ".model" name is built only to
// give the lexer a source name for its messages, and there is no fallback to chunk files.
bool RenderModel::LoadFromText(const char* name, const char* text, u32 length)
{
    MemoryTagScope tag("RenderModel");
    rend::BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
    m_name.Assign(name ? name : "");
    m_name.NormalizePath();
    Lexan lex;
    const FixedPath source = FixedPath::WithExtension(m_name.CStr(), ".model");
    const bool ok = lex.OpenBuffer(text, length, source.CStr(), LexanFlags::PathNames) &&
                    ModelLoader::FromDescription(*this, lex);
    lex.Close();
    if (!ok)
        Unload();
    return ok;
}

// Adds sequences to a model that keeps what it already has, so nothing is unloaded on failure. The
// result is true if at least one sequence was added. The lexer belongs to the caller and is not
// closed here.
bool RenderModel::LoadDescription(Lexan& lex)
{
    MemoryTagScope tag("RenderModel");
    rend::BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
    const FixedPath dir = m_name.GetDirectory();
    // One object serves all the sequences read in this call.
    AnimationFiles files;
    bool added = false;
    LexToken t;
    while (lex.ReadToken(t)) {
        if (!t.Equals("anim")) {
            ParseError(lex, "Unknown token '%s'", t.Text().c_str());
            continue;
        }
        auto seq = std::make_unique<Sequence>();
        if (!Sequence::Parse(*seq, lex, dir.CStr(), *this, &files))
            continue;
        // The limit is tested after the parse, so the lexer is already past this sequence and its
        // name is known for the message. The dropped one is freed by its unique_ptr.
        if (m_sequences.size() >= MODEL_MAX_SEQUENCES) {
            ZEL_LOG_ERROR("Model '%s' has more than %u sequences; '%s' is dropped", m_name.CStr(), MODEL_MAX_SEQUENCES,
                          seq->name.CStr());
            continue;
        }
        m_sequences.push_back(std::move(seq));
        added = true;
    }
    return added;
}

// Builds a model with a single skin from files that differ only in extension. The mesh must come
// first, since it sets the material count that sizes the slots and limits the skin file.
bool ModelLoader::FromChunkFiles(RenderModel& m)
{
    const FixedPath mesh = FixedPath::WithExtension(m.m_name.CStr(), ".mdl");
    if (!RenderModel::LoadMesh(m, mesh.CStr())) {
        ZEL_LOG_ERROR("Can't read mesh file '%s'", mesh.CStr());
        return false;
    }
    ModelSkin skin;
    skin.name = "default";
    m.m_skins.push_back(skin);
    m.m_slots.assign(m.m_materialCount, nullptr);
    SkinMaterials made;
    LoadSkinFile(m, FixedPath::WithExtension(m.m_name.CStr(), ".mdf").CStr(), 0, made);
    // The result is ignored here, so a model without a readable physics file still loads. In a
    // description a "physics" entry that can't be read fails the load.
    RenderModel::LoadPhysics(FixedPath::WithExtension(m.m_name.CStr(), ".mdp").CStr(), m);
    PrepareMaterials(m);
    return true;
}

// Works in two stages. The token loop loads mesh, physics and sequences at once but only collects
// skins and hit boxes; after it the skin rows are filled and the bone names looked up, when the
// whole text is known. A missing token after a keyword leaves the loop, and the checks below then
// decide on what was read.
bool ModelLoader::FromDescription(RenderModel& m, Lexan& lex)
{
    std::vector<SkinDecl> skins;
    AnimationFiles animationFiles; // shared by the model's sequences
    bool skinsRefused = false;
    LexToken t;
    while (lex.ReadToken(t)) {
        if (t.Equals("mesh")) {
            if (!lex.ReadToken(t))
                break;
            const FixedPath file = ResolvePath(m.m_name, t.Text(), "mdl");
            if (!RenderModel::LoadMesh(m, file.CStr())) {
                ZEL_LOG_ERROR("Can't read mesh file '%s' for model '%s'", file.CStr(), m.m_name.CStr());
                return false;
            }
        } else if (t.Equals("physics")) {
            if (!lex.ReadToken(t))
                break;
            const FixedPath file = ResolvePath(m.m_name, t.Text(), "mdp");
            if (!RenderModel::LoadPhysics(file.CStr(), m)) {
                ZEL_LOG_ERROR("Can't read physics from '%s' for model '%s'", file.CStr(), m.m_name.CStr());
                return false;
            }
        } else if (t.Equals("skin")) {
            SkinDecl skin;
            if (!lex.ReadToken(t))
                break;
            skin.name.AssignN(t.textStart, t.Length());
            if (!lex.ReadToken(t))
                break;
            skin.file = ResolvePath(m.m_name, t.Text(), "mdf");
            // The peek leaves the token in the stream, so when it is another keyword the main loop
            // reads it next.
            if (lex.PeekToken(t) && t.Equals("materialsID")) {
                lex.ReadToken(t);
                // A list replaces the full default mask, so it starts from zero.
                skin.mask[0] = skin.mask[1] = 0;
                while (lex.ReadTokenOnLine(t)) {
                    const u32 index = t.IsNumber() ? u32(t.GetInt()) : 0u;
                    // Index 37 sets bit 5 of the second word: 37 >> 5 is 1 and 37 & 31 is 5. A
                    // negative number becomes a huge unsigned one, so this test drops it along
                    // with those from 64 up.
                    if (index < 64)
                        skin.mask[index >> 5] |= 1u << (index & 31);
                }
            }
            // The test comes after the entry is read in full, so the tokens of a refused skin are
            // not taken for keywords.
            if (skins.size() >= MODEL_MAX_SKINS) {
                if (!skinsRefused)
                    ZEL_LOG_ERROR("Model '%s' has more than %u skins; skin '%s' and the rest are refused",
                                  m.m_name.CStr(), MODEL_MAX_SKINS, skin.name.CStr());
                skinsRefused = true;
                continue;
            }
            skins.push_back(skin);
        } else if (t.Equals("anim")) {
            auto seq = std::make_unique<Sequence>();
            const FixedPath dir = m.m_name.GetDirectory();
            if (!Sequence::Parse(*seq, lex, dir.CStr(), m, &animationFiles))
                continue;
            if (m.m_sequences.size() >= MODEL_MAX_SEQUENCES) {
                ZEL_LOG_ERROR("Model '%s' has more than %u sequences; '%s' is dropped", m.m_name.CStr(),
                              MODEL_MAX_SEQUENCES, seq->name.CStr());
                continue;
            }
            m.m_sequences.push_back(std::move(seq));
        } else if (t.Equals("moverBone")) {
            // The value must be on the keyword's own line, otherwise the mover bone is left as it
            // was. A name is looked up right here, unlike the hit box bones, so it depends on what
            // the model holds at this point of the text.
            if (lex.ReadTokenOnLine(t)) {
                if (t.IsNumber())
                    m.m_moverBone = t.GetInt();
                else
                    m.m_moverBone = m.GetBoneIndex(t.Text().c_str());
            }
        } else if (t.Equals("hitBoxes")) {
            ParseHitBoxes(m, lex);
        } else {
            ParseError(lex, "Unknown token '%s'", t.Text().c_str());
        }
    }

    if (skins.empty()) {
        ZEL_LOG_ERROR("Model '%s' contain no one skins", m.m_name.CStr());
        return false;
    }
    if (m.m_materialCount == 0) {
        ZEL_LOG_ERROR("Model '%s' contain no one material", m.m_name.CStr());
        return false;
    }
    m.m_skins.resize(skins.size());
    // One row of m_materialCount slots for each skin: 3 skins with 4 materials give 12 slots, and
    // row 2 starts at slot 8.
    m.m_slots.assign(skins.size() * m.m_materialCount, nullptr);
    SkinMaterials made;
    for (u32 k = 0; k < skins.size(); ++k) {
        ModelSkin& skin = m.m_skins[k];
        skin.name = skins[k].name;
        skin.meshMask[0] = skins[k].mask[0];
        skin.meshMask[1] = skins[k].mask[1];
        skin.row = k;
        for (u32 j = 0; j < k; ++j) {
            // Skins that name the same file share the row of the first one, so the file is read
            // once and its materials are made once. Files a, b, a give rows 0, 1, 0; the slots of
            // row 2 then stay null, so slots must be found through skin.row and not the skin's
            // index.
            if (skins[j].file.Compare(skins[j].file.Length(), skins[k].file.CStr(), skins[k].file.Length()) == 0) {
                skin.row = m.m_skins[j].row;
                break;
            }
        }
        if (skin.row == k)
            LoadSkinFile(m, skins[k].file.CStr(), k, made);
    }
    // Bone names are looked up only now because "hitBoxes" may stand before "mesh" in the text.
    // One unknown name discards all the model's hit boxes, but the load still succeeds.
    for (u32 i = 0; i < m.m_hitBoxCount; ++i) {
        HitBox& box = m.m_hitBoxes[i];
        box.bone = m.GetBoneIndex(box.boneName.CStr());
        if (box.bone < 0) {
            ZEL_LOG_ERROR("bad hit box bone name '%s' for model '%s'", box.boneName.CStr(), m.m_name.CStr());
            m.m_hitBoxCount = 0;
            break;
        }
    }
    PrepareMaterials(m);
    return true;
}

// Each box is a type number, a bone name and two vectors in parentheses. Boxes are added to those
// the model already has, so several blocks add up, and those stored before a bad entry are kept.
void ModelLoader::ParseHitBoxes(RenderModel& m, Lexan& lex)
{
    MemoryTagScope tag("RenderModel/Hitboxes");
    LexToken t;
    if (!lex.ReadToken(t) || t.IsNotChar('{')) {
        if (!lex.HasError())
            ParseError(lex, "Expected '{'");
        return;
    }
    const auto vector3 = [&lex](Vec3& out) {
        LexToken p;
        if (!lex.ReadToken(p)) {
            if (!lex.HasError())
                lex.Error("failed read expected token");
            return false;
        }
        if (p.IsNotChar('('))
            return false;
        if (!lex.ExpectFloat(out.x) || !lex.ExpectFloat(out.y) || !lex.ExpectFloat(out.z))
            return false;
        if (!lex.ReadToken(p)) {
            if (!lex.HasError())
                lex.Error("failed read expected token");
            return false;
        }
        return p.IsChar(')');
    };
    bool dropped = false;
    while (lex.ReadToken(t)) {
        if (t.IsChar('}'))
            return;
        // The token was read only to test for the closing brace; it goes back so that ExpectInt
        // can read it as the box type.
        lex.UnreadToken(t);
        HitBox box;
        // The chain stops at the first part that fails, so the parts are read in file order. The
        // comma operator stores the bone name before the origin is read, because that token must
        // be copied before parsing moves on.
        const char* failure = nullptr;
        if (!lex.ExpectInt(box.type))
            failure = "hbox type expected while parsing '%s'";
        else if (!lex.ReadToken(t) || t.IsChar('}') || t.IsChar('{'))
            failure = "hbox bone name expected while parsing '%s'";
        else if (box.boneName.AssignN(t.textStart, t.Length()), !vector3(box.origin))
            failure = "hbox origin expected while parsing '%s'";
        else if (!vector3(box.extents))
            failure = "hbox extents expected while parsing '%s'";
        if (failure) {
            ZEL_LOG_ERROR(failure, lex.GetSourceName());
            SkipBlock(lex);
            return;
        }
        // Boxes past the limit are still parsed, which keeps the lexer in step up to the closing
        // brace; only the first one is reported.
        if (m.m_hitBoxCount < MODEL_MAX_HITBOXES) {
            m.m_hitBoxes[m.m_hitBoxCount++] = box;
        } else if (!dropped) {
            ZEL_LOG_ERROR("Model '%s' has more than %u hit boxes; the others are dropped", m.m_name.CStr(),
                          MODEL_MAX_HITBOXES);
            dropped = true;
        }
    }
}

// Fills the one row of slots given by the row argument, which must already be allocated. It
// returns nothing, because a missing or short file is not fatal: slots left over are filled with
// default materials at the end.
void ModelLoader::LoadSkinFile(RenderModel& m, const char* file, u32 row, SkinMaterials& made)
{
    rend::Material** slots = m.m_slots.data() + size_t(row) * m.m_materialCount;
    rend::MaterialManager* manager = rend::MaterialManager::Get();
    u32 read = 0;
    Lexan lex;
    if (!lex.OpenFile(file, LexanFlags::PathNames)) {
        ZEL_LOG_ERROR("Cant open skin description file '%s'", file);
    } else {
        LexToken t;
        while (lex.ReadToken(t)) {
            if (t.Equals("materials")) {
                lex.ReadToken(t); // the opening brace
                bool closed = false;
                // The count is tested before the read, so a full row takes no further token. The
                // lexer then still stands inside the block, which is the state SkipBlock needs
                // below.
                while (read < m.m_materialCount && lex.ReadToken(t)) {
                    if (t.IsChar('}')) {
                        closed = true;
                        break;
                    }
                    if (!t.Equals("material")) {
                        ParseError(lex, "Expected 'material' from ( zel::RenderModel::LoadSkinFile )");
                        continue;
                    }
                    if (!lex.ReadToken(t))
                        break;
                    // Tested before the pattern is looked up, so that past the limit no new
                    // material is made at all.
                    if (made.AtLimit(file)) {
                        rend::Material* material = made.Shared();
                        if (!material)
                            break;
                        // The shared material keeps its own values: the block is skipped.
                        if (lex.PeekToken(t) && t.IsChar('{')) {
                            lex.ReadToken(t);
                            SkipBlock(lex);
                        }
                        material->AddRef();
                        slots[read++] = material;
                        continue;
                    }
                    // An unknown pattern name falls back to a default material, which still reads
                    // its values from this entry. If even that can't be made the loop ends, and
                    // the slots left go to the fill below.
                    rend::MaterialPattern* pattern = manager ? manager->FindPattern(t.Text().c_str()) : nullptr;
                    rend::Material* material = pattern ? pattern->CreateMaterial() : nullptr;
                    if (!material)
                        material = DefaultMaterial();
                    if (!material)
                        break;
                    rend::Material::LoadDefaults(lex, material);
                    material->AddRef();
                    slots[read++] = material;
                }
                // Materials past the model's count are not read.
                if (!closed && read >= m.m_materialCount)
                    SkipBlock(lex);
            } else if (lex.PeekToken(t) && t.IsChar('{')) {
                // A block under another keyword is skipped as a whole, so a "materials" word
                // nested in it is not taken for the real one.
                lex.ReadToken(t);
                SkipBlock(lex);
            } else {
                // Without a brace the next token is taken as the keyword's value and dropped, so
                // unknown entries are read in pairs.
                lex.ReadToken(t);
            }
        }
        lex.Close();
    }
    // A file that didn't open leaves read at 0 and so gets the whole row filled here. With 2 of 5
    // materials read, slots 2 to 4 are filled.
    if (read != m.m_materialCount) {
        ZEL_LOG_ERROR("Skin description file '%s' contain %u materials, that differ from model need %u", file, read,
                      m.m_materialCount);
        // A default material of its own for each missing slot while the live materials
        // fit; past the limit the model's one shared default.
        for (u32 i = read; i < m.m_materialCount; ++i) {
            slots[i] = made.AtLimit(file) ? made.Shared() : DefaultMaterial();
            // A slot stays null when no default material could be made; code that walks the slots
            // must allow for this, as PrepareMaterials does.
            if (slots[i])
                slots[i]->AddRef();
        }
    }
}

// Runs last in both load paths, once all the rows are filled.
void ModelLoader::PrepareMaterials(RenderModel& m)
{
    for (u32 k = 0; k < m.m_skins.size(); ++k) {
        if (m.m_skins[k].row != k)
            continue; // a shared row was prepared with its first skin
        for (u32 i = 0; i < m.m_materialCount; ++i)
            if (rend::Material* material = m.m_slots[size_t(k) * m.m_materialCount + i])
                material->Prepare();
    }
}

} // namespace zel
