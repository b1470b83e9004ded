// Shared helpers of the content generator's tests: the shipped recipes and the program's
// command line run in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/ContentGenerator.h"

namespace zel::test {

inline std::string RecipeFolder()
{
    const char* tests = std::getenv("ZEL_TEST_DATA");
    return std::string(tests ? tests : "tests/data") + "/../../code/src/tools/contentgen/recipes";
}

inline contentgen::Recipes ShippedRecipes()
{
    contentgen::Recipes recipes;
    EXPECT_TRUE(contentgen::ReadRecipeFolder(RecipeFolder().c_str(), recipes));
    return recipes;
}

// The shipped level recipe of that name; an empty recipe and a failure when there is none.
inline contentgen::LevelRecipe ShippedLevel(const std::string& name)
{
    for (contentgen::LevelRecipe& level : ShippedRecipes().levels)
        if (level.name == name)
            return level;
    ADD_FAILURE() << "no level recipe '" << name << "'";
    return contentgen::LevelRecipe();
}

// "contentgen <args>" with the shipped recipes as the default folder.
inline int Contentgen(std::vector<std::string> args)
{
    args.insert(args.begin(), "contentgen");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return contentgen::RunCommandLine(static_cast<int>(argv.size()), argv.data(), RecipeFolder().c_str());
}

} // namespace zel::test
