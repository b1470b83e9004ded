// Lexan: the one tokenizer behind every engine text format (materials, effects, fonts,
// camera files, the data-source list...). A client keeps a Lexan on its stack, opens a
// file or a text in memory, pulls tokens one by one and asks typed questions of them:
//
//     Lexan lex;
//     if (!lex.OpenFile("gamedata/wind.txt", 0))
//         return false;
//     LexToken tok;
//     while (lex.ReadToken(tok)) {
//         if (tok.Equals("speed") && !lex.ExpectFloat(speed))
//             return false;
//     }
//
// Every read passes a C-like preprocessor (#include, #define with parameters and "##",
// #if/#ifdef/#elif/#else/#endif, and "$name" console-variable substitution). Tokens are
// spans into the source text: a token from a file stays valid until Close, one from a
// macro expansion only until the next read (keep Text() to hold it longer). An error is
// logged as "<source>(<line>)Parser: <message>", sets the source's error flag and ends
// the parse. Sources, macros and expansion buffers come from three process-wide pools
// (LexanPools) under the memory tag "Parser". Main thread only.
#pragma once

#include <string>

#include "kernel/FixedString.h"
#include "kernel/Types.h"

namespace zel {

enum FileAccess : u32; // kernel/FileServer.h

enum class LexTokenKind : u32 {
    None = 0,
    Char = 1,        // a character literal in single quotes
    Name = 2,
    String = 3,      // double quotes
    Number = 4,
    Punctuation = 5,
    DottedInteger = 6, // digits with two or more dots: "1.2.3"
};

// Bits of LexToken::numberFlags.
struct LexNumberFlags {
    enum : u32 {
        Integer = 0x1,
        Decimal = 0x2,
        Hex = 0x4,
        Octal = 0x8,
        Long = 0x10,
        Unsigned = 0x20,
        Float = 0x40,
        Double = 0x80,
        LongDouble = 0x100,
        ValuesReady = 0x80000000u,
    };
};

// Flags given at open and copied into every source of that open.
struct LexanFlags {
    enum : u32 {
        PathNames = 0x1,      // names may contain and begin with '.', '/' and '\'
        DottedIntegers = 0x2, // "1.2.3" is a DottedInteger token instead of an error
        RawStrings = 0x4,     // a backslash inside quotes is an ordinary character
    };
};

constexpr u32 LEX_MAX_MESSAGE = 511;        // characters of a formatted error message
constexpr u32 LEX_REPORT_SIZE = 256;        // bytes of a composed report line
constexpr u32 LEX_MAX_UNESCAPED = 20;       // characters CopyUnescaped writes at most
constexpr u32 LEX_SOURCE_BLOCK = 32768;     // pool block sizes in bytes
constexpr u32 LEX_MACRO_BLOCK = 33280;
constexpr u32 LEX_EXPANSION_BLOCK = 65536;
constexpr u32 LEX_EXPANSION_BUFFER = 32768; // one expansion buffer; its last 4 bytes are the fill count
constexpr u32 LEX_MAX_EXPANSION = LEX_EXPANSION_BUFFER - 4; // pending expansion text at most
// Macro expansion text of one opened text and its includes, in all: a few lines of macros
// that each repeat the one before would otherwise expand without end.
constexpr u32 LEX_MAX_TOTAL_EXPANSION = 1u << 20;
constexpr u32 LEX_MAX_MACRO_NAME = 111;
constexpr u32 LEX_MAX_MACRO_BODY = 8191;
constexpr u32 LEX_MAX_MACRO_PARAMS = 14;
constexpr u32 LEX_MAX_CONDITIONAL_DEPTH = 32;
constexpr u32 LEX_MAX_INCLUDE_DEPTH = 16;   // a file that includes itself ends here
// Includes of one opened text, in all, and the bytes they bring: a few files that each
// include the next several times would otherwise fan out without end.
constexpr u32 LEX_MAX_INCLUDES = 256;
constexpr u32 LEX_MAX_INCLUDED_BYTES = 16u << 20;
constexpr u32 LEX_MAX_EXPRESSION_DEPTH = 256; // nesting of #if expressions and directives

// One token: a plain value copied by the caller. The text span points into the source.
struct LexToken {
    i32 intValue = 0;
    float floatValue = 0.0f;
    const char* textStart = nullptr; // for literals the character after the opening quote
    const char* textEnd = nullptr;   // one past the text (for literals the closing quote)
    LexTokenKind kind = LexTokenKind::None;
    u32 numberFlags = 0;
    i32 line = 0;       // source line, first line 1
    i32 lineBreaks = 0; // line breaks passed since the previous token (0: same line)

    u32 Length() const { return static_cast<u32>(textEnd - textStart); }
    // The text as a std::string (for messages and callers that keep it).
    std::string Text() const { return std::string(textStart, textEnd); }
    // True for a punctuation token that is exactly c; a string or character literal
    // never matches, whatever its text.
    bool IsChar(char c) const;
    bool IsNotChar(char c) const { return !IsChar(c); }
    // True when the text has the string's length and the same characters.
    bool Equals(const char* text) const;
    bool IsNumber() const { return kind == LexTokenKind::Number; }

    // 0 for a token that is not a number; values are computed on first request.
    int GetInt();
    float GetFloat();
    int GetInt() const;
    float GetFloat() const;
    // Computes intValue and floatValue from the text and sets ValuesReady.
    void ParseNumber();

    // Parts of a DottedInteger ("1.2.3" has 3); 0 for other tokens.
    u32 GetDottedPartCount() const;
    // Decimal value of part n (from 0); 0 when empty, absent or not a DottedInteger.
    u32 GetDottedPart(u32 n) const;

    // Copies at most 20 characters of the text into out, decoding escape sequences;
    // returns the number written (no terminator is added).
    u32 CopyUnescaped(char* out) const;
};

struct LexSource;
struct LexMacro;

class Lexan {
public:
    Lexan() = default;
    ~Lexan() { Close(); }
    Lexan(const Lexan&) = delete;
    Lexan& operator=(const Lexan&) = delete;

    // Closes what was open, then loads the whole file through the file server. False
    // (and closed) when the file cannot be read. Included files are read with the same
    // access: FILE_ACCESS_TRUSTED (the program's own paths) lets absolute paths reach
    // the disk; FILE_ACCESS_DATA, the two-argument form, refuses them (names from data).
    bool OpenFile(const char* fileName, u32 flags);
    bool OpenFile(const char* fileName, u32 flags, FileAccess access);
    // The same over a text the caller keeps alive. False when text, length or name is missing.
    bool OpenBuffer(const char* text, u32 length, const char* name, u32 flags);
    // Gives every source, macro and the expansion buffer back to the pools.
    void Close();
    bool IsOpen() const { return m_source != nullptr; }

    // The next token after preprocessing. False at the end of input or after an error.
    bool ReadToken(LexToken& token);
    // A token on the current line; otherwise pushes it back and returns false.
    bool ReadTokenOnLine(LexToken& token);
    // Reads a token and pushes it back.
    bool PeekToken(LexToken& token);
    // One push-back slot per source: the next read returns the token again.
    void UnreadToken(const LexToken& token);
    // Skips to the first token on a following line (pushed back). False at the end.
    bool SkipLine();

    // A number with an optional leading "-" or "+".
    bool ExpectInt(int& out);
    bool ExpectFloat(float& out);
    // "(" count floats ")".
    bool ReadFloatVector(u32 count, float* out);
    // "(" rows groups of "(" 4 floats ")" ")".
    bool ReadFloatRows(u32 rows, float* out);
    // Re-serialises a brace-delimited block. Mode 0: the next token must be "{";
    // mode 1: the opening brace is read as part of the text; mode 2: the "{" was
    // already consumed.
    bool ReadBracedText(std::string& out, int mode);
    // The raw rest of the current line (control and high bytes become blanks); the
    // line feed is consumed. False when the current source has nothing left.
    bool ReadLine(std::string& out);

    // Report against the current source: "<name>(<line>)Parser: <message>".
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Prefix of names that "#include <...>" gives.
    void SetIncludeFolder(const char* folder) { m_includeFolder = folder; }
    const char* GetIncludeFolder() const { return m_includeFolder.CStr(); }
    u32 GetFlags() const { return m_flags; }
    // The current source's name and line; "" and 0 when nothing is open.
    const char* GetSourceName() const;
    int GetLine() const;
    // True when an error was reported against the current source chain.
    bool HasError() const;

private:
    // Scanner: one token from the source chain (no preprocessing).
    bool ReadRawToken(LexToken& token);
    bool ReadRawTokenOnLine(LexToken& token);
    bool ReadSourceToken(LexSource* src, LexToken& token);
    bool ReadNumber(LexSource* src, LexToken& token);
    bool ReadLiteral(LexSource* src, LexToken& token);
    // ExpectInt and ExpectFloat: a number token, and whether a '-' token came before it.
    bool ReadSignedNumber(LexToken& token, bool& negative, const char* failMessage);
    void ReportV(u32 level, const char* format, __builtin_va_list args);

    // Sources.
    LexSource* TakeSource();
    void RetireSource(LexSource* src);
    bool LoadSourceFile(LexSource* src, const char* fileName);
    void ResetPreprocessor();

    // Preprocessor (LexanPreprocessor.cpp).
    bool ReadTokenInternal(LexToken& token, bool deliverSkipped);
    bool LevelActive() const { return ((m_activeMask >> m_depth) & 1u) != 0; }
    bool ParentLevelActive() const { return ((m_activeMask >> (m_depth - 1)) & 1u) != 0; }
    bool LevelTaken() const { return ((m_takenMask >> m_depth) & 1u) != 0; }
    // Sets or clears the current #if level's taken and active bits.
    void MarkLevel(bool taken, bool active);
    // False, with an error naming the directive, outside every #if.
    bool CheckInsideIf(const char* directive);
    bool FailNoToken(const char* message);
    bool Directive();
    bool DirectiveInclude();
    bool DirectiveDefine();
    bool DirectiveIfdef(bool wantDefined);
    bool DirectiveIf();
    bool DirectiveElif();
    bool DirectiveElse();
    bool DirectiveEndif();
    bool OpenLevel(bool value);
    bool EvaluateExpression(bool& out, bool nested);
    bool ReadOperand(LexToken& token);
    LexMacro* FindMacro(const LexToken& token) const;
    bool ExpandMacro(LexMacro* macro, const LexToken& nameToken);
    bool DefineCVarMacro(const LexToken& nameToken);
    bool TakeExpansionBuffer();
    void FreeMacros();

    LexSource* m_source = nullptr;
    u32 m_flags = 0;
    FileAccess m_access{};
    FixedPath m_includeFolder;
    LexSource* m_spare = nullptr;
    LexMacro* m_macros = nullptr;
    char* m_expansion = nullptr;
    // Conditional levels 0..32: bit k of each mask is level k.
    u32 m_depth = 0;
    u64 m_takenMask = ~0ull;
    u64 m_activeMask = ~0ull;
    u32 m_includeDepth = 0;
    u32 m_includeCount = 0; // includes read since the text was opened
    u64 m_includedBytes = 0;
    u32 m_nesting = 0; // directives and #if sub-expressions being evaluated
    u32 m_expandedTotal = 0; // bytes of macro expansion since the text was opened
    // Reused scratch for building expansions and macro arguments.
    std::string m_scratch;
    std::string m_argText;
};

// The three process-wide pools behind every Lexan. The kernel's main calls Create
// before anything is parsed and Free when it ends; a pool that has no block yet adds
// one on first use. Every Lexan must be closed before Free.
class LexanPools {
public:
    static bool Create();
    static void Free();
    // Statistics for tests: blocks in each pool and records on its free list.
    static u32 GetSourceBlockCount();
    static u32 GetMacroBlockCount();
    static u32 GetExpansionBlockCount();
};

} // namespace zel
