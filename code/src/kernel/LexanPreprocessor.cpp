// The preprocessor that runs inside every Lexan::ReadToken: #include, #define with
// parameters and "##" pasting, conditional sections and "$name" console variables.
#include <cstring>
#include <string>

#include "LexanInternal.h"
#include "kernel/CVar.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"
#include "kernel/Str.h"

namespace zel {

namespace {

// A token's text, terminated and cut, for messages and look-ups.
struct TokenText {
    // A token points into its source text and carries no terminating zero, so messages and
    // look-ups need this copy. It holds at most 255 characters; an empty token skips the copy and
    // gives "".
    explicit TokenText(const LexToken& token)
    {
        u32 n = token.Length();
        if (n >= sizeof(text))
            n = sizeof(text) - 1;
        if (n)
            std::memcpy(text, token.textStart, n);
        text[n] = 0;
    }
    char text[256];
};

// Counts directives and #if sub-expressions being evaluated, so that hostile input
// cannot recurse without bound.
class NestingGuard {
public:
    explicit NestingGuard(u32& counter) : m_counter(counter) { ++m_counter; }
    ~NestingGuard() { --m_counter; }
    // The guard's own level is already counted, so LEX_MAX_EXPRESSION_DEPTH nested guards pass and
    // the next one fails.
    bool TooDeep() const { return m_counter > LEX_MAX_EXPRESSION_DEPTH; }

private:
    u32& m_counter;
};

// An operator of an #if expression: punctuation only, so a quoted "||" stays an operand.
bool IsOperator(const LexToken& token, const char* text)
{
    return token.kind == LexTokenKind::Punctuation && token.Equals(text);
}

bool IsLiteral(const LexToken& token)
{
    return token.kind == LexTokenKind::String || token.kind == LexTokenKind::Char;
}

// Walks from the innermost text outwards. The end counts as inside, because a token that closes a
// text has its textEnd exactly there.
const LexSource* SourceHolding(const LexSource* chain, const char* p)
{
    for (const LexSource* s = chain; s; s = s->next)
        if (p >= s->start && p <= s->end)
            return s;
    return nullptr;
}

} // namespace

// Mask bits start as ones, so depth 0, the text outside every section, reads as active. The
// include and expansion totals are budgets for a whole parse, and this is where they start again
// from zero.
void Lexan::ResetPreprocessor()
{
    FreeMacros();
    m_depth = 0;
    m_takenMask = m_activeMask = ~0ull;
    m_includeDepth = 0;
    m_includeCount = 0;
    m_includedBytes = 0;
    m_nesting = 0;
    m_expandedTotal = 0;
}

void Lexan::FreeMacros()
{
    while (m_macros) {
        LexMacro* next = m_macros->next;
        lexpool::FreeMacro(m_macros);
        m_macros = next;
    }
}

// Allocates on first need, so a text without macros takes no buffer. The count of used bytes lives
// inside the buffer, right behind the LEX_MAX_EXPANSION text bytes; it goes in and out through
// memcpy, which asks for no alignment at that offset.
bool Lexan::TakeExpansionBuffer()
{
    if (m_expansion)
        return true;
    m_expansion = lexpool::AllocExpansion();
    if (!m_expansion)
        return false;
    const u32 used = 0;
    std::memcpy(m_expansion + LEX_MAX_EXPANSION, &used, sizeof(used));
    return true;
}

// Returns false in both cases, so a caller can return its result directly whether the line simply
// ended or the scanner failed.
bool Lexan::FailNoToken(const char* message)
{
    // A lexical error already ended the parse: no second message.
    if (!HasError())
        Error("%s", message);
    return false;
}

LexMacro* Lexan::FindMacro(const LexToken& token) const
{
    // Quoted text is never a macro use: "PI" stays a string where PI is defined.
    if (IsLiteral(token))
        return nullptr;
    const i32 n = static_cast<i32>(token.Length());
    // New definitions are linked in at the head, so the latest one of a name wins. Comparing
    // lengths first keeps memcmp inside both names.
    for (LexMacro* m = m_macros; m; m = m->next)
        if (m->nameLength == n && std::memcmp(m->name, token.textStart, static_cast<size_t>(n)) == 0)
            return m;
    return nullptr;
}

bool Lexan::ReadToken(LexToken& token)
{
    return ReadTokenInternal(token, false);
}

// Loops until a token is left that is neither a directive, nor a macro use, nor skipped.
// Directives and expansions deliver nothing themselves: they change the section state or push a
// new source, and the next pass reads on from there. With deliverSkipped set, tokens of a skipped
// section are returned too, which #if operands need.
bool Lexan::ReadTokenInternal(LexToken& token, bool deliverSkipped)
{
    LexToken t;
    for (;;) {
        // The end of the text while a section is being skipped is an error, since its #endif was
        // not met. In an active level the end is returned quietly.
        if (!ReadRawToken(t)) {
            if (!HasError() && m_source && !LevelActive())
                Error("unexpected end of file while #ifdef-#endif expansion");
            return false;
        }
        // Handled before the skip test further down, because a skipped section can end only if its
        // #else, #elif or #endif is still obeyed.
        if (t.IsChar('#')) {
            if (!Directive())
                return false;
            continue;
        }
        bool marked = false;
        if (t.IsChar('$')) {
            LexToken name;
            if (ReadRawTokenOnLine(name)) {
                if (IsLiteral(name)) {
                    // "$" before quoted text names no variable: both are read as they stand.
                    UnreadToken(name);
                } else {
                    name.lineBreaks = t.lineBreaks; // the name takes the "$"'s place
                    t = name;
                    marked = true;
                }
            } else if (HasError()) {
                return false;
            }
        }
        // The expansion becomes the current source, so macro names inside it are found by later
        // passes of this loop.
        if (LexMacro* macro = FindMacro(t)) {
            if (!ExpandMacro(macro, t))
                return false;
            continue;
        }
        // A macro of that name was looked up first, so a #define takes the place of the variable.
        // Otherwise "$speed" defines a macro "speed" from the variable and puts the name back; the
        // next pass reads "speed" and expands it like an ordinary use.
        if (marked) {
            if (!DefineCVarMacro(t))
                return false;
            UnreadToken(t);
            continue;
        }
        if (!deliverSkipped && !LevelActive())
            continue;
        token = t;
        return true;
    }
}

// ---------------------------------------------------------------------------------
// Directives

bool Lexan::Directive()
{
    // Operands of #if are read through ReadTokenInternal, which can meet another '#' and come back
    // here. Sharing the counter with EvaluateExpression bounds that whole cycle.
    NestingGuard guard(m_nesting);
    if (guard.TooDeep()) {
        Error("directives and #if expressions nest deeper than %u", LEX_MAX_EXPRESSION_DEPTH);
        return false;
    }
    LexToken name;
    if (!ReadRawTokenOnLine(name))
        return FailNoToken("found '#' without name");
    // A "##" outside a #define line is swallowed without effect.
    if (name.IsChar('#'))
        return true;
    if (name.kind != LexTokenKind::Name) {
        Error("invalid token '%s'", TokenText(name).text);
        return false;
    }
    if (name.Equals("include"))
        return DirectiveInclude();
    if (name.Equals("define"))
        return DirectiveDefine();
    if (name.Equals("ifdef"))
        return DirectiveIfdef(true);
    if (name.Equals("ifndef"))
        return DirectiveIfdef(false);
    if (name.Equals("if"))
        return DirectiveIf();
    if (name.Equals("elif"))
        return DirectiveElif();
    if (name.Equals("else"))
        return DirectiveElse();
    if (name.Equals("endif"))
        return DirectiveEndif();
    // Just the name has been consumed: what follows on the line is read as ordinary text.
    Warning("unsupported directive '%s'", TokenText(name).text);
    return true;
}

bool Lexan::DirectiveInclude()
{
    // In a skipped section the operand is thrown away with the rest of the section.
    if (!LevelActive())
        return true;
    LexToken token;
    if (!ReadRawTokenOnLine(token))
        return FailNoToken("#include - expected a filename, found 'newline'");

    FixedPath path;
    if (token.kind == LexTokenKind::String) {
        LexToken extra;
        // This read is expected to fail. Success means something follows the name on its line; a
        // failure is either the line end, which is wanted, or a lexical error, told apart by
        // HasError.
        if (ReadRawTokenOnLine(extra)) {
            Error("#include - unexpected token - expect new line");
            return false;
        }
        if (HasError())
            return false;
        // Beside the including file; a name without a folder stays as written.
        path = m_source->name.GetDirectory();
        path.AppendPathN(token.textStart, token.Length());
    } else if (token.IsChar('<')) {
        // The scanner may split a name such as <a/b.txt> into several tokens. They are joined
        // without blanks until '>' arrives, so blanks written between the brackets are lost.
        FixedPath name;
        for (;;) {
            LexToken part;
            if (!ReadRawTokenOnLine(part))
                return FailNoToken("'#include' - missing '>'");
            if (part.IsChar('>'))
                break;
            name.AppendN(part.textStart, part.Length());
        }
        if (name.IsEmpty()) {
            Error("'#include' - no name between '<>'");
            return false;
        }
        path = m_includeFolder;
        path.Append(name.CStr());
    } else {
        Error("'#include' - invalid token ");
        return false;
    }

    // Three limits work together. Nesting depth stops a file that includes itself; the total
    // count, and the byte total checked after loading, stop a tree of includes that stays shallow
    // but branches widely.
    if (m_includeDepth >= LEX_MAX_INCLUDE_DEPTH) {
        Error("'#include' - more than %u nested includes at '%s'", LEX_MAX_INCLUDE_DEPTH, path.CStr());
        return false;
    }
    if (m_includeCount >= LEX_MAX_INCLUDES) {
        Error("'#include' - more than %u includes in all at '%s'", LEX_MAX_INCLUDES, path.CStr());
        return false;
    }
    ++m_includeCount;
    LexSource* src = TakeSource();
    if (!src) {
        Error("'#include' - out of memory for '%s'", path.CStr());
        return false;
    }
    // A record that was not pushed goes back to the spare list, on this path and on the size limit
    // below.
    if (!LoadSourceFile(src, path.CStr())) {
        src->next = m_spare;
        m_spare = src;
        Error("'#include' - file '%s' not found", path.CStr());
        return false;
    }
    m_includedBytes += u64(src->end - src->start);
    if (m_includedBytes > LEX_MAX_INCLUDED_BYTES) {
        // The buffer is released and its pointer cleared before the record becomes spare, so the
        // record's next use does not inherit a buffer it does not own.
        ReadBuffers::Release(src->owned);
        src->owned = nullptr;
        src->next = m_spare;
        m_spare = src;
        Error("'#include' - more than %u bytes of included text in all at '%s'", LEX_MAX_INCLUDED_BYTES,
              path.CStr());
        return false;
    }
    src->isInclude = true;
    ++m_includeDepth;
    src->next = m_source;
    m_source = src;
    return true;
}

// Reads the name, an optional parameter list and the body from one line into a fresh record. The
// record is linked into m_macros as the last step, so a failed definition leaves the earlier
// macros as they were.
bool Lexan::DirectiveDefine()
{
    if (!LevelActive())
        return true;
    LexToken nameToken;
    if (!ReadRawTokenOnLine(nameToken))
        return FailNoToken("#define - expected a define name, found 'newline'");
    // Checked ahead of the copy below: macro->name has room for LEX_MAX_MACRO_NAME characters and
    // the zero.
    if (nameToken.Length() > LEX_MAX_MACRO_NAME) {
        Error("#define - name '%.32s...' is longer than %u characters", TokenText(nameToken).text,
              LEX_MAX_MACRO_NAME);
        return false;
    }
    if (!TakeExpansionBuffer()) {
        Error("#define - out of memory");
        return false;
    }
    LexMacro* macro = lexpool::AllocMacro();
    if (!macro) {
        Error("#define - out of memory");
        return false;
    }
    // Until the record is linked, this function owns it, so each failure after the allocation has
    // to leave through here.
    auto fail = [&]() {
        lexpool::FreeMacro(macro);
        return false;
    };
    macro->nameLength = static_cast<i32>(nameToken.Length());
    std::memcpy(macro->name, nameToken.textStart, nameToken.Length());
    macro->name[macro->nameLength] = 0;
    macro->paramCount = 0;
    macro->bodyLength = 0;
    macro->body[0] = 0;
    macro->next = nullptr;

    LexToken params[LEX_MAX_MACRO_PARAMS];
    u32 paramCount = 0;
    LexToken token;
    bool have = ReadRawTokenOnLine(token);
    // No blank is looked for between name and '(', unlike in C: "#define A (x)" declares a
    // parameter x and an empty body.
    if (have && token.IsChar('(')) {
        for (;;) {
            LexToken param;
            if (!ReadRawTokenOnLine(param)) {
                FailNoToken("#define - expected argument name, found 'newline'");
                return fail();
            }
            // Tested before the store, because params has exactly LEX_MAX_MACRO_PARAMS slots.
            if (paramCount == LEX_MAX_MACRO_PARAMS) {
                Error("#define - more than %u arguments in macro '%s'", LEX_MAX_MACRO_PARAMS, macro->name);
                return fail();
            }
            params[paramCount++] = param;
            LexToken separator;
            if (!ReadRawTokenOnLine(separator)) {
                FailNoToken("#define - expected ',' or ')' while arguments enumerating, found 'newline'");
                return fail();
            }
            if (separator.IsChar(')'))
                break;
        }
        have = ReadRawTokenOnLine(token);
    }
    // No token and no error means the line ended, which gives a valid macro with an empty body.
    if (!have && HasError())
        return fail();

    // The body: every further token on the line, parameters as placeholders.
    char* body = macro->body;
    u32 length = 0;
    auto append = [&](const char* text, u32 n) {
        // A piece that does not fit is refused whole. The body may fill up to exactly
        // LEX_MAX_MACRO_BODY, since the array has one more byte for the zero.
        if (length + n > LEX_MAX_MACRO_BODY)
            return false;
        std::memcpy(body + length, text, n);
        length += n;
        return true;
    };
    while (have) {
        bool ok = true;
        int param = -1;
        for (u32 i = 0; i < paramCount; ++i) {
            if (params[i].Length() == token.Length() &&
                std::memcmp(params[i].textStart, token.textStart, token.Length()) == 0) {
                param = static_cast<int>(i);
                break;
            }
        }
        if (param >= 0) {
            char placeholder[LEX_PLACEHOLDER_LENGTH + 1];
            // Parameter 3 becomes "@@03@@". ExpandMacro expects exactly two digits at offsets 2
            // and 3, so an index has to stay below 100.
            SPrintf(placeholder, sizeof(placeholder), "@@%02d@@", param);
            ok = append(placeholder, LEX_PLACEHOLDER_LENGTH);
        } else if (token.kind == LexTokenKind::String) {
            // The token's text excludes its quotes. They are put back so that the expansion scans
            // as a string again.
            ok = append("\"", 1) && append(token.textStart, token.Length()) && append("\"", 1);
        } else {
            ok = append(token.textStart, token.Length());
        }
        // Tokens are parted by one blank so that they do not run together when the expansion is
        // scanned. After '#' and '$' there is none: "##" must stay in one piece for the pasting
        // step, and '$' stays next to its name.
        if (ok && !token.IsChar('#') && !token.IsChar('$'))
            ok = append(" ", 1);
        if (!ok) {
            Error("#define - body of macro '%s' is longer than %u characters", macro->name, LEX_MAX_MACRO_BODY);
            return fail();
        }
        have = ReadRawTokenOnLine(token);
    }
    if (HasError())
        return fail();

    // Token pasting: "a ## b" was written "a ##b ", and loses its " ##".
    u32 out = 0;
    // Works in place, as out never passes in. With parameters x and y, "x ## y" is held as "@@00@@
    // ##@@01@@ " and becomes "@@00@@@@01@@ "; the arguments foo and 1 then expand to "foo1 ".
    for (u32 in = 0; in < length;) {
        if (in + 3 <= length && body[in] == ' ' && body[in + 1] == '#' && body[in + 2] == '#') {
            in += 3;
            continue;
        }
        body[out++] = body[in++];
    }
    body[out] = 0;
    macro->bodyLength = static_cast<i32>(out);
    macro->paramCount = static_cast<i32>(paramCount);
    // From here the list owns the record, and FreeMacros gives it back.
    macro->next = m_macros;
    m_macros = macro;
    return true;
}

// Turns the variable's present text into a macro without parameters. Later uses of the name find
// this macro first, so they keep this value until the macros are freed, even if the variable
// changes meanwhile.
bool Lexan::DefineCVarMacro(const LexToken& nameToken)
{
    const TokenText name(nameToken);
    // A name longer than a macro name may be is not looked up and counts as not found; it would
    // not fit into macro->name below.
    CVar* var = nameToken.Length() <= LEX_MAX_MACRO_NAME ? CVar::Find(name.text) : nullptr;
    if (!var) {
        Error("Cant find CVar '%s' in $...", name.text);
        return false;
    }
    MemoryTagScope scope("Parser");
    if (!TakeExpansionBuffer()) {
        Error("out of memory for $%s", name.text);
        return false;
    }
    // A secret (a password) shows as "****" here too: data text must not read it.
    const char* text = var->GetDisplayText();
    const u32 textLength = StrLen(text);
    // A string variable is wrapped in quotes so that its value comes back as quoted text instead
    // of separate words. The two quotes count towards the limit: 10 characters of text need 12.
    const bool quoted = var->GetType() == CVAR_STRING;
    if (textLength + (quoted ? 2u : 0u) > LEX_MAX_MACRO_BODY) {
        Error("the text of $%s is longer than %u characters", name.text, LEX_MAX_MACRO_BODY);
        return false;
    }
    LexMacro* macro = lexpool::AllocMacro();
    if (!macro) {
        Error("out of memory for $%s", name.text);
        return false;
    }
    macro->nameLength = static_cast<i32>(nameToken.Length());
    std::memcpy(macro->name, nameToken.textStart, nameToken.Length());
    macro->name[macro->nameLength] = 0;
    u32 n = 0;
    if (quoted)
        macro->body[n++] = '"';
    if (textLength)
        std::memcpy(macro->body + n, text, textLength);
    n += textLength;
    if (quoted)
        macro->body[n++] = '"';
    macro->body[n] = 0;
    macro->bodyLength = static_cast<i32>(n);
    macro->paramCount = 0;
    macro->next = m_macros;
    m_macros = macro;
    return true;
}

// Collects the arguments as raw text, builds the expansion in m_scratch, copies it behind the used
// part of m_expansion and pushes it as a new source. Arguments are not expanded here; macro names
// in them are found when the pushed text is read.
bool Lexan::ExpandMacro(LexMacro* macro, const LexToken& nameToken)
{
    if (!TakeExpansionBuffer()) {
        Error("out of memory for the expansion of macro '%s'", macro->name);
        return false;
    }
    const LexSource* user = m_source;
    // Copied now, because reading the arguments can run past the end of this source and move
    // m_source on.
    FixedPath userName = user ? user->name : FixedPath();

    // Arguments: offsets of each argument's text in m_argText.
    u32 argStart[LEX_MAX_MACRO_PARAMS + 1] = {};
    u32 argLength[LEX_MAX_MACRO_PARAMS + 1] = {};
    u32 argCount = 0;
    // One string holds the text of all arguments. It may reallocate while it grows, so positions
    // in it are stored and not pointers.
    m_argText.clear();
    if (macro->paramCount > 0) {
        LexToken token;
        // Not tied to the line: the '(' and the arguments may stand on later lines than the name.
        if (!ReadRawToken(token) || !token.IsChar('(')) {
            if (!HasError())
                Error("Expected '(' while macro expansion");
            return false;
        }
        // Counts parentheses opened inside an argument, so F(a, (b, c)) has the two arguments "a"
        // and "(b, c)".
        int depth = 0;
        bool empty = true;
        LexToken first, last;
        const LexSource* firstSource = nullptr;
        const LexSource* lastSource = nullptr;
        std::string joined;
        for (;;) {
            if (!ReadRawToken(token)) {
                if (!HasError())
                    Error("unexpected end of file in macro '%s' arguments", macro->name);
                return false;
            }
            if (depth == 0 && (token.IsChar(',') || token.IsChar(')'))) {
                // One argument ends: the source text from its first to its last token,
                // blanks included; quotes stay. Tokens from different texts are joined.
                argStart[argCount] = static_cast<u32>(m_argText.size());
                // An argument without tokens is allowed and has length 0; F() therefore satisfies
                // a macro with one parameter.
                if (!empty) {
                    const char* from = first.textStart;
                    const char* to = last.textEnd;
                    // Token pointers lie inside the quotes, so the range is widened by one
                    // character on either side to take them along.
                    if (first.kind == LexTokenKind::String || first.kind == LexTokenKind::Char)
                        --from;
                    if (last.kind == LexTokenKind::String || last.kind == LexTokenKind::Char)
                        ++to;
                    // Copying the range keeps the spacing as written: "a+b" stays "a+b", where the
                    // joined form would be "a + b". It needs both ends in one text that is still
                    // on the source chain; otherwise the range between the pointers would have no
                    // meaning.
                    const LexSource* holder = SourceHolding(m_source, from);
                    if (firstSource == lastSource && holder == firstSource && holder && from <= to &&
                        to <= holder->end)
                        m_argText.append(from, to);
                    else
                        m_argText += joined;
                }
                argLength[argCount] = static_cast<u32>(m_argText.size()) - argStart[argCount];
                ++argCount;
                if (token.IsChar(')')) {
                    if (argCount < static_cast<u32>(macro->paramCount)) {
                        Error("Not enough arguments in macro '%s' expansion. Need %d, but had only %d", macro->name,
                              macro->paramCount, argCount);
                        return false;
                    }
                    break;
                }
                // Checked at the comma, before another slot is filled: with two parameters,
                // F(a,b,c) fails at the comma after b. This also keeps argCount inside the two
                // arrays.
                if (argCount >= static_cast<u32>(macro->paramCount)) {
                    Error("Too many arguments in macro using. Need only %d", macro->paramCount);
                    return false;
                }
                empty = true;
                joined.clear();
                continue;
            }
            // A ')' at depth 0 has already ended the list above, so the depth cannot fall below
            // zero.
            if (token.IsChar('('))
                ++depth;
            else if (token.IsChar(')'))
                --depth;
            if (empty) {
                first = token;
                firstSource = m_source;
                empty = false;
            } else {
                joined += ' ';
            }
            if (token.kind == LexTokenKind::String)
                joined += '"';
            else if (token.kind == LexTokenKind::Char)
                joined += '\'';
            joined.append(token.textStart, token.textEnd);
            if (token.kind == LexTokenKind::String)
                joined += '"';
            else if (token.kind == LexTokenKind::Char)
                joined += '\'';
            last = token;
            lastSource = m_source;
        }
    }

    // The expansion text: a line feed when the name began a line, then the body with
    // every placeholder replaced by its argument.
    m_scratch.clear();
    // Without the line feed, the first token of the expansion would seem to continue the line
    // before it, and reads bound to one line would run on into it.
    if (nameToken.lineBreaks > 0)
        m_scratch += '\n';
    const char* body = macro->body;
    const u32 bodyLength = static_cast<u32>(macro->bodyLength);
    for (u32 i = 0; i < bodyLength;) {
        if (macro->paramCount > 0 && i + LEX_PLACEHOLDER_LENGTH <= bodyLength && body[i] == '@' &&
            body[i + 1] == '@' && body[i + 4] == '@' && body[i + 5] == '@' && body[i + 2] >= '0' &&
            body[i + 2] <= '9' && body[i + 3] >= '0' && body[i + 3] <= '9') {
            // "@@12@@" gives 1 * 10 + 2 = 12. An index with no matching parameter is not a
            // placeholder, and its characters are copied as plain text.
            const int index = (body[i + 2] - '0') * 10 + (body[i + 3] - '0');
            if (index < macro->paramCount) {
                if (m_scratch.size() + argLength[index] > LEX_MAX_EXPANSION) {
                    m_scratch.resize(LEX_MAX_EXPANSION + 1); // too long: refused below
                    break;
                }
                // The argument goes straight to the output and is not searched for placeholders,
                // so "@@00@@" inside an argument stays as it is.
                m_scratch.append(m_argText, argStart[index], argLength[index]);
                i += LEX_PLACEHOLDER_LENGTH;
                continue;
            }
        }
        m_scratch += body[i++];
        if (m_scratch.size() > LEX_MAX_EXPANSION)
            break;
    }

    u32 used;
    std::memcpy(&used, m_expansion + LEX_MAX_EXPANSION, sizeof(used));
    const u32 length = static_cast<u32>(m_scratch.size());
    // Both limits are compared by subtraction, which cannot wrap because neither count gets past
    // its maximum. The total is charged for each expansion and does not fall during a parse, while
    // the space in the buffer can be used again. Together they bound a macro whose body names
    // itself, as nothing marks a macro as already being expanded.
    if (length > LEX_MAX_TOTAL_EXPANSION - m_expandedTotal) {
        Error("expansion of macro '%s' passes the %u bytes that the macros of one text may expand to", macro->name,
              LEX_MAX_TOTAL_EXPANSION);
        return false;
    }
    m_expandedTotal += length;
    if (length > LEX_MAX_EXPANSION - used) {
        Error("expansion of macro '%s' needs more than the %u bytes left of %u", macro->name,
              LEX_MAX_EXPANSION - used, LEX_MAX_EXPANSION);
        return false;
    }
    // Taken before the new used count is stored, so a failure leaves the buffer's count untouched.
    LexSource* src = TakeSource();
    if (!src) {
        Error("out of memory for the expansion of macro '%s'", macro->name);
        return false;
    }
    char* text = m_expansion + used;
    if (length)
        std::memcpy(text, m_scratch.data(), length);
    // New text starts where the used part ends, so the buffer fills like a stack. expansionBytes
    // notes this source's share of it.
    used += length;
    std::memcpy(m_expansion + LEX_MAX_EXPANSION, &used, sizeof(used));
    src->start = src->pos = text;
    src->end = text + length;
    src->expansionBytes = length;
    // Expansions inside expansions keep one suffix, so a report still has room for
    // its message.
    src->name = userName;
    const u32 suffix = 6; // "-Macro"
    // The length test comes first so that the pointer to the last six characters stays inside the
    // name.
    if (userName.Length() < suffix || !StrNEqual(userName.CStr() + userName.Length() - suffix, "-Macro", suffix))
        src->name.Append("-Macro");
    src->next = m_source;
    m_source = src;
    return true;
}

// ---------------------------------------------------------------------------------
// Conditional sections

bool Lexan::OpenLevel(bool value)
{
    // A level is one bit in a 64-bit mask and bit 0 stands for the text outside every section, so
    // the limit must not exceed 63.
    if (m_depth >= LEX_MAX_CONDITIONAL_DEPTH) {
        Error("Achieve maximum depth of #if-endif directives(32)");
        return false;
    }
    // Has to be read before m_depth moves, while the enclosing level is still the current one.
    const bool parentActive = LevelActive();
    ++m_depth;
    const bool live = parentActive && value;
    MarkLevel(live, live);
    return true;
}

// "Taken" means that some branch of the level was chosen, "active" that its tokens are delivered
// now. At depth 2 the bit is 1 << 2 = 4, and the bits of the enclosing levels are left alone.
void Lexan::MarkLevel(bool taken, bool active)
{
    const u64 bit = 1ull << m_depth;
    m_takenMask = taken ? (m_takenMask | bit) : (m_takenMask & ~bit);
    m_activeMask = active ? (m_activeMask | bit) : (m_activeMask & ~bit);
}

bool Lexan::CheckInsideIf(const char* directive)
{
    if (m_depth > 0)
        return true;
    Error("invalid directive %s", directive);
    return false;
}

bool Lexan::DirectiveIfdef(bool wantDefined)
{
    LexToken token;
    if (!ReadRawTokenOnLine(token))
        return FailNoToken(wantDefined ? "#ifdef - expected a define name, found 'newline'"
                                       : "#ifndef - expected a define name, found 'newline'");
    // The name is read raw, since an ordinary read would expand the macro and leave nothing to
    // look up. A number counts as defined when it is not zero; quoted text and punctuation count
    // as undefined.
    const bool defined = (token.kind == LexTokenKind::Number && token.GetInt() != 0) ||
                         (token.kind == LexTokenKind::Name && FindMacro(token) != nullptr);
    return OpenLevel(wantDefined ? defined : !defined);
}

// Evaluated inside skipped sections as well, so a malformed expression fails there too. A level is
// opened in either case, which keeps the nested #endif paired with its own #if.
bool Lexan::DirectiveIf()
{
    bool value = false;
    if (!EvaluateExpression(value, false))
        return false;
    return OpenLevel(value);
}

bool Lexan::DirectiveElif()
{
    if (!CheckInsideIf("#elif"))
        return false;
    // Below a skipped parent the level stays off whatever the expression says. It is left unread,
    // and its tokens are dropped with the rest of the section.
    if (!ParentLevelActive())
        return true;
    // For "#if 0", "#elif 1", "#elif 1" the second branch sets taken and active. The third finds
    // the level taken, clears active and keeps taken, so a later branch stays off as well.
    if (LevelTaken()) {
        MarkLevel(true, false);
        return true;
    }
    bool value = false;
    if (!EvaluateExpression(value, false))
        return false;
    MarkLevel(value, value);
    return true;
}

bool Lexan::DirectiveElse()
{
    if (!CheckInsideIf("#else"))
        return false;
    if (!ParentLevelActive())
        return true;
    // Live exactly when no earlier branch was; a taken level also forgets it was taken.
    const bool live = !LevelTaken();
    MarkLevel(live, live);
    return true;
}

bool Lexan::DirectiveEndif()
{
    if (!CheckInsideIf("#endif"))
        return false;
    // Sets the bits back to ones, the state ResetPreprocessor gives unused levels. This must come
    // before the decrement, or it would switch on the enclosing level instead.
    MarkLevel(true, true);
    --m_depth;
    return true;
}

// One operand of an expression, read like an ordinary token (macros expanded) even
// inside a skipped section.
bool Lexan::ReadOperand(LexToken& token)
{
    if (ReadTokenInternal(token, true))
        return true;
    return FailNoToken("expected value in #if directive");
}

// Operators have no precedence and group to the right: "a || b && c" is
// "a || (b && c)". Comparisons take one right token and end the chain.
bool Lexan::EvaluateExpression(bool& out, bool nested)
{
    // Grouping to the right means one recursion for each "||" or "&&", so long chains use up depth
    // as parentheses do: "#if a || b || c" holds 4 counts at its deepest, one for the directive
    // and three for expressions.
    NestingGuard guard(m_nesting);
    if (guard.TooDeep()) {
        Error("directives and #if expressions nest deeper than %u", LEX_MAX_EXPRESSION_DEPTH);
        return false;
    }
    LexToken operand;
    if (!ReadOperand(operand))
        return false;
    bool value = false;
    // A non-zero number is true. A name or a string is false when it stands alone, and is of use
    // as a side of "==" or "!=".
    if (operand.kind == LexTokenKind::Number) {
        value = operand.GetInt() != 0;
    } else if (operand.IsChar('(')) {
        if (!EvaluateExpression(value, true))
            return false;
    }
    // An operand that came from a macro expansion points into the expansion buffer, which
    // the next read may hand to another expansion (the right operand's): keep its text.
    const std::string operandText(operand.textStart, operand.textEnd);

    LexToken op;
    if (!ReadRawToken(op))
        return false; // the directive fails without a message
    if (IsOperator(op, "||") || IsOperator(op, "&&")) {
        // The right side is evaluated even when the left already decides, because its tokens have
        // to be consumed. With this grouping "0 && 1 || 1" is 0 && (1 || 1), which is false, where
        // C would give true.
        bool rest = false;
        if (!EvaluateExpression(rest, true))
            return false;
        value = IsOperator(op, "||") ? (value || rest) : (value && rest);
    } else if (IsOperator(op, "==") || IsOperator(op, "!=")) {
        LexToken right;
        if (!ReadOperand(right))
            return false;
        // Equality compares spelling, not value: 1 and 01 differ, while the string "high" equals
        // the bare word high, as quotes are not part of a token's text.
        const bool same = operandText.size() == right.Length() &&
                          std::memcmp(operandText.data(), right.textStart, right.Length()) == 0;
        value = IsOperator(op, "==") ? same : !same;
    } else if (IsOperator(op, ">") || IsOperator(op, "<") || IsOperator(op, ">=") || IsOperator(op, "<=")) {
        LexToken right;
        if (!ReadOperand(right))
            return false;
        // Ordering needs two number tokens, so a name that no macro turned into a number is an
        // error here.
        if (operand.kind != LexTokenKind::Number || right.kind != LexTokenKind::Number) {
            Error("Expect numeral operands in #if directive");
            return false;
        }
        const float a = operand.GetFloat();
        const float b = right.GetFloat();
        if (IsOperator(op, ">"))
            value = a > b;
        else if (IsOperator(op, "<"))
            value = a < b;
        else if (IsOperator(op, ">="))
            value = a >= b;
        else
            value = a <= b;
    } else {
        // These reads do not stop at the line end, so the token may already belong to the text
        // after the directive and has to be put back.
        UnreadToken(op);
    }

    LexToken close;
    // In "(1 || 0)" the evaluation of 0 consumes the ')'; the outer ones then read the token after
    // it and put it back. At the top level there is no '(' left to close, hence the error. The end
    // of the text is accepted at this point.
    if (ReadRawToken(close)) {
        if (close.IsChar(')')) {
            if (!nested) {
                Error("Redundant ')' in #if directive");
                return false;
            }
        } else {
            UnreadToken(close);
        }
    } else if (HasError()) {
        return false;
    }
    out = value;
    return true;
}

} // namespace zel
