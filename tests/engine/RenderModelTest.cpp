// Render models from their files: the lone mesh file, description statements, skins and
// their files, hit boxes, and the activity names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/ModelTestUtil.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialPattern.h"

namespace zel::test {

namespace {

using Chunks = std::vector<std::pair<u32, std::vector<u8>>>;

// Three box meshes of materials 0, 1 and 0 over a skeleton of four bones.
Chunks ThreeMeshes()
{
    models::SkeletonDesc skeleton = ChainSkeleton(4);
    std::strcpy(skeleton.bones[2].name, "hand");
    return {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("a", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))},
            {MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("b", Vec3(0, 0, 0), Vec3(1, 1, 1), 1))},
            {MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("c", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))},
            {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}};
}

const char* const TWO_MATERIALS = "materials {\n material defaultmaterial { }\n material defaultmaterial { }\n}\n";

// Each test writes its files, calls StartData and then loads, in that order. Models come back as
// unique pointers, so a test decides when they are freed and can then count the geometries still
// alive.
class RenderModelFiles : public ModelDataTest {
protected:
    // Loads models/test/<name> into a fresh record.
    std::unique_ptr<RenderModel> Load(const char* name, bool expected = true)
    {
        // The record is returned even when the load is expected to fail, so a test can look at
        // what is left in it. A result that is not kept is destroyed at the end of the statement,
        // along with its geometries.
        auto model = std::make_unique<RenderModel>();
        EXPECT_EQ(model->Load((std::string("models/test/") + name).c_str()), expected) << name;
        return model;
    }
    void Describe(const char* name, const std::string& text) { AddFile(std::string("models/test/") + name, text); }
};

} // namespace

TEST_F(RenderModelFiles, ALoneMeshFileLoadsWithTheDefaultSkin)
{
    AddModelFile("models/test/lone.mdl", ThreeMeshes());
    Describe("lone.mdf", TWO_MATERIALS);
    StartData();
    LogCapture log(LOG_MASK_PROBLEMS);
    auto model = Load("lone");
    // The name is stored with backslashes, although it was given with forward slashes.
    EXPECT_STREQ(model->GetName(), "models\\test\\lone");
    EXPECT_EQ(model->GetMeshCount(), 3u);
    ASSERT_EQ(model->GetSkinCount(), 1u);
    EXPECT_STREQ(model->GetSkin(0).name.CStr(), "default");
    // The default skin has all 64 mask bits set, not just the three that this model's meshes use.
    for (u32 i = 0; i < 64; ++i)
        EXPECT_TRUE(model->GetSkin(0).ShowsMesh(i));
    EXPECT_EQ(model->GetSkinIndex("default"), 0);
    // Skin names are compared with their case, and so are the bone names further down, unlike the
    // paths of skin files.
    EXPECT_EQ(model->GetSkinIndex("Default"), -1);
    EXPECT_EQ(model->GetMaterialCount(), 2u);
    ASSERT_NE(model->GetSkinMaterial(0, 1), nullptr);
    // The description names the same material twice, yet the slot's material has one reference:
    // two slots do not share one object.
    EXPECT_EQ(model->GetSkinMaterial(0, 1)->GetRefCount(), 1);
    EXPECT_EQ(model->GetCollisionModel(), nullptr);
    EXPECT_FALSE(log.ContainsAny(".mdp")) << "a missing collision file is no complaint";
    EXPECT_EQ(model->GetBoneIndex("hand"), 2);
    EXPECT_EQ(model->GetBoneIndex("Hand"), -1);
    // The model owns the geometries of its meshes, so it has to go before the live ones are
    // counted.
    model.reset();
    EXPECT_EQ(LiveGeometries(), 0u);
}

TEST_F(RenderModelFiles, MissingOrShortSkinFilesFillDefaultMaterials)
{
    AddModelFile("models/test/short.mdl", ThreeMeshes());
    // Besides being one material short, this text ends without its closing brace. The one material
    // that was read still counts, and the second slot is filled with a default.
    Describe("short.mdf", "materials {\n material defaultmaterial { }\n");
    AddModelFile("models/test/bare.mdl", ThreeMeshes());
    StartData();
    LogCapture log(LOG_ERROR);
    // Both loads are expected to succeed: a short or missing skin file costs an error line, not
    // the model.
    auto shortSkin = Load("short");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "contain 1 materials, that differ from model need 2"));
    auto bare = Load("bare");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cant open skin description file 'models\\test\\bare.mdf'"));
    for (RenderModel* m : {shortSkin.get(), bare.get()})
        for (u32 i = 0; i < 2; ++i) {
            ASSERT_NE(m->GetSkinMaterial(0, i), nullptr);
            // A count of 1 shows that the filled slots do not share a default material, neither
            // inside one model nor between the two.
            EXPECT_EQ(m->GetSkinMaterial(0, i)->GetRefCount(), 1);
        }
    // A missing mesh file, unlike a missing skin file, fails the load, and the record stays
    // without meshes.
    EXPECT_FALSE(Load("absent", false)->GetMeshCount());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't read mesh file 'models\\test\\absent.mdl'"));
}

// 3,000 skin lines, each its own file, once made a row of material slots apiece: a model
// holds at most MODEL_MAX_SKINS skins, the rest refused with one ERROR naming the model.
TEST_F(RenderModelFiles, SkinsPastTheLimitAreRefusedWithOneError)
{
    AddModelFile("models/test/parts/body.mdl", ThreeMeshes());
    std::string text = "mesh parts/body\n";
    // Each line names a different file, and none of them exists. No row can be shared between
    // skins, so each skin kept needs a row of its own.
    for (int i = 0; i < 3000; ++i)
        text += "skin s" + std::to_string(i) + " parts/none" + std::to_string(i) + "\n";
    Describe("many.model", text);
    StartData();
    LogCapture log(LOG_ERROR);
    auto model = Load("many");
    EXPECT_EQ(model->GetSkinCount(), MODEL_MAX_SKINS);
    // Counts the lines about the limit. Skins s0 to s255 are kept and 2744 are refused, yet there
    // must be one line, and it names s256, the first one refused.
    int refused = 0;
    for (const LogCapture::Line& line : log.Lines())
        refused += line.text.find("has more than 256 skins") != std::string::npos;
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Model 'models\\test\\many' has more than 256 skins; skin 's256'"));
    // Skin 255 is the last valid index. Its file is missing, so the material found here is a
    // default one.
    EXPECT_NE(model->GetSkinMaterial(MODEL_MAX_SKINS - 1, 0), nullptr) << "the last skin kept is usable";
}

TEST_F(RenderModelFiles, SkinsShareTheRowOfOneFileAndShowTheirMeshes)
{
    AddModelFile("models/test/parts/body.mdl", ThreeMeshes());
    // Left one material short on purpose: each read of the file logs an error, so counting those
    // lines counts the reads.
    AddFile("models/test/parts/red.mdf", "materials {\n material defaultmaterial { }\n}\n"); // one short
    AddFile("models/test/parts/blue.mdf", TWO_MATERIALS);
    // The paths cover three spellings: with the extension, without it, and in another case. Skins
    // "red" and "again" therefore name one file. Mesh 70 in "again" has no mask bit, and "x" in
    // "odd" is not a number.
    Describe("car.model", "mesh parts/body\n"
                          "skin red parts/red.mdf materialsID 0 2\n"
                          "skin blue parts/blue\n"
                          "skin again parts/RED materialsID 70\n"
                          "skin odd parts/blue materialsID x 1\n");
    StartData();
    LogCapture log(LOG_ERROR);
    auto model = Load("car");
    ASSERT_EQ(model->GetSkinCount(), 4u);
    u32 reads = 0;
    for (const LogCapture::Line& line : log.Lines())
        reads += line.text.find("red.mdf' contain 1 materials") != std::string::npos;
    EXPECT_EQ(reads, 1u) << "the file of two skins is read once";
    // Skins 0 and 2 give the same pointer because they use the same row. The row holds one
    // reference to its material, however many skins use it.
    EXPECT_EQ(model->GetSkinMaterial(0, 0), model->GetSkinMaterial(2, 0)) << "one row";
    EXPECT_NE(model->GetSkinMaterial(0, 0), model->GetSkinMaterial(1, 0));
    EXPECT_EQ(model->GetSkinMaterial(0, 0)->GetRefCount(), 1);
    const ModelSkin& red = model->GetSkin(0);
    // The list "0 2" sets bits 0 and 2, a mask of 5, so mesh 1 is the one hidden.
    EXPECT_TRUE(red.ShowsMesh(0));
    EXPECT_FALSE(red.ShowsMesh(1));
    EXPECT_TRUE(red.ShowsMesh(2));
    EXPECT_TRUE(red.ShowsMesh(64)) << "meshes from 64 on always show";
    // The list holds 70 alone, so no bit may be set. If the number wrapped round at 64 it would be
    // 70 - 64 = 6, and mesh 6 would show.
    for (u32 i = 0; i < 64; ++i)
        EXPECT_FALSE(model->GetSkin(2).ShowsMesh(i)) << i;
    EXPECT_TRUE(model->GetSkin(3).ShowsMesh(0)) << "a token that is no number counts as 0";
    EXPECT_TRUE(model->GetSkin(3).ShowsMesh(1));
    // Mesh 2 uses material 0, the same as mesh 0, and is still hidden. The numbers after
    // materialsID therefore choose meshes, not materials.
    EXPECT_FALSE(model->GetSkin(3).ShowsMesh(2));
    EXPECT_EQ(model->GetSkinIndex("blue"), 1);
}

TEST_F(RenderModelFiles, MoverBoneHitBoxesAndOtherStatements)
{
    AddModelFile("models/test/body.mdl", ThreeMeshes());
    Describe("body.mdf", TWO_MATERIALS);
    // A bone name is looked up when its statement is read. Before the mesh statement there is no
    // skeleton to search, so the mover bone stays at -1; "late" has the same statements in an
    // order that works and gets 2.
    Describe("early.model", "moverBone hand\nmesh body\nskin s body\n");
    Describe("late.model", "mesh body\nskin s body\nmoverBone hand\n");
    // Several cases in one file: a bone given by number, a moverBone without a value, an anim
    // whose file is missing but which has a block after it, and an unknown word. The model has to
    // load in spite of them.
    Describe("number.model", "mesh body\nskin s body\nmoverBone 3\nmoverBone\nanim walk walk.anim WALK 2\n"
                             "{\n 0.5 sound \"step\"\n}\nbogus\n");
    Describe("boxes.model", "mesh body\nskin s body\nhitBoxes {\n"
                            " 1 hand ( 0 1 2 ) ( 3 4 5 )\n 2 bone0 ( 0 0 0 ) ( 1 1 1 )\n}\n");
    // The first entry is good and the second names an unknown bone. That empties the whole list,
    // so the count is 0 and not 1.
    Describe("badbone.model", "mesh body\nskin s body\nhitBoxes {\n 1 hand ( 0 1 2 ) ( 3 4 5 )\n"
                              " 2 nosuch ( 0 0 0 ) ( 1 1 1 )\n}\n");
    // The second origin has two numbers instead of three, and a nested block follows. The reader
    // has to pass over the rest up to the matching brace; stopping at the first one would lose the
    // skin statement after it.
    Describe("cutbox.model", "mesh body\nhitBoxes {\n 1 hand ( 0 1 2 ) ( 3 4 5 )\n 2 bone0 ( 0 0 ) ( 1 1 1 )\n"
                             " { nested }\n}\nskin s body\n");
    std::string many = "mesh body\nskin s body\nhitBoxes {\n";
    // Forty boxes against a limit of 32: the first 32 stay, and the eight past the limit share one
    // error line.
    for (int i = 0; i < 40; ++i)
        many += " 0 bone1 ( 0 0 0 ) ( 1 1 1 )\n";
    Describe("many.model", many + "}\n");
    // A description needs both a mesh and a skin. This one and the next each leave one of them
    // out, and both loads have to fail.
    Describe("noskin.model", "mesh body\n");
    Describe("nomesh.model", "skin s body\n");
    StartData();
    EXPECT_EQ(Load("early")->GetMoverBone(), -1);
    EXPECT_EQ(Load("late")->GetMoverBone(), 2);
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        auto m = Load("number");
        EXPECT_EQ(m->GetMoverBone(), 3) << "a number is the index; an empty line changes nothing";
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to open 'models\\test\\walk.anim'"));
        EXPECT_EQ(m->GetSequenceCount(), 0u);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown token 'bogus'"));
        EXPECT_FALSE(log.ContainsAny("step")) << "the failed statement's block is passed over";
    }
    auto boxes = Load("boxes");
    ASSERT_EQ(boxes->GetHitBoxCount(), 2u);
    EXPECT_EQ(boxes->GetHitBox(0).type, 1);
    EXPECT_EQ(boxes->GetHitBox(0).bone, 2);
    EXPECT_EQ(boxes->GetHitBox(0).origin.z, 2.0f);
    EXPECT_EQ(boxes->GetHitBox(0).extents.x, 3.0f);
    EXPECT_EQ(boxes->GetHitBox(1).bone, 0);
    {
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(Load("badbone")->GetHitBoxCount(), 0u);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "bad hit box bone name 'nosuch' for model 'models\\test\\badbone'"));
    }
    {
        LogCapture log(LOG_ERROR);
        auto m = Load("cutbox");
        EXPECT_EQ(m->GetHitBoxCount(), 1u) << "entries before the failure stay";
        EXPECT_TRUE(log.Contains(LOG_ERROR, "hbox origin expected while parsing"));
        EXPECT_EQ(m->GetSkinCount(), 1u) << "the statement after the block is read";
    }
    {
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(Load("many")->GetHitBoxCount(), 32u);
        u32 lines = 0;
        for (const LogCapture::Line& line : log.Lines())
            lines += line.text.find("more than 32 hit boxes") != std::string::npos;
        EXPECT_EQ(lines, 1u);
    }
    LogCapture log(LOG_ERROR);
    Load("noskin", false);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Model 'models\\test\\noskin' contain no one skins"));
    Load("nomesh", false);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Model 'models\\test\\nomesh' contain no one material"));
    // This is the last model still held by a variable. Once it is freed, a geometry still alive
    // would have to come from one of the earlier loads, the failed ones included.
    boxes.reset();
    EXPECT_EQ(LiveGeometries(), 0u);
}

TEST_F(RenderModelFiles, ABrokenMeshOrCollisionFileFailsTheDescription)
{
    AddModelFile("models/test/body.mdl", ThreeMeshes());
    AddFile("models/test/bad.mdp", "not a chunk file");
    // The same file is named twice. It can be read the first time, so the failure comes from the
    // second mesh statement.
    Describe("twomesh.model", "mesh body\nmesh body\nskin s body\n");
    Describe("badphys.model", "mesh body\nphysics bad\nskin s body\n");
    // A collision file that a description names has to exist. For a lone mesh file, which names
    // none, a missing one passes without a word.
    Describe("nophys.model", "mesh body\nphysics absent\nskin s body\n");
    StartData();
    LogCapture log(LOG_ERROR);
    Load("twomesh", false);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't read mesh file 'models\\test\\body.mdl' for model"));
    Load("badphys", false);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't read physics from 'models\\test\\bad.mdp' for model"));
    Load("nophys", false);
    // The descriptions read their mesh before they fail, so this checks that a failed load gives
    // back the geometries it had already made.
    EXPECT_EQ(LiveGeometries(), 0u);
}

TEST(ModelNames, ActivitiesAndPoseParametersByExactName)
{
    EXPECT_EQ(activity::FromName("KILL_TRAFFIC_SOUND"), 133u);
    EXPECT_EQ(activity::FromName("NONE"), 0u);
    EXPECT_EQ(activity::FromName("WALK"), 9u);
    // 134 is the answer for a name that is not found, one past the last activity, 133. Another
    // case, a null pointer, an empty string, a longer word and a shorter one all end there, so a
    // match on the first letters is not enough.
    EXPECT_EQ(activity::FromName("walk"), 134u);
    EXPECT_EQ(activity::FromName(nullptr), 134u);
    EXPECT_EQ(activity::FromName(""), 134u);
    EXPECT_EQ(activity::FromName("WALKS"), 134u);
    EXPECT_EQ(activity::FromName("WAL"), 134u);
    // The round trip also shows that no two activities share a name: a repeated name would give
    // the same number for both, and one of them would fail.
    for (u32 a = 0; a < activity::COUNT; ++a)
        EXPECT_EQ(activity::FromName(activity::GetName(a)), a) << activity::GetName(a);
    EXPECT_STREQ(activity::GetName(100), "DEATH1");
    EXPECT_STREQ(activity::GetName(134), "");
    EXPECT_EQ(pose_parameter::FromName("RightButton"), 5u);
    EXPECT_EQ(pose_parameter::FromName("moveyaw"), 6u);
}

} // namespace zel::test
