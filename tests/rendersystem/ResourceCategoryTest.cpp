// The resource category stack that textures take their memory-page category from.
#include <gtest/gtest.h>

#include <thread>

#include "rendersystem/ResourceCategory.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/RenderTestUtil.h"

namespace zel::rend {
namespace {

// Checks the category stack through scopes and bare push and pop calls: the newest entry is what
// GetResourceCategory returns, and leaving a scope brings back the one below it.
TEST(ResourceCategoryTest, ScopesNestAndOverflowStaysBalanced)
{
    EXPECT_EQ(GetResourceCategory(), RESOURCE_CATEGORY_UNDEFINED);
    {
        ResourceCategoryScope ui(RESOURCE_CATEGORY_UI);
        EXPECT_EQ(GetResourceCategory(), RESOURCE_CATEGORY_UI);
        {
            ResourceCategoryScope targets(RESOURCE_CATEGORY_POST_EFFECTS);
            EXPECT_EQ(GetResourceCategory(), RESOURCE_CATEGORY_POST_EFFECTS);
            // Another thread has a stack of its own.
            u32 other = 99;
            // The join comes before the check, so the thread's write to other is finished when it
            // is read.
            std::thread([&other] { other = GetResourceCategory(); }).join();
            EXPECT_EQ(other, RESOURCE_CATEGORY_UNDEFINED);
        }
        EXPECT_EQ(GetResourceCategory(), RESOURCE_CATEGORY_UI);
        // Together with the open UI scope this goes past the stack's depth. Pushes that find it
        // full must still be counted, or the equal number of pops below would take the UI entry
        // off too.
        for (u32 i = 0; i < RESOURCE_CATEGORY_STACK_DEPTH + 5; ++i)
            PushResourceCategory(RESOURCE_CATEGORY_PARTICLES);
        EXPECT_EQ(GetResourceCategory(), RESOURCE_CATEGORY_PARTICLES);
        for (u32 i = 0; i < RESOURCE_CATEGORY_STACK_DEPTH + 5; ++i)
            PopResourceCategory();
        EXPECT_EQ(GetResourceCategory(), RESOURCE_CATEGORY_UI);
    }
    PopResourceCategory(); // an extra pop does nothing
    EXPECT_EQ(GetResourceCategory(), RESOURCE_CATEGORY_UNDEFINED);
}

} // namespace
} // namespace zel::rend

namespace zel::test {
namespace {

class TextureCategoryTest : public NullDeviceTest {};

TEST_F(TextureCategoryTest, TexturesKeepTheCategoryOnTopWhenMade)
{
    ASSERT_TRUE(StartNull());
    // The counts are compared as differences from these, so textures that already exist do not
    // upset the test.
    u32 before[rend::RESOURCE_CATEGORY_COUNT] = {};
    for (u32 c = 0; c < rend::RESOURCE_CATEGORY_COUNT; ++c) {
        u64 bytes = 0;
        rend::TextureManager::CountCategory(c, before[c], bytes);
    }
    // No scope is open here, and the check below expects such a dynamic texture under
    // RENDER_TARGETS.
    rend::Texture* target = rend::TextureManager::CreateDynamicTexture("cat_rt", 8, 8, rend::DYNTEX_ARGB, false);
    rend::Texture* ui = nullptr;
    {
        // The scope ends before anything is counted, so the texture must have kept the category
        // from its creation.
        rend::ResourceCategoryScope scope(rend::RESOURCE_CATEGORY_UI);
        ui = rend::TextureManager::CreateDynamicTexture("cat_ui", 16, 16, rend::DYNTEX_ARGB, false);
    }
    ASSERT_NE(target, nullptr);
    ASSERT_NE(ui, nullptr);
    target->AddRef();
    ui->AddRef();
    u32 count = 0;
    u64 bytes = 0;
    rend::TextureManager::CountCategory(rend::RESOURCE_CATEGORY_RENDER_TARGETS, count, bytes);
    EXPECT_EQ(count, before[rend::RESOURCE_CATEGORY_RENDER_TARGETS] + 1);
    rend::TextureManager::CountCategory(rend::RESOURCE_CATEGORY_UI, count, bytes);
    EXPECT_EQ(count, before[rend::RESOURCE_CATEGORY_UI] + 1);
    // 16 x 16 pixels of 4 bytes make 1024. It is a lower bound because bytes is the whole
    // category's total, not a difference.
    EXPECT_GE(bytes, 16u * 16u * 4u);
    target->Release();
    ui->Release();
}

} // namespace
} // namespace zel::test
