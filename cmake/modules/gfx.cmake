# The graphics layer: null and OpenGL 4.5 core backends over SDL2, with libepoxy
# loading the OpenGL entry points. Only this library sees SDL video and OpenGL.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
# stb_image, stb_image_write and the block compressor of stb_dxt for image files.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
zel_module(platform_gfx platform/gfx)
zel_link(platform_gfx PUBLIC zel_kernel PRIVATE PkgConfig::SDL2 PkgConfig::EPOXY PkgConfig::STB)
list(PREPEND ZEL_LATER_MODULES platform_gfx)
# The shader compiler: glslang's HLSL front end linked statically (never together with
# libshaderc), SPIRV-Cross's C library for GLSL and reflection.
set(ZEL_GLSLANG_LIBS glslang HLSL SPIRV MachineIndependent GenericCodeGen OSDependent OGLCompiler
    glslang-default-resource-limits SPIRV-Tools-opt SPIRV-Tools)
set(ZEL_GLSLANG_PATHS)
foreach(lib IN LISTS ZEL_GLSLANG_LIBS)
  find_library(ZEL_STATIC_${lib} NAMES lib${lib}.a REQUIRED)
  list(APPEND ZEL_GLSLANG_PATHS ${ZEL_STATIC_${lib}})
endforeach()
find_library(ZEL_SPIRV_CROSS_C NAMES spirv-cross-c-shared REQUIRED)
string(REPLACE ";" "," ZEL_GLSLANG_GROUP "${ZEL_GLSLANG_PATHS}")
target_link_libraries(zel_platform_gfx PRIVATE "$<LINK_GROUP:RESCAN,${ZEL_GLSLANG_GROUP}>"
                      ${ZEL_SPIRV_CROSS_C} Threads::Threads)
# glslang's libraries are built without RTTI: the file that uses them must not ask for
# type information of their classes.
set_source_files_properties(${CMAKE_SOURCE_DIR}/code/src/platform/gfx/GfxShaderCompiler.cpp
                            PROPERTIES COMPILE_OPTIONS "-fno-rtti;-fno-sanitize=vptr")
