// Records shared by the scanner (Lexan.cpp) and the preprocessor
// (LexanPreprocessor.cpp), and the pools they come from.
#pragma once

#include "kernel/Lexan.h"

namespace zel {

// One text being scanned: the opened file, an included file or a macro expansion.
struct LexSource {
    const char* start = nullptr; // data start, read position and data end
    const char* pos = nullptr;
    const char* end = nullptr;
    bool error = false;          // set by every error reported against this source
    FixedPath name;
    void* owned = nullptr;       // read buffer of a loaded file (ReadBuffers), else null
    i32 line = 1;
    u32 flags = 0;               // LexanFlags
    LexSource* next = nullptr;   // the includer or user; link of the spare list
    LexToken pushed;             // kind None when the slot is empty
    u32 expansionBytes = 0;      // bytes of the expansion buffer this source holds
    bool isInclude = false;
};

// One macro definition. Parameter i appears in the body as "@@ii@@".
struct LexMacro {
    char name[LEX_MAX_MACRO_NAME + 1];
    i32 nameLength;
    char body[LEX_MAX_MACRO_BODY + 1];
    i32 bodyLength;
    i32 paramCount; // 0 for an object-like macro
    LexMacro* next;
};

constexpr u32 LEX_PLACEHOLDER_LENGTH = 6; // "@@00@@"

namespace lexpool {
LexSource* AllocSource();
void FreeSource(LexSource* src);
LexMacro* AllocMacro();
void FreeMacro(LexMacro* macro);
char* AllocExpansion();
void FreeExpansion(char* buffer);
} // namespace lexpool

} // namespace zel
