/*
 * A small preprocessor that runs over shader text only to measure it, and stops at the first limit
 * passed. FileSource reads the open files, acts on directives and yields tokens;
 * Checker::ExpandInto pulls them, expands macros and either collects the result or hands it to
 * Emit, which counts bytes, brackets and blocks. The two call each other: a directive met while
 * reading asks the Checker to evaluate a #if or fetch an include, and changes the macro table that
 * the expansion under way looks names up in. Tokens carry interned ids, not text, and the work
 * counters run for the whole check.
 */
#include "ShaderBounds.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace zel::gfx {

namespace {

// Work counted per token moved or made, and bytes of source scanned, so that no text
// keeps the pass busy for long: far above what any real shader needs.
constexpr u64 MAX_WORK = 4'000'000;
// 16 MiB. Push charges the full length of each text it opens, so an include read twice is charged
// twice although it is cached.
constexpr u64 MAX_SCANNED_BYTES = 16u << 20;
// Applies to pasted and stringized tokens as well as those lexed from a file, since ## can double
// a name at each step.
constexpr size_t MAX_TOKEN_BYTES = 4096;
// Counted over all open files together, because they share one stack of conditionals.
constexpr u32 MAX_CONDITIONALS = 64;

// Ident is what can name a macro, Number is what a #if reads as a value, and Punct is what Emit
// looks at for brackets. String literals stay Other.
enum class Kind : u8 { Ident, Number, Punct, Other };

// A small value that is copied freely; its text lives in the Checker's table under id, so equal
// ids mean equal text.
struct Token {
    u32 id = 0;
    Kind kind = Kind::Other;
    u16 param = 0; // in a macro body: 1 + the parameter's index, else 0
    u32 hide = 0;  // the macros this token may no longer expand (an interned set)
};

// For a function-like macro, params holds the interned parameter names and each body token that
// names one carries its position in param, so Substitute needs no name lookup.
struct Macro {
    bool function = false;
    std::vector<u32> params;
    std::vector<Token> body;
};

// Carries nothing: Fail stores the reason first, then throws this to unwind from any depth of
// recursion to Run, which turns it into false.
struct Failed {};

bool IsIdentStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsIdentChar(char c)
{
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// Backslash-newline joined, as the compiler reads lines.
std::string Splice(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\\' && i + 1 < length && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        // The same join for CR LF line ends: i moves over two characters here and the loop's own
        // step takes the third.
        if (text[i] == '\\' && i + 2 < length && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Declared ahead because FileSource keeps a reference to the Checker, while the Checker holds a
// FileSource by value.
class Checker;

// A source of tokens: the files being read, or a list of tokens.
class Source {
public:
    // Fills t and returns true, or returns false once nothing is left.
    virtual bool Next(Token& t) = 0;

protected:
    // Protected and not virtual: a source is a local or a member and is not deleted through this
    // base.
    ~Source() = default;
};

// Reads a list it does not own, so the list must outlive it and stay unchanged meanwhile.
class ListSource final : public Source {
public:
    explicit ListSource(const std::vector<Token>& list) : m_list(list) {}
    bool Next(Token& t) override
    {
        if (m_at >= m_list.size())
            return false;
        t = m_list[m_at++];
        return true;
    }

private:
    const std::vector<Token>& m_list;
    size_t m_at = 0;
};

// The files being read, innermost last; directives are acted on as the reader meets
// them, so that a macro's arguments may span them as they do in the compiler.
class FileSource final : public Source {
public:
    explicit FileSource(Checker& checker) : m_checker(checker) {}
    void Push(std::string name, std::string text);
    bool Next(Token& t) override;

private:
    struct File {
        std::string name;
        std::string text;
        size_t at = 0;
        // Starts true so that a '#' at the very beginning of a text counts as a directive.
        bool lineStart = true;
        // #elif, #else and #endif act only while the stack is taller than this, so an included
        // file cannot flip or close a conditional of its includer. With 2 open at the start, an
        // #endif met at height 2 does nothing.
        size_t conditionals = 0; // the conditional depth when the file began
    };
    struct Conditional {
        bool active;    // this branch is read
        bool taken;     // some branch of this #if was read
        bool outerOn;   // the enclosing region is read
    };

    // Skips blanks and comments; false at the end of the file. Newlines set lineStart.
    bool SkipSpace(File& f);
    void LexToken(File& f, Token& t);
    std::string RestOfLine(File& f);
    void Directive(File& f);
    // Looking at the innermost entry is enough, because a branch is made active only if its
    // enclosing region was.
    bool Active() const { return m_conds.empty() || m_conds.back().active; }

    Checker& m_checker;
    std::vector<File> m_files;
    std::vector<Conditional> m_conds;
};

class Checker {
public:
    Checker(IShaderIncludeHandler* handler, std::map<std::string, std::string>& includes, std::string& errors)
        : m_handler(handler), m_includes(includes), m_errors(errors), m_files(*this)
    {
        // Id 0 is taken in both tables from the start, since a fresh Token has id 0 and hide 0.
        // Set 0 must be the empty set: Union's shortcuts rely on it.
        m_sets.push_back({});
        m_setIds[{}] = 0;
        m_text.emplace_back();
        m_ids[""] = 0;
    }

    bool Run(const char* source, size_t length, const char* name, const std::string& preamble)
    {
        try {
            // The compiler reads the preamble first, then the shader.
            m_files.Push(name, Splice(source, length));
            // Pushed last because the reader takes the newest file first; when it ends, the shader
            // below continues with the macros it defined.
            m_files.Push("preamble", preamble);
            ExpandInto(m_files, 0, nullptr);
        } catch (const Failed&) {
            return false;
        }
        return true;
    }

    // Being noreturn lets callers such as Unary end on it without a return value.
    [[noreturn]] void Fail(const std::string& why)
    {
        m_errors = why;
        throw Failed();
    }

    // The total is not reset between macros, arguments or #if lines, so many small expansions
    // reach the same bound as one large one.
    void Work(u64 n = 1)
    {
        m_work += n;
        if (m_work > MAX_WORK)
            Fail("macro expansion passes the bound of " + std::to_string(MAX_WORK) + " tokens");
    }
    void Scanned(size_t bytes)
    {
        m_scanned += bytes;
        if (m_scanned > MAX_SCANNED_BYTES)
            Fail("the included texts pass " + std::to_string(MAX_SCANNED_BYTES) + " bytes");
    }

    // Gives the same id for the same text, so macro lookup and hide sets work on numbers. An id is
    // the text's index in m_text.
    u32 Intern(std::string_view text)
    {
        if (text.size() > MAX_TOKEN_BYTES)
            Fail("a token passes " + std::to_string(MAX_TOKEN_BYTES) + " bytes");
        auto it = m_ids.find(std::string(text));
        if (it != m_ids.end())
            return it->second;
        const u32 id = static_cast<u32>(m_text.size());
        m_text.emplace_back(text);
        m_ids.emplace(std::string(text), id);
        return id;
    }
    // The reference must not be held across Intern or MakeToken: adding a text can move the
    // strings in m_text. Copy the string where it is needed later, as Directive does with the
    // directive's name.
    const std::string& Text(u32 id) const { return m_text[id]; }

    // Classifies by the first character, which also serves pasted text: "x1" becomes an Ident that
    // can be a macro, "1u" a Number. A lone "." is Punct while ".5" is a Number, and a string
    // literal keeps Kind::Other.
    Token MakeToken(std::string_view text)
    {
        Token t;
        t.id = Intern(text);
        if (!text.empty() && IsIdentStart(text[0]))
            t.kind = Kind::Ident;
        else if (!text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
            t.kind = text.size() > 1 || text[0] != '.' ? Kind::Number : Kind::Punct;
        else if (!text.empty() && text[0] != '"')
            t.kind = Kind::Punct;
        return t;
    }

    // --- Hide sets, interned as sorted lists of macro names.
    u32 InternSet(std::vector<u32> set)
    {
        auto it = m_setIds.find(set);
        if (it != m_setIds.end())
            return it->second;
        // Charged only when a set is new, so that building many large sets counts against the work
        // bound too.
        Work(set.size());
        const u32 id = static_cast<u32>(m_sets.size());
        m_sets.push_back(set);
        m_setIds.emplace(std::move(set), id);
        return id;
    }
    // The binary search needs sorted sets. They are, because each comes from a single name or from
    // set_union and set_intersection over sorted sets.
    bool InSet(u32 set, u32 name) const
    {
        const auto& s = m_sets[set];
        return std::binary_search(s.begin(), s.end(), name);
    }
    u32 Union(u32 a, u32 b)
    {
        if (a == b || b == 0)
            return a;
        if (a == 0)
            return b;
        // Results are remembered per ordered pair, as Substitute asks for the same union for many
        // tokens. The pair swapped is a separate entry but ends at the same id through InternSet.
        const u64 key = (u64(a) << 32) | b;
        auto it = m_unions.find(key);
        if (it != m_unions.end())
            return it->second;
        std::vector<u32> out;
        std::set_union(m_sets[a].begin(), m_sets[a].end(), m_sets[b].begin(), m_sets[b].end(),
                       std::back_inserter(out));
        const u32 id = InternSet(std::move(out));
        m_unions.emplace(key, id);
        return id;
    }
    u32 Intersect(u32 a, u32 b)
    {
        if (a == b)
            return a;
        std::vector<u32> out;
        std::set_intersection(m_sets[a].begin(), m_sets[a].end(), m_sets[b].begin(), m_sets[b].end(),
                              std::back_inserter(out));
        return InternSet(std::move(out));
    }
    u32 Single(u32 name) { return InternSet({name}); }

    // --- Macros
    std::unordered_map<u32, Macro>& Macros() { return m_macros; }

    // --- Includes
    const std::string& ReadInclude(const std::string& name)
    {
        // Counted before the cache lookup, so including one file many times uses up the limit as
        // many different files would.
        if (++m_includeCount > ShaderCompiler::MAX_INCLUDES)
            Fail("more than " + std::to_string(ShaderCompiler::MAX_INCLUDES) + " includes");
        auto it = m_includes.find(name);
        if (it != m_includes.end())
            return it->second;
        std::string text;
        if (!m_handler || !m_handler->Open(name.c_str(), text))
            Fail("cannot open include file '" + name + "'");
        // Stored with its continued lines already joined. Map entries do not move when others are
        // added, so the returned reference stays good.
        return m_includes.emplace(name, Splice(text.data(), text.size())).first->second;
    }

    // Expands everything the source yields. With out, the tokens are collected (macro
    // arguments, #if lines); without, they are the shader's text and are measured.
    void ExpandInto(Source& base, u32 depth, std::vector<Token>* out);

    // The value of a #if line.
    bool Evaluate(std::vector<Token> line);

    FileSource& Files() { return m_files; }

private:
    struct Stream;
    std::vector<Token> Substitute(const Macro& m, const std::vector<std::vector<Token>>& args, u32 hide,
                                  u32 depth);
    // The argument is expanded on its own, through a source that ends where the argument ends, so
    // a macro name at its end cannot take a parenthesis from the text after the call. Each such
    // step goes one level deeper, which ExpandInto limits.
    std::vector<Token> FullyExpanded(const std::vector<Token>& list, u32 depth)
    {
        std::vector<Token> out;
        ListSource src(list);
        ExpandInto(src, depth + 1, &out);
        return out;
    }
    void Emit(const Token& t);

    // Expression evaluation for #if: tokens of one line, already expanded.
    i64 Expr(const std::vector<Token>& t, size_t& at, int minPrec, u32 depth);
    i64 Unary(const std::vector<Token>& t, size_t& at, u32 depth);
    i64 InIntRange(i64 value);

    IShaderIncludeHandler* m_handler;
    std::map<std::string, std::string>& m_includes;
    std::string& m_errors;
    // Handed *this while the members declared below do not exist yet, so its constructor may store
    // the reference but not use it.
    FileSource m_files;
    std::unordered_map<u32, Macro> m_macros;
    std::vector<std::string> m_text;
    std::unordered_map<std::string, u32> m_ids;
    std::vector<std::vector<u32>> m_sets;
    std::map<std::vector<u32>, u32> m_setIds;
    std::unordered_map<u64, u32> m_unions;
    u64 m_work = 0;
    u64 m_scanned = 0;
    u32 m_includeCount = 0;
    u64 m_outputBytes = 0;
    // Brackets open in the emitted text, all three kinds in one count.
    u32 m_nesting = 0;
    u32 m_blocks = 0;
};

// A source with tokens pushed back in front of it: macro bodies to rescan.
struct Checker::Stream {
    explicit Stream(Source& base) : base(base) {}
    bool Next(Token& t)
    {
        // The newest list is read first and dropped once used up, then the one beneath it goes on,
        // and the base last. That is how a macro's result is rescanned together with the text that
        // follows the call.
        while (!frames.empty()) {
            auto& [list, at] = frames.back();
            if (at < list.size()) {
                t = list[at++];
                return true;
            }
            frames.pop_back();
        }
        return base.Next(t);
    }
    void Push(std::vector<Token> list)
    {
        if (!list.empty())
            frames.emplace_back(std::move(list), 0);
    }
    Source& base;
    std::vector<std::pair<std::vector<Token>, size_t>> frames;
};

void Checker::Emit(const Token& t)
{
    // One byte is added per token for a separator, so "a + b" counts as 6.
    m_outputBytes += Text(t.id).size() + 1;
    if (m_outputBytes > ShaderCompiler::MAX_PREPROCESSED_BYTES)
        Fail("the text after preprocessing passes " + std::to_string(ShaderCompiler::MAX_PREPROCESSED_BYTES) +
             " bytes");
    if (t.kind != Kind::Punct)
        return;
    const std::string& s = Text(t.id);
    // Every function or structure is a block at the outermost level: their number bounds
    // the compiler's work on calls between them.
    if (s == "{" && m_nesting == 0 && ++m_blocks > ShaderCompiler::MAX_TOP_LEVEL_BLOCKS)
        Fail("more than " + std::to_string(ShaderCompiler::MAX_TOP_LEVEL_BLOCKS) + " functions or structures");
    // Kinds are not matched against each other here. A closing bracket with nothing open is
    // ignored, which keeps the unsigned count from wrapping below zero.
    if (s == "(" || s == "[" || s == "{") {
        if (++m_nesting > ShaderCompiler::MAX_NESTING)
            Fail("brackets nest deeper than " + std::to_string(ShaderCompiler::MAX_NESTING));
    } else if ((s == ")" || s == "]" || s == "}") && m_nesting > 0) {
        --m_nesting;
    }
}

void Checker::ExpandInto(Source& base, u32 depth, std::vector<Token>* out)
{
    // Depth grows by one for each argument expanded inside another, so this also bounds the
    // recursion on the stack.
    if (depth > ShaderCompiler::MAX_NESTING)
        Fail("macro arguments nest deeper than " + std::to_string(ShaderCompiler::MAX_NESTING));
    Stream in(base);
    Token t;
    while (in.Next(t)) {
        Work();
        auto found = t.kind == Kind::Ident ? m_macros.find(t.id) : m_macros.end();
        // A name in its own hide set is passed on as plain text, which ends recursive macros. With
        // A defined as B and B as A, A gives B hiding {A}, which gives A hiding {A, B}, and that A
        // is output.
        if (found == m_macros.end() || InSet(t.hide, t.id)) {
            if (out)
                out->push_back(t);
            else
                Emit(t);
            continue;
        }
        // A copy: the body may redefine the macro while it is read (through a directive
        // met while collecting arguments).
        const Macro m = found->second;
        if (!m.function) {
            in.Push(Substitute(m, {}, Union(t.hide, Single(t.id)), depth));
            continue;
        }
        Token next;
        // The source ended right after the name of a function-like macro, so there is no call and
        // the name stands for itself.
        if (!in.Next(next)) {
            if (out)
                out->push_back(t);
            else
                Emit(t);
            continue;
        }
        if (Text(next.id) != "(") {
            // The token was read only to look for a parenthesis; it goes back so that it is
            // expanded in its turn.
            in.Push({next});
            if (out)
                out->push_back(t);
            else
                Emit(t);
            continue;
        }
        // Starts with one empty argument, so "F()" passes a single empty argument and each comma
        // at the outer level adds another.
        std::vector<std::vector<Token>> args(1);
        u32 level = 0;
        Token close;
        bool closed = false;
        // Arguments are collected unexpanded, because # and ## need them as written. Reading on
        // from the files can also run directives here, which is why the macro was copied.
        while (in.Next(close)) {
            Work();
            const std::string& s = Text(close.id);
            if (s == "(") {
                if (++level > ShaderCompiler::MAX_NESTING)
                    Fail("brackets nest deeper than " + std::to_string(ShaderCompiler::MAX_NESTING));
            } else if (s == ")") {
                if (level == 0) {
                    closed = true;
                    break;
                }
                // Commas and parentheses inside an inner pair belong to the argument: "F((a, b),
                // c)" has two arguments, not three.
                --level;
            } else if (s == "," && level == 0) {
                args.emplace_back();
                continue;
            }
            args.back().push_back(close);
        }
        if (!closed)
            Fail("macro '" + Text(t.id) + "' is called without its closing parenthesis");
        // Macros hidden on both the name and the closing parenthesis stay hidden, and this macro
        // is added. A call whose parenthesis comes from outside an expansion is thus not blocked
        // by what that expansion hid.
        const u32 hide = Union(Intersect(t.hide, close.hide), Single(t.id));
        in.Push(Substitute(m, args, hide, depth));
    }
}

std::vector<Token> Checker::Substitute(const Macro& m, const std::vector<std::vector<Token>>& args, u32 hide,
                                       u32 depth)
{
    static const std::vector<Token> none;
    // An argument the call did not give reads as an empty list. For param 0 the subtraction wraps
    // to a huge index and gives the empty list too.
    auto arg = [&](u16 param) -> const std::vector<Token>& { return param - 1u < args.size() ? args[param - 1] : none; };
    // Each argument is expanded at most once and reused, so a body that names x five times pays
    // for the expansion once and then for the copies.
    std::vector<std::vector<Token>> expanded(args.size());
    std::vector<bool> done(args.size(), false);
    std::vector<Token> out;
    const auto& body = m.body;
    for (size_t i = 0; i < body.size(); ++i) {
        const Token& b = body[i];
        const std::string& s = Text(b.id);
        // An operand of ## is used as written, so the token before it must be known before its
        // parameter is expanded.
        const bool pasteNext = i + 1 < body.size() && Text(body[i + 1].id) == "##";
        // In a function-like macro, # and a parameter become one string of the argument's
        // unexpanded tokens, with a space after each. In an object-like macro # is an ordinary
        // token.
        if (s == "#" && m.function && i + 1 < body.size() && body[i + 1].param) {
            std::string text = "\"";
            for (const Token& a : arg(body[i + 1].param)) {
                text += Text(a.id);
                text += ' ';
            }
            text += '"';
            out.push_back(MakeToken(text));
            ++i;
        } else if (s == "##" && i + 1 < body.size()) {
            const Token& rhs = body[++i];
            std::vector<Token> right = rhs.param ? arg(rhs.param) : std::vector<Token>{rhs};
            // Only the tokens that touch are joined; the rest of the right side follows unchanged.
            // With CAT(a, b) defined as a##b, CAT(x, 1) first puts out x, then replaces it with
            // the token x1, which may itself be a macro when rescanned.
            if (!out.empty() && !right.empty()) {
                const std::string joined = Text(out.back().id) + Text(right.front().id);
                out.back() = MakeToken(joined);
                right.erase(right.begin());
            }
            Work(right.size());
            out.insert(out.end(), right.begin(), right.end());
        } else if (b.param && pasteNext) {
            const auto& raw = arg(b.param);
            Work(raw.size());
            out.insert(out.end(), raw.begin(), raw.end());
        } else if (b.param) {
            const size_t p = b.param - 1u;
            if (p < args.size()) {
                if (!done[p]) {
                    expanded[p] = FullyExpanded(args[p], depth);
                    done[p] = true;
                }
                Work(expanded[p].size());
                out.insert(out.end(), expanded[p].begin(), expanded[p].end());
            }
        } else {
            Work();
            Token copy = b;
            copy.param = 0;
            out.push_back(copy);
        }
    }
    // The whole result, argument tokens included, gets the call's hide set on top of its own,
    // before the caller pushes it back for rescanning.
    for (Token& t : out)
        t.hide = Union(t.hide, hide);
    return out;
}

// --- #if expressions

i64 Checker::Unary(const std::vector<Token>& t, size_t& at, u32 depth)
{
    // Unary and Expr call each other for parentheses and operands and pass the depth along, so a
    // long run of "(" or "!" is refused instead of exhausting the stack.
    if (depth > ShaderCompiler::MAX_NESTING)
        Fail("a #if expression nests deeper than " + std::to_string(ShaderCompiler::MAX_NESTING));
    if (at >= t.size())
        Fail("a #if expression misses an operand");
    const Token& tok = t[at++];
    const std::string& s = Text(tok.id);
    if (s == "(") {
        const i64 v = Expr(t, at, 0, depth + 1);
        if (at >= t.size() || Text(t[at].id) != ")")
            Fail("a #if expression misses a ')'");
        ++at;
        return v;
    }
    if (s == "!")
        return !Unary(t, at, depth + 1);
    // Negation can leave the range: -(-2147483647 - 1) would be 2147483648 and is refused. The ~
    // below cannot, as it maps the int range onto itself.
    if (s == "-")
        return InIntRange(-Unary(t, at, depth + 1));
    if (s == "+")
        return Unary(t, at, depth + 1);
    if (s == "~")
        return ~Unary(t, at, depth + 1);
    if (tok.kind == Kind::Number) {
        char* end = nullptr;
        // Base 0 accepts decimal, octal with a leading 0 and hexadecimal with 0x. A literal above
        // 2147483647, such as 0x80000000, is refused.
        const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
        if (v > 0x7FFFFFFFull)
            Fail("a #if expression leaves the int range");
        return static_cast<i64>(v);
    }
    if (tok.kind == Kind::Ident)
        return 0; // an identifier left after expansion
    Fail("a #if expression does not parse");
}

i64 Checker::InIntRange(i64 value)
{
    // The compiler works in 32-bit ints: where it would wrap, the branch it takes is not
    // known here, so the text is refused.
    if (value < INT32_MIN || value > INT32_MAX)
        Fail("a #if expression leaves the int range");
    return value;
}

i64 Checker::Expr(const std::vector<Token>& t, size_t& at, int minPrec, u32 depth)
{
    // A higher number binds tighter. The conditional operator is not listed, since the loop below
    // handles it apart.
    static const struct {
        const char* op;
        int prec;
    } ops[] = {{"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5},  {"==", 6}, {"!=", 6},
               {"<", 7},  {">", 7},  {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
               {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
    // Precedence climbing: reads one operand, then takes in operators of at least minPrec and
    // leaves weaker ones to the caller. In "1 + 2 * 3" the right side of + is read with minPrec
    // 10, takes the * and returns 6, which gives 7.
    i64 left = Unary(t, at, depth);
    while (at < t.size()) {
        const std::string& s = Text(t[at].id);
        // Weaker than every listed operator, so it is accepted only at the outermost level of an
        // expression, a parenthesis or a branch. Both branches are evaluated, and a failure in
        // either refuses the text.
        if (s == "?" && minPrec == 0) {
            ++at;
            const i64 a = Expr(t, at, 0, depth + 1);
            if (at < t.size() && Text(t[at].id) == ":")
                ++at;
            const i64 b = Expr(t, at, 0, depth + 1);
            left = left ? a : b;
            continue;
        }
        int prec = -1;
        for (const auto& o : ops)
            if (s == o.op)
                prec = o.prec;
        if (prec < 0 || prec <= minPrec - 1 || prec < minPrec)
            break;
        ++at;
        // Passing prec + 1 makes equal operators group to the left: "8 - 3 - 2" is 5 - 2 = 3. The
        // right side is evaluated even after && and ||, so "0 && 1 / 0" is refused.
        const i64 right = Expr(t, at, prec + 1, depth + 1);
        // Within these bounds a shift can still grow too large: 1 << 30 passes, while 2 << 30 is
        // 2147483648 and fails the range check after the operators.
        if ((s == "<<" || s == ">>") && (right < 0 || right > 30 || left < 0))
            Fail("a #if expression shifts outside the int range");
        if ((s == "/" || s == "%") && right == 0)
            Fail("a #if expression divides by zero");
        // Both sides fit in 32 bits, so sums and products are exact in 64 bits; the largest
        // product is 2 to the power 62. The range check below then sees the true value, not a
        // wrapped one.
        const u64 l = static_cast<u64>(left);
        const u64 r = static_cast<u64>(right);
        if (s == "||") left = left || right;
        else if (s == "&&") left = left && right;
        else if (s == "|") left = left | right;
        else if (s == "^") left = left ^ right;
        else if (s == "&") left = left & right;
        else if (s == "==") left = left == right;
        else if (s == "!=") left = left != right;
        else if (s == "<") left = left < right;
        else if (s == ">") left = left > right;
        else if (s == "<=") left = left <= right;
        else if (s == ">=") left = left >= right;
        else if (s == "<<") left = static_cast<i64>(l << (r & 63));
        else if (s == ">>") left = static_cast<i64>(l >> (r & 63));
        else if (s == "+") left = static_cast<i64>(l + r);
        else if (s == "-") left = static_cast<i64>(l - r);
        else if (s == "*") left = static_cast<i64>(l * r);
        else if (s == "/") left = left / right;
        else if (s == "%") left = left % right;
        left = InIntRange(left);
    }
    return left;
}

bool Checker::Evaluate(std::vector<Token> line)
{
    // "defined X" and "defined(X)" are answered before macros expand.
    std::vector<Token> resolved;
    // Must come before expansion, or a defined X would be replaced by its body and the name lost.
    // For "defined(X) && Y", i jumps from 0 to the closing parenthesis at 3, and one token 1 or 0
    // takes the place of the four.
    for (size_t i = 0; i < line.size(); ++i) {
        if (Text(line[i].id) != "defined") {
            resolved.push_back(line[i]);
            continue;
        }
        size_t j = i + 1;
        const bool paren = j < line.size() && Text(line[j].id) == "(";
        if (paren)
            ++j;
        const bool known = j < line.size() && m_macros.count(line[j].id) != 0;
        if (paren && j + 1 < line.size() && Text(line[j + 1].id) == ")")
            ++j;
        i = j;
        resolved.push_back(MakeToken(known ? "1" : "0"));
    }
    const std::vector<Token> expanded = FullyExpanded(resolved, 0);
    // A "defined" that a macro made is read differently by compilers: refused, so that
    // this pass never skips a branch the compiler reads.
    for (const Token& t : expanded)
        if (Text(t.id) == "defined")
            Fail("a macro expands to 'defined' in a #if");
    size_t at = 0;
    const bool value = Expr(expanded, at, 0, 0) != 0;
    // Tokens left over mean that the expression ended early, as in "1 2". An empty #if line fails
    // sooner, in Unary, for lack of an operand.
    if (at != expanded.size())
        Fail("a #if expression does not parse");
    return value;
}

// --- Reading files

void FileSource::Push(std::string name, std::string text)
{
    // The shader itself is one of the open files, so it can have MAX_INCLUDE_DEPTH files open
    // above it before this refuses another.
    if (m_files.size() > ShaderCompiler::MAX_INCLUDE_DEPTH)
        m_checker.Fail("includes nest deeper than " + std::to_string(ShaderCompiler::MAX_INCLUDE_DEPTH) + " at '" +
                       name + "'");
    m_checker.Scanned(text.size());
    File f;
    f.name = std::move(name);
    f.text = std::move(text);
    f.conditionals = m_conds.size();
    m_files.push_back(std::move(f));
}

bool FileSource::SkipSpace(File& f)
{
    const std::string& s = f.text;
    while (f.at < s.size()) {
        const char c = s[f.at];
        if (c == '\n') {
            f.lineStart = true;
            ++f.at;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++f.at;
        } else if (c == '/' && f.at + 1 < s.size() && s[f.at + 1] == '/') {
            // Stops in front of the newline, so that the next turn of the loop sees it and sets
            // lineStart.
            while (f.at < s.size() && s[f.at] != '\n')
                ++f.at;
        } else if (c == '/' && f.at + 1 < s.size() && s[f.at + 1] == '*') {
            const size_t end = s.find("*/", f.at + 2);
            // A block comment that is not closed takes the rest of the text.
            f.at = end == std::string::npos ? s.size() : end + 2;
        } else {
            return true;
        }
    }
    return false;
}

void FileSource::LexToken(File& f, Token& t)
{
    // The first match wins, so longer operators must stand before their own beginnings: "<<="
    // listed after "<<" would be read as "<<" and "=". What matches nothing is a token of one
    // character.
    static const char* const puncts[] = {"<<=", ">>=", "...", "##", "<<", ">>", "<=", ">=", "==", "!=", "&&",
                                         "||",  "++",  "--",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
                                         "->",  "::"};
    const std::string& s = f.text;
    const size_t start = f.at;
    const char c = s[f.at];
    if (IsIdentStart(c)) {
        while (f.at < s.size() && IsIdentChar(s[f.at]))
            ++f.at;
    } else if ((c >= '0' && c <= '9') || (c == '.' && f.at + 1 < s.size() && s[f.at + 1] >= '0' && s[f.at + 1] <= '9')) {
        // A sign belongs to the number right after an e or E, so "1e-3" is one token while "1-3"
        // is three.
        while (f.at < s.size() && (IsIdentChar(s[f.at]) || s[f.at] == '.' ||
                                   ((s[f.at] == '+' || s[f.at] == '-') && (s[f.at - 1] == 'e' || s[f.at - 1] == 'E'))))
            ++f.at;
    } else if (c == '"') {
        ++f.at;
        // A backslash takes the next character with it, so \" does not end the string. A newline
        // does, which keeps a missing quote from swallowing the lines after it.
        while (f.at < s.size() && s[f.at] != '"' && s[f.at] != '\n')
            f.at += s[f.at] == '\\' && f.at + 1 < s.size() ? 2 : 1;
        if (f.at < s.size() && s[f.at] == '"')
            ++f.at;
    } else {
        size_t len = 1;
        for (const char* p : puncts) {
            const size_t n = std::strlen(p);
            if (s.compare(f.at, n, p) == 0) {
                len = n;
                break;
            }
        }
        f.at += len;
    }
    t = m_checker.MakeToken(std::string_view(s).substr(start, f.at - start));
}

std::string FileSource::RestOfLine(File& f)
{
    const size_t end = f.text.find('\n', f.at);
    const size_t stop = end == std::string::npos ? f.text.size() : end;
    std::string line = f.text.substr(f.at, stop - f.at);
    // Left on the newline and not after it, so that SkipSpace marks the start of the next line.
    f.at = stop;
    return line;
}

void FileSource::Directive(File& f)
{
    ++f.at; // '#'
    std::string line = RestOfLine(f);
    // The line's own tokens, comments dropped.
    File lineFile;
    lineFile.text = line;
    std::vector<Token> tokens;
    // Offsets into the line, kept because #define must tell whether a parenthesis touches the
    // macro's name.
    std::vector<size_t> starts;
    while (SkipSpace(lineFile)) {
        starts.push_back(lineFile.at);
        Token t;
        LexToken(lineFile, t);
        tokens.push_back(t);
    }
    if (tokens.empty())
        return;
    const std::string name = m_checker.Text(tokens[0].id);
    const bool active = Active();
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        if (m_conds.size() >= MAX_CONDITIONALS)
            m_checker.Fail("conditionals nest deeper than " + std::to_string(MAX_CONDITIONALS));
        bool value = false;
        // Inside a skipped region the condition is not evaluated, so an error in it does not
        // refuse the text; the entry is still pushed so that its #endif finds a match.
        if (active) {
            if (name == "if")
                value = m_checker.Evaluate(std::vector<Token>(tokens.begin() + 1, tokens.end()));
            else
                value = (tokens.size() > 1 && m_checker.Macros().count(tokens[1].id)) == (name == "ifdef");
        }
        m_conds.push_back({active && value, active && value, active});
        return;
    }
    if (name == "elif" || name == "else") {
        if (m_conds.size() <= f.conditionals)
            return; // the compiler reports it
        Conditional& c = m_conds.back();
        bool value = name == "else";
        // Evaluated only if no earlier branch was taken and the enclosing region is read;
        // otherwise its value could not matter.
        if (!value && c.outerOn && !c.taken)
            value = m_checker.Evaluate(std::vector<Token>(tokens.begin() + 1, tokens.end()));
        c.active = c.outerOn && !c.taken && value;
        c.taken = c.taken || c.active;
        return;
    }
    if (name == "endif") {
        if (m_conds.size() > f.conditionals)
            m_conds.pop_back();
        return;
    }
    // Tested after the conditionals, which must be followed in skipped regions as well. From here
    // on only #define, #undef and #include have an effect; other directives are passed over.
    if (!active)
        return;
    if (name == "define" && tokens.size() > 1 && tokens[1].kind == Kind::Ident) {
        Macro m;
        size_t i = 2;
        const size_t afterName = starts[1] + m_checker.Text(tokens[1].id).size();
        // A parenthesis makes a parameter list only when it touches the name. In "define F(x)" F
        // starts at 7 and the parenthesis is at 8, so F takes a parameter; in "define F (x)" it is
        // at 9 and belongs to the body.
        if (i < tokens.size() && starts[i] == afterName && m_checker.Text(tokens[i].id) == "(") {
            m.function = true;
            for (++i; i < tokens.size() && m_checker.Text(tokens[i].id) != ")"; ++i)
                if (m_checker.Text(tokens[i].id) != ",")
                    m.params.push_back(tokens[i].id == m_checker.Intern("...") ? m_checker.Intern("__VA_ARGS__")
                                                                                 : tokens[i].id);
            ++i;
        }
        for (; i < tokens.size(); ++i) {
            Token b = tokens[i];
            // Marks each body token that names a parameter, counting from 1 because 0 means an
            // ordinary token.
            for (size_t p = 0; p < m.params.size(); ++p)
                if (m.params[p] == b.id)
                    b.param = static_cast<u16>(p + 1);
            m.body.push_back(b);
        }
        // The extra 1 makes a definition with an empty body cost something too.
        m_checker.Work(m.body.size() + 1);
        m_checker.Macros()[tokens[1].id] = std::move(m);
    } else if (name == "undef" && tokens.size() > 1) {
        m_checker.Macros().erase(tokens[1].id);
    } else if (name == "include") {
        // The name as written between quotes or angle brackets.
        const size_t open = line.find_first_of("\"<");
        // Searched in the raw line, because the lexer would split <a/b.h> into pieces. Without an
        // opening mark close becomes npos as well, so "#include NAME" is refused: macros are not
        // expanded here.
        const size_t close = open == std::string::npos ? open : line.find(line[open] == '"' ? '"' : '>', open + 1);
        if (close == std::string::npos)
            m_checker.Fail("an #include without a file name in '" + f.name + "'");
        const std::string file = line.substr(open + 1, close - open - 1);
        // Checked before ReadInclude, so that a file nested too deep is not opened at all; Push
        // would notice only afterwards.
        if (m_files.size() > ShaderCompiler::MAX_INCLUDE_DEPTH)
            m_checker.Fail("includes nest deeper than " + std::to_string(ShaderCompiler::MAX_INCLUDE_DEPTH) +
                           " at '" + file + "'");
        std::string text = m_checker.ReadInclude(file);
        Push(file, std::move(text));
    }
}

bool FileSource::Next(Token& t)
{
    while (!m_files.empty()) {
        File& f = m_files.back();
        if (!SkipSpace(f)) {
            // The includer goes on right after its #include line, where its own position was left.
            m_files.pop_back();
            continue;
        }
        if (f.lineStart && f.text[f.at] == '#') {
            // The directive reads to its line's end, where the newline starts a line
            // again; an #include may add a file (f is not used after it).
            f.lineStart = false;
            Directive(f);
            continue;
        }
        f.lineStart = false;
        LexToken(f, t);
        // Tested after lexing, since lexing is what moves past the token. Skipped text therefore
        // costs scanned bytes but no macro work.
        if (!Active())
            continue;
        return true;
    }
    return false;
}

} // namespace

bool CheckShaderText(const char* source, size_t length, const char* sourceName, const std::string& preamble,
                     IShaderIncludeHandler* handler, std::map<std::string, std::string>& includes,
                     std::string& errors)
{
    // Cleared first so that a passing check leaves no old message behind. Macros and counters
    // belong to the Checker and start afresh with each call, while includes stays with the caller.
    errors.clear();
    Checker checker(handler, includes, errors);
    return checker.Run(source, length, sourceName ? sourceName : "shader", preamble);
}

} // namespace zel::gfx
