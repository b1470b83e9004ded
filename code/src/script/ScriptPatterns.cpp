// string.find, string.match, string.gmatch and string.gsub with a matcher of our own.
//
// Scripts come from players' mods. The library's matcher works in C, out of the count
// hook's sight, and backtracks: a pattern such as ".-.-.-.-x" over a long subject takes
// time of the subject's length to the power of its quantifiers, and nothing stops it.
// This matcher speaks the library's pattern language (classes, sets, quantifiers,
// captures, position captures, back references, %b and %f, the anchors) with the same
// results and errors, and charges every step it takes to the open budget scope, so such a
// match ends at the budget with the budget's one error. Its recursion is bounded twice:
// a pattern that could recurse more than PATTERN_MAX_DEPTH levels is refused before
// matching, and the matcher counts its depth as it goes.
//
// Errors are raised with luaL_error from inside the matcher, so nothing on its frames may
// need unwinding: the state below is plain data.
#include <cctype>
#include <cstring>

#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel::script {

namespace {

constexpr int PAT_MAX_CAPTURES = 32;
constexpr int PAT_CAP_UNFINISHED = -1;
constexpr int PAT_CAP_POSITION = -2;
constexpr char PAT_ESC = '%';
constexpr const char* PAT_SPECIALS = "^$*+?.([%-";
// Steps taken between two charges to the budget: the charge also reads the clocks now
// and then, which is a system call.
constexpr u32 PAT_CHARGE_STEP = 4096;

struct PatCapture {
    const char* init;
    ptrdiff_t len;
};

struct PatState {
    const char* srcInit;
    const char* srcEnd;
    lua_State* L;
    ScriptServer* server;
    int level;
    int depth;
    u32 steps;
    PatCapture capture[PAT_MAX_CAPTURES];
};

// Counts one step; every PAT_CHARGE_STEP steps the budget is charged (and may raise).
inline void PatStep(PatState* ms)
{
    if (++ms->steps >= PAT_CHARGE_STEP) {
        ms->steps = 0;
        if (ms->server)
            ms->server->ChargeLibraryWork(ms->L, PAT_CHARGE_STEP);
    }
}

void PatFlush(PatState* ms)
{
    if (ms->server && ms->steps)
        ms->server->ChargeLibraryWork(ms->L, ms->steps);
    ms->steps = 0;
}

// The index after the set that starts at p[i] ('[').
size_t PatSkipSet(const char* p, size_t length, size_t i)
{
    ++i;
    if (i < length && p[i] == '^')
        ++i;
    // The first character of a set may be ']' itself.
    bool first = true;
    while (i < length && (first || p[i] != ']')) {
        first = false;
        i += (p[i] == '%' && i + 1 < length) ? 2 : 1;
    }
    return i + 1;
}

// How deep the matcher may recurse on a pattern: one level for every quantified
// single-character class and every capture bracket. An upper bound; malformed patterns
// are left to the matcher's own errors.
int PatternDepth(const char* p, size_t length)
{
    int depth = 0;
    size_t i = 0;
    while (i < length) {
        const char c = p[i];
        if (c == '(' || c == ')') {
            ++depth;
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < length && p[i + 1] == 'b') {
            i += 4; // %bxy matches without recursion and takes no quantifier
            continue;
        }
        if (c == '%' && i + 1 < length && p[i + 1] == 'f') {
            i += 2; // a frontier and its set take no quantifier
            if (i < length && p[i] == '[')
                i = PatSkipSet(p, length, i);
            continue;
        }
        if (c == '%')
            i += 2;
        else if (c == '[')
            i = PatSkipSet(p, length, i);
        else
            ++i;
        if (i < length && (p[i] == '?' || p[i] == '*' || p[i] == '+' || p[i] == '-')) {
            ++depth;
            ++i;
        }
    }
    return depth;
}

// The pattern, checked before any matching.
const char* PatCheckedPattern(lua_State* L, int arg, size_t* length)
{
    const char* p = luaL_checklstring(L, arg, length);
    // The pattern language ends a pattern at its first zero byte (%z matches one).
    *length = std::strlen(p);
    if (PatternDepth(p, *length) > PATTERN_MAX_DEPTH)
        luaL_error(L, "pattern too complex (more than %d quantifiers and captures)", PATTERN_MAX_DEPTH);
    return p;
}

int PatCheckCapture(PatState* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == PAT_CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

int PatCaptureToClose(PatState* ms)
{
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == PAT_CAP_UNFINISHED)
            return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// The end of the single-character class that starts at p.
const char* PatClassEnd(PatState* ms, const char* p)
{
    switch (*p++) {
    case PAT_ESC:
        if (*p == '\0')
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        do { // the first character may be ']'
            if (*p == '\0')
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == PAT_ESC && *p != '\0')
                p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool PatMatchClass(int c, int cl)
{
    bool res;
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c) != 0; break;
    case 'c': res = std::iscntrl(c) != 0; break;
    case 'd': res = std::isdigit(c) != 0; break;
    case 'l': res = std::islower(c) != 0; break;
    case 'p': res = std::ispunct(c) != 0; break;
    case 's': res = std::isspace(c) != 0; break;
    case 'u': res = std::isupper(c) != 0; break;
    case 'w': res = std::isalnum(c) != 0; break;
    case 'x': res = std::isxdigit(c) != 0; break;
    case 'z': res = c == 0; break;
    default: return cl == c;
    }
    return std::isupper(cl) ? !res : res;
}

// Whether c is in the set [p .. ec], ec pointing at its closing ']'.
bool PatMatchBracketClass(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == PAT_ESC) {
            p++;
            if (PatMatchClass(c, static_cast<unsigned char>(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
                return sig;
        } else if (static_cast<unsigned char>(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool PatSingleMatch(int c, const char* p, const char* ep)
{
    switch (*p) {
    case '.': return true;
    case PAT_ESC: return PatMatchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return PatMatchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

const char* PatMatch(PatState* ms, const char* s, const char* p);

const char* PatMatchBalance(PatState* ms, const char* s, const char* p)
{
    if (*p == 0 || *(p + 1) == 0)
        luaL_error(ms->L, "unbalanced pattern");
    if (s >= ms->srcEnd || *s != *p)
        return nullptr;
    const int b = *p;
    const int e = *(p + 1);
    int cont = 1;
    while (++s < ms->srcEnd) {
        PatStep(ms);
        if (*s == e) {
            if (--cont == 0)
                return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

const char* PatMaxExpand(PatState* ms, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (s + i < ms->srcEnd && PatSingleMatch(static_cast<unsigned char>(s[i]), p, ep)) {
        PatStep(ms);
        i++;
    }
    // Tries the longest run first, then shorter ones.
    while (i >= 0) {
        if (const char* res = PatMatch(ms, s + i, ep + 1))
            return res;
        i--;
    }
    return nullptr;
}

const char* PatMinExpand(PatState* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        if (const char* res = PatMatch(ms, s, ep + 1))
            return res;
        if (s < ms->srcEnd && PatSingleMatch(static_cast<unsigned char>(*s), p, ep))
            s++;
        else
            return nullptr;
    }
}

const char* PatStartCapture(PatState* ms, const char* s, const char* p, int what)
{
    if (ms->level >= PAT_MAX_CAPTURES)
        luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char* res = PatMatch(ms, s, p);
    if (!res)
        ms->level--; // undo the capture
    return res;
}

const char* PatEndCapture(PatState* ms, const char* s, const char* p)
{
    const int l = PatCaptureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = PatMatch(ms, s, p);
    if (!res)
        ms->capture[l].len = PAT_CAP_UNFINISHED;
    return res;
}

const char* PatMatchCapture(PatState* ms, const char* s, int l)
{
    l = PatCheckCapture(ms, l);
    const size_t len = static_cast<size_t>(ms->capture[l].len);
    if (static_cast<size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// The end of the match of pattern p at s, or null.
const char* PatMatch(PatState* ms, const char* s, const char* p)
{
    if (++ms->depth > PATTERN_MAX_DEPTH * 2 + 8)
        luaL_error(ms->L, "pattern too complex (more than %d quantifiers and captures)", PATTERN_MAX_DEPTH);
    const char* result = nullptr;
    for (;;) {
        PatStep(ms);
        switch (*p) {
        case '(':
            result = *(p + 1) == ')' ? PatStartCapture(ms, s, p + 2, PAT_CAP_POSITION)
                                     : PatStartCapture(ms, s, p + 1, PAT_CAP_UNFINISHED);
            break;
        case ')':
            result = PatEndCapture(ms, s, p + 1);
            break;
        case '\0':
            result = s; // the end of the pattern
            break;
        case '$':
            if (*(p + 1) == '\0') {
                result = s == ms->srcEnd ? s : nullptr;
                break;
            }
            goto single;
        case PAT_ESC:
            if (*(p + 1) == 'b') {
                s = PatMatchBalance(ms, s, p + 2);
                if (!s) {
                    result = nullptr;
                    break;
                }
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[')
                    luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = PatClassEnd(ms, p);
                const int previous = s == ms->srcInit ? 0 : static_cast<unsigned char>(*(s - 1));
                const int current = s < ms->srcEnd ? static_cast<unsigned char>(*s) : 0;
                if (PatMatchBracketClass(previous, p, ep - 1) || !PatMatchBracketClass(current, p, ep - 1)) {
                    result = nullptr;
                    break;
                }
                p = ep;
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(*(p + 1)))) {
                s = PatMatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
                if (!s) {
                    result = nullptr;
                    break;
                }
                p += 2;
                continue;
            }
            goto single;
        default:
        single: {
            const char* ep = PatClassEnd(ms, p);
            const bool m = s < ms->srcEnd && PatSingleMatch(static_cast<unsigned char>(*s), p, ep);
            switch (*ep) {
            case '?':
                if (m) {
                    if (const char* res = PatMatch(ms, s + 1, ep + 1)) {
                        result = res;
                        break;
                    }
                }
                p = ep + 1;
                continue;
            case '*':
                result = PatMaxExpand(ms, s, p, ep);
                break;
            case '+':
                result = m ? PatMaxExpand(ms, s + 1, p, ep) : nullptr;
                break;
            case '-':
                result = PatMinExpand(ms, s, p, ep);
                break;
            default:
                if (!m) {
                    result = nullptr;
                    break;
                }
                s++;
                p = ep;
                continue;
            }
            break;
        }
        }
        break;
    }
    ms->depth--;
    return result;
}

void PatPushOneCapture(PatState* ms, int i, const char* s, const char* e)
{
    if (i >= ms->level) {
        if (i == 0) // no captures: the whole match
            lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
        else
            luaL_error(ms->L, "invalid capture index");
        return;
    }
    const ptrdiff_t l = ms->capture[i].len;
    if (l == PAT_CAP_UNFINISHED)
        luaL_error(ms->L, "unfinished capture");
    if (l == PAT_CAP_POSITION)
        lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
    else
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int PatPushCaptures(PatState* ms, const char* s, const char* e)
{
    const int levels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, levels, "too many captures");
    for (int i = 0; i < levels; i++)
        PatPushOneCapture(ms, i, s, e);
    return levels;
}

void PatInit(PatState* ms, lua_State* L, const char* s, size_t length)
{
    ms->L = L;
    ms->server = ScriptServer::FromState(L);
    ms->srcInit = s;
    ms->srcEnd = s + length;
    ms->level = 0;
    ms->depth = 0;
    ms->steps = 0;
}

ptrdiff_t PatRelativePosition(ptrdiff_t pos, size_t length)
{
    if (pos < 0)
        pos += static_cast<ptrdiff_t>(length) + 1;
    return pos >= 0 ? pos : 0;
}

// A plain search of p in s, charged like a match.
const char* PatFindPlain(PatState* ms, const char* s, size_t ls, const char* p, size_t lp)
{
    if (lp == 0)
        return s;
    if (lp > ls)
        return nullptr;
    const char* last = s + (ls - lp);
    while (s <= last) {
        const void* hit = std::memchr(s, *p, static_cast<size_t>(last - s) + 1);
        if (!hit)
            return nullptr;
        const char* at = static_cast<const char*>(hit);
        PatStep(ms);
        if (std::memcmp(at + 1, p + 1, lp - 1) == 0)
            return at;
        s = at + 1;
    }
    return nullptr;
}

int PatFindAux(lua_State* L, bool find)
{
    size_t ls = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    size_t lp = 0;
    const bool plain = find && lua_toboolean(L, 4);
    const char* p = plain ? luaL_checklstring(L, 2, &lp) : PatCheckedPattern(L, 2, &lp);
    ptrdiff_t init = PatRelativePosition(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init < 0)
        init = 0;
    else if (static_cast<size_t>(init) > ls)
        init = static_cast<ptrdiff_t>(ls);
    PatState ms;
    PatInit(&ms, L, s, ls);
    if (find && (plain || std::strpbrk(p, PAT_SPECIALS) == nullptr)) {
        const char* s2 = PatFindPlain(&ms, s + init, ls - static_cast<size_t>(init), p, lp);
        PatFlush(&ms);
        if (s2) {
            lua_pushinteger(L, s2 - s + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(s2 - s + static_cast<ptrdiff_t>(lp)));
            return 2;
        }
    } else {
        const bool anchor = *p == '^';
        if (anchor)
            p++;
        const char* s1 = s + init;
        do {
            ms.level = 0;
            ms.depth = 0;
            if (const char* res = PatMatch(&ms, s1, p)) {
                PatFlush(&ms);
                if (find) {
                    lua_pushinteger(L, s1 - s + 1);
                    lua_pushinteger(L, res - s);
                    return PatPushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return PatPushCaptures(&ms, s1, res);
            }
        } while (s1++ < ms.srcEnd && !anchor);
        PatFlush(&ms);
    }
    lua_pushnil(L);
    return 1;
}

int Lua_PatFind(lua_State* L)
{
    return PatFindAux(L, true);
}

int Lua_PatMatch(lua_State* L)
{
    return PatFindAux(L, false);
}

// The iterator gmatch hands out; upvalues: the subject, the pattern, the next position.
int Lua_PatGmatchStep(lua_State* L)
{
    size_t ls = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    PatState ms;
    PatInit(&ms, L, s, ls);
    for (const char* src = s + lua_tointeger(L, lua_upvalueindex(3)); src <= ms.srcEnd; src++) {
        ms.level = 0;
        ms.depth = 0;
        if (const char* e = PatMatch(&ms, src, p)) {
            PatFlush(&ms);
            lua_Integer next = e - s;
            if (e == src)
                next++; // an empty match: move on one
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return PatPushCaptures(&ms, src, e);
        }
    }
    PatFlush(&ms);
    return 0;
}

int Lua_PatGmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    size_t lp = 0;
    PatCheckedPattern(L, 2, &lp);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, &Lua_PatGmatchStep, 3);
    return 1;
}

// A replacement string: %0 to %9 name captures, % before anything else keeps that
// character.
void PatAddString(PatState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    size_t l = 0;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != PAT_ESC) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++; // skip the escape
        if (!std::isdigit(static_cast<unsigned char>(news[i]))) {
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            PatPushOneCapture(ms, news[i] - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

void PatAddValue(PatState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        PatAddString(ms, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = PatPushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        PatPushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        break;
    }
    if (!lua_toboolean(L, -1)) { // nil or false: keep the original text
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int Lua_PatGsub(lua_State* L)
{
    size_t srcl = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    size_t lp = 0;
    const char* p = PatCheckedPattern(L, 2, &lp);
    const int tr = lua_type(L, 3);
    const lua_Integer maxS = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = *p == '^';
    if (anchor)
        p++;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    PatState ms;
    PatInit(&ms, L, src, srcl);
    lua_Integer n = 0;
    while (n < maxS) {
        ms.level = 0;
        ms.depth = 0;
        const char* e = PatMatch(&ms, src, p);
        if (e) {
            n++;
            PatFlush(&ms); // a replacement function runs Lua code of its own
            PatAddValue(&ms, &b, src, e);
        }
        if (e && e > src) {
            src = e;
        } else if (src < ms.srcEnd) {
            PatStep(&ms);
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    PatFlush(&ms);
    luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

} // namespace

void InstallPatternFunctions(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    if (lua_istable(L, -1)) {
        const luaL_Reg functions[] = {
            {"find", &Lua_PatFind},
            {"match", &Lua_PatMatch},
            {"gmatch", &Lua_PatGmatch},
            {"gsub", &Lua_PatGsub},
        };
        for (const luaL_Reg& f : functions) {
            lua_pushcfunction(L, f.func);
            lua_setfield(L, -2, f.name);
        }
    }
    lua_pop(L, 1);
}

} // namespace zel::script
