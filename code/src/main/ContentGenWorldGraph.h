// The "worldgraph" mode of the content generator (ContentGenWorldGraph.cpp).
#pragma once

namespace zel::contentgen {

// Builds the level's world graph and writes "<outFolder>/<level folder>/worldgraph.wg";
// 0 on success.
int RunWorldGraph(const char* outFolder, const char* levelName, const char* recipeFolder);

} // namespace zel::contentgen
