/*
 * Turns recipe text into checked Recipes for the content generator: textures, sounds, cameras,
 * models and levels. ReadRecipeFolder feeds the sorted files of a folder to ParseRecipeText, which
 * looks up each entry's keyword in a table and hands the entry body to that kind's parser. The
 * parsers read through one shared RecipeReader, where the first error makes the rest of the file
 * fail. Names inside an entry resolve to indices of things already read, so definitions come
 * before their uses. Finished entries gather in a local Recipes and reach the caller's only after
 * the whole text, or whole folder, has passed.
 */
#include "tools/ContentRecipes.h"
#include "tools/ContentGenerator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "engine/RenderModel.h"
#include "engine/Sequence.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Str.h"

namespace zel::contentgen {

namespace {

// The lexer plus typed reads that each report what was expected on failure. After the
// first error every read fails without a second message.
class RecipeReader {
public:
    // Keeps a reference to the lexer, so the lexer must outlive the reader. Both work on one token
    // stream: a parser may read or unread through Lex() and then go on with the typed reads.
    explicit RecipeReader(Lexan& lex) : m_lex(lex) {}

    // Returns false in all cases, so a caller can report and leave in one statement. The format
    // takes one string at most; messages with a number are first built with SPrintf, where "%%s"
    // survives as the "%s" filled in here. A fixed message may end in "%s" to use up the empty
    // default.
    bool Fail(const char* format, const char* what = "")
    {
        // The first message is the closest to the cause. Callers further up may call Fail again
        // with a broader text, and that text is dropped here.
        if (!m_lex.HasError())
            m_lex.Error(format, what);
        return false;
    }

    // The end of the text counts as an error here, unlike in ParseRecipeText, which reads the
    // lexer directly because a file may end between two entries.
    bool Token(LexToken& t, const char* what)
    {
        if (m_lex.ReadToken(t))
            return true;
        return Fail("expected %s, found the end", what);
    }

    bool Punct(char c)
    {
        LexToken t;
        // Built as a string so that the same character serves both messages, the one for a wrong
        // token and the one for the end of the text.
        const char text[2] = {c, 0};
        if (!Token(t, text))
            return false;
        if (!t.IsChar(c))
            return Fail("expected '%s'", text);
        return true;
    }

    // A sign arrives as a token of its own, so it is taken first and applied at the end. For
    // "-2.5" the '-' sets negative, the next token gives 2.5, and out becomes -2.5. With integer
    // set, "2.5" is refused and not rounded.
    bool Number(double& out, bool integer, const char* what)
    {
        LexToken t;
        if (!Token(t, what))
            return false;
        bool negative = false;
        if (t.IsChar('-') || t.IsChar('+')) {
            negative = t.IsChar('-');
            if (!Token(t, what))
                return false;
        }
        if (!t.IsNumber())
            return Fail("expected %s", what);
        t.ParseNumber();
        if (integer && !(t.numberFlags & LexNumberFlags::Integer))
            return Fail("%s must be a whole number", what);
        // The text again in double precision: GetInt clamps nothing.
        const std::string text = t.Text();
        // Base 16 takes the digits with or without a leading 0x, so 0x1F gives 31. Other numbers
        // go through strtod, whole ones too, and the double lets Int compare a value that no int
        // could hold.
        out = (t.numberFlags & LexNumberFlags::Hex) ? static_cast<double>(std::strtoull(text.c_str(), nullptr, 16))
                                                     : std::strtod(text.c_str(), nullptr);
        if (negative)
            out = -out;
        return true;
    }

    // Both bounds are allowed values. On failure out keeps what it had, so a caller's starting
    // value survives but must not be taken for a read one.
    bool Int(const char* what, int lo, int hi, int& out)
    {
        double v = 0;
        if (!Number(v, true, what))
            return false;
        // The range is tested on the double, before the cast: 5000000000 is refused here, while
        // casting it to int first would be undefined. SPrintf fills in the two bounds and leaves
        // one %s for the name of the value.
        if (!(v >= lo && v <= hi)) {
            char message[160];
            SPrintf(message, sizeof(message), "%%s must lie in %d..%d", lo, hi);
            return Fail(message, what);
        }
        out = static_cast<int>(v);
        return true;
    }

    // With openLow the lower bound itself is refused, which is how lengths, masses and radii must
    // be more than 0 while hi stays allowed. For 0..1 with openLow, 0 fails and 1 passes; without
    // it both pass.
    bool Float(const char* what, float lo, float hi, float& out, bool openLow = false)
    {
        double v = 0;
        if (!Number(v, false, what))
            return false;
        // Written as a negated "inside" test so that a value which compares false with everything
        // would be refused as well.
        if (!(v >= lo && v <= hi) || (openLow && v == lo)) {
            char message[160];
            SPrintf(message, sizeof(message), "%%s must lie in %s%g..%g", openLow ? "more than " : "", lo, hi);
            return Fail(message, what);
        }
        out = static_cast<float>(v);
        return true;
    }

    // "(r g b)", or "(r g b a)" where alpha is allowed.
    bool Color(RecipeColor& out, bool alpha = false)
    {
        // Alpha starts at 255, so a colour of three channels is opaque even in a texture that
        // allows a fourth.
        int c[4] = {0, 0, 0, 255};
        if (!Punct('('))
            return false;
        for (int i = 0; i < 3; ++i)
            if (!Int("a colour channel", 0, 255, c[i]))
                return false;
        LexToken t;
        if (!Token(t, "')'"))
            return false;
        if (!t.IsChar(')')) {
            if (!alpha)
                return Fail("expected ')': only a texture with alpha takes a fourth channel%s");
            // The token is the start of the alpha number, perhaps its sign, so it goes back for
            // Int to read as a whole.
            m_lex.UnreadToken(t);
            if (!Int("an alpha channel", 0, 255, c[3]) || !Punct(')'))
                return false;
        }
        out = {static_cast<u8>(c[0]), static_cast<u8>(c[1]), static_cast<u8>(c[2]), static_cast<u8>(c[3])};
        return true;
    }

    // A ground position "(x z)" within the extent.
    bool Pair(const char* what, float extent, float out[2])
    {
        // The two numbers are x and then z. The extent bounds them on both sides of zero: an
        // extent of 100 allows -100 to 100.
        if (!Punct('('))
            return false;
        for (int i = 0; i < 2; ++i)
            if (!Float(what, -extent, extent, out[i]))
                return false;
        return Punct(')');
    }

    // An output name: lower-case letters, digits, '_', '-', '.', folders by '/', no
    // empty, "." or ".." part, ending in the extension.
    bool OutputName(const char* extension, std::string& out)
    {
        LexToken t;
        if (!Token(t, "a file name in quotes"))
            return false;
        if (t.kind != LexTokenKind::String)
            return Fail("expected a file name in quotes");
        out = t.Text();
        if (out.empty() || out.size() > 200)
            return Fail("a file name must have 1 to 200 characters");
        for (char c : out)
            if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                  c == '_' || c == '-' || c == '.' || c == '/'))
                return Fail("file name '%s' may hold only lower-case letters, digits, '_', '-', '.' and '/'",
                            out.c_str());
        // Walks the parts between slashes. The loop also runs once with start equal to the size,
        // which catches a slash at the end: for "a/" the first part is "a", start becomes 2, and
        // the second part is empty and refused. For "a/b" it becomes 4, past the size of 3, and
        // the loop stops.
        size_t start = 0;
        while (start <= out.size()) {
            const size_t end = std::min(out.find('/', start), out.size());
            const std::string part = out.substr(start, end - start);
            if (part.empty() || part == "." || part == "..")
                return Fail("file name '%s' has an empty, '.' or '..' part", out.c_str());
            start = end + 1;
        }
        // A name that is nothing but the extension, such as ".tga", is refused by the size test.
        // Models and levels pass an empty extension, which accepts the name as it is; their
        // parsers then refuse a '.' themselves, since the output extensions are added later.
        const size_t ext = std::strlen(extension);
        if (out.size() <= ext || out.compare(out.size() - ext, ext, extension) != 0) {
            char message[160];
            SPrintf(message, sizeof(message), "file name '%%s' must end in \"%s\"", extension);
            return Fail(message, out.c_str());
        }
        return true;
    }

    // A point or size "(x y z)", each within the model extent.
    bool Point(const char* what, float out[3])
    {
        if (!Punct('('))
            return false;
        // All three axes share the limit of plus or minus RECIPE_MAX_EXTENT. Whether one corner
        // lies below another is for Ordered to check.
        for (int i = 0; i < 3; ++i)
            if (!Float(what, -RECIPE_MAX_EXTENT, RECIPE_MAX_EXTENT, out[i]))
                return false;
        return Punct(')');
    }

    // A bare name of letters, digits and '_' (bones, parts, skins, shapes).
    bool Ident(const char* what, std::string& out)
    {
        LexToken t;
        if (!Token(t, what))
            return false;
        // The kind must be Name, so a quoted text or a number is refused even if its characters
        // would do. Word is the quoted counterpart.
        if (t.kind != LexTokenKind::Name)
            return Fail("expected %s", what);
        out = t.Text();
        if (out.size() > 31)
            return Fail("name '%s' is longer than 31 characters", out.c_str());
        return true;
    }

    // A quoted text of letters, digits and '_' (game material names).
    bool Word(const char* what, std::string& out)
    {
        LexToken t;
        if (!Token(t, what))
            return false;
        if (t.kind != LexTokenKind::String)
            return Fail("expected %s in quotes", what);
        out = t.Text();
        if (out.empty() || out.size() > 31)
            return Fail("'%s' must have 1 to 31 characters", out.c_str());
        // Dots, slashes and spaces are refused, unlike in OutputName: this is a plain name and not
        // a path.
        for (char c : out)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                return Fail("'%s' may hold only letters, digits and '_'", out.c_str());
        return true;
    }

    // A quoted text of 1 to 64 characters that the block letters can draw.
    bool BlockText(std::string& out)
    {
        LexToken t;
        if (!Token(t, "a text in quotes"))
            return false;
        if (t.kind != LexTokenKind::String)
            return Fail("expected a text in quotes");
        out = t.Text();
        if (out.empty() || out.size() > 64)
            return Fail("a text must have 1 to 64 characters");
        // Letters are raised to upper case in place before the test, so "Exit" is stored as "EXIT"
        // and a recipe may write either case.
        for (char& c : out) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!HasBlockLetter(c))
                return Fail("the block letters have no '%s'", std::string(1, c).c_str());
        }
        return true;
    }

    // The body's next keyword, or false at its closing brace (end set) or on failure.
    bool Keyword(LexToken& t, bool& end)
    {
        // False has two meanings, told apart by end: true for the closing brace, false for an
        // error. Callers loop while this returns true and then test end, so that a body cut short
        // is not taken for a finished one.
        end = false;
        if (!Token(t, "a keyword or '}'"))
            return false;
        if (t.IsChar('}')) {
            end = true;
            return false;
        }
        if (t.kind != LexTokenKind::Name)
            return Fail("expected a keyword or '}'");
        return true;
    }

    // Formats twice: SPrintf puts in the kind of entry, then Fail puts in the word that was found.
    // It returns false through Fail, so a parser can return it directly.
    bool Unknown(const LexToken& t, const char* kind)
    {
        const std::string text = t.Text();
        char message[160];
        SPrintf(message, sizeof(message), "unknown %s keyword '%%s'", kind);
        return Fail(message, text.c_str());
    }

    // Returns true while there is room for one more and false, with a message, at the limit. Call
    // it before adding: with count equal to RECIPE_MAX_OPS the next item is refused.
    bool TooMany(size_t count)
    {
        if (count < RECIPE_MAX_OPS)
            return true;
        char message[96];
        SPrintf(message, sizeof(message), "more than %u operations%%s", RECIPE_MAX_OPS);
        return Fail(message);
    }

    int Line() const { return m_lex.GetLine(); }
    Lexan& Lex() { return m_lex; }

private:
    Lexan& m_lex;
};

// A power of two has a single bit set, and v - 1 flips that bit and the ones below. 64 & 63 is 0,
// while 96 & 95 leaves 64. Zero passes the bit test, so v > 0 keeps it out.
bool IsPowerOfTwo(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Reads settings and drawing operations from one body. Operations are kept in the order written.
// The recipe is built locally and moved to out at the end, so a failure adds nothing.
bool ParseTexture(RecipeReader& in, RecipeSource source, Recipes& out)
{
    TextureRecipe r;
    r.source = std::move(source);
    if (!in.OutputName(".tga", r.name) || !in.Punct('{'))
        return false;
    const int maxEdge = static_cast<int>(RECIPE_MAX_TEXTURE_EDGE);
    LexToken t;
    bool end = false;
    while (in.Keyword(t, end)) {
        if (t.Equals("size")) {
            int w = 0, h = 0;
            if (!in.Int("a width", 1, maxEdge, w) || !in.Int("a height", 1, maxEdge, h))
                return false;
            if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h))
                return in.Fail("a texture's width and height must be powers of two%s");
            r.width = static_cast<u32>(w);
            r.height = static_cast<u32>(h);
            continue;
        }
        if (t.Equals("seed")) {
            int seed = 0;
            if (!in.Int("a seed", 0, 0x7FFFFFFF, seed))
                return false;
            r.seed = static_cast<u32>(seed);
            continue;
        }
        // Each colour is read under the value r.alpha has at that moment. Allowing the switch
        // after an operation would mean that one texture held colours read under two different
        // rules.
        if (t.Equals("alpha")) {
            if (!r.ops.empty())
                return in.Fail("'alpha' must come before the first operation%s");
            r.alpha = true;
            continue;
        }
        if (!in.TooMany(r.ops.size()))
            return false;
        // One struct serves the operations, so a to f change meaning with kind: for Noise, a is
        // the amount and b the cell; for Rect, a and b are the corner and c and d the size. Code
        // that uses an operation must look at kind first.
        TextureOp op;
        bool ok = true;
        if (t.Equals("fill")) {
            op.kind = TextureOp::Fill;
            ok = in.Color(op.color, r.alpha);
        } else if (t.Equals("noise")) {
            op.kind = TextureOp::Noise;
            ok = in.Int("a noise amount", 0, 255, op.a) && in.Int("a noise cell", 1, maxEdge, op.b);
        } else if (t.Equals("speckle")) {
            op.kind = TextureOp::Speckle;
            ok = in.Int("a speckle amount", 0, 255, op.a);
        } else if (t.Equals("checker")) {
            op.kind = TextureOp::Checker;
            ok = in.Int("a checker cell", 1, maxEdge, op.a) && in.Color(op.color, r.alpha) && in.Color(op.color2, r.alpha);
        } else if (t.Equals("stripes")) {
            op.kind = TextureOp::Stripes;
            LexToken axis;
            ok = in.Token(axis, "x or y");
            if (ok && !axis.Equals("x") && !axis.Equals("y"))
                ok = in.Fail("expected x or y");
            // The axis becomes a number here: 0 for x, 1 for y. The period goes into b and the
            // stripe width into c.
            op.a = ok && axis.Equals("y") ? 1 : 0;
            ok = ok && in.Int("a stripe period", 1, maxEdge, op.b) && in.Int("a stripe width", 1, maxEdge, op.c) &&
                 in.Color(op.color, r.alpha);
        } else if (t.Equals("border")) {
            op.kind = TextureOp::Border;
            ok = in.Int("a border width", 1, maxEdge, op.a) && in.Color(op.color, r.alpha);
        } else if (t.Equals("rect")) {
            op.kind = TextureOp::Rect;
            ok = in.Int("a left edge", 0, maxEdge, op.a) && in.Int("a top edge", 0, maxEdge, op.b) &&
                 in.Int("a width", 1, maxEdge, op.c) && in.Int("a height", 1, maxEdge, op.d) &&
                 in.Color(op.color, r.alpha);
        } else if (t.Equals("triangle")) {
            op.kind = TextureOp::Triangle;
            // Lets one loop fill six separate fields. Even steps are x and odd ones y, so the
            // corners are (a, b), (c, d) and (e, f).
            int* corners[] = {&op.a, &op.b, &op.c, &op.d, &op.e, &op.f};
            for (int i = 0; i < 6 && ok; ++i)
                ok = in.Int(i % 2 ? "a corner's y" : "a corner's x", 0, maxEdge, *corners[i]);
            ok = ok && in.Color(op.color, r.alpha);
        } else if (t.Equals("text")) {
            op.kind = TextureOp::Text;
            ok = in.Int("a left edge", 0, maxEdge, op.a) && in.Int("a top edge", 0, maxEdge, op.b) &&
                 in.Int("a letter scale", 1, 64, op.c) && in.Color(op.color, r.alpha) && in.BlockText(op.text);
        } else if (t.Equals("glow")) {
            op.kind = TextureOp::Glow;
            ok = in.Int("a centre's x", 0, maxEdge, op.a) && in.Int("a centre's y", 0, maxEdge, op.b) &&
                 in.Int("a radius", 1, maxEdge, op.c) && in.Color(op.color, r.alpha);
        } else {
            return in.Unknown(t, "texture");
        }
        if (!ok)
            return false;
        r.ops.push_back(op);
    }
    // The loop also ends on a bad token, already reported by then. Without this test the checks
    // below would run on half an entry.
    if (!end)
        return false;
    // A width read from a size line is at least 1, so 0 can stand for "no size line". A second
    // size line simply replaces the first.
    if (r.width == 0)
        return in.Fail("texture '%s' has no size", r.name.c_str());
    if (r.ops.empty())
        return in.Fail("texture '%s' has nothing to draw", r.name.c_str());
    out.textures.push_back(std::move(r));
    return true;
}

// Settings may come in any order and a repeated one replaces the last, while tone, saw and noise
// lines add up in voices. Rules that join several settings wait until the closing brace.
bool ParseSound(RecipeReader& in, RecipeSource source, Recipes& out)
{
    SoundRecipe r;
    r.source = std::move(source);
    if (!in.OutputName(".wav", r.name) || !in.Punct('{'))
        return false;
    // Half the sample rate is the highest frequency samples at SOUND_RATE can carry, so it caps
    // tones, saws, noise cutoffs and the tremolo alike.
    const float nyquist = SOUND_RATE / 2.0f;
    LexToken t;
    bool end = false;
    bool ok = true;
    // ok is tested before Keyword, so after a failed value no further token is taken.
    while (ok && in.Keyword(t, end)) {
        if (t.Equals("length")) {
            ok = in.Float("a length in seconds", 0.0f, RECIPE_MAX_SOUND_SECONDS, r.seconds, true);
        } else if (t.Equals("loop")) {
            r.loop = true;
        } else if (t.Equals("seed")) {
            int seed = 0;
            ok = in.Int("a seed", 0, 0x7FFFFFFF, seed);
            r.seed = static_cast<u32>(seed);
        } else if (t.Equals("volume")) {
            ok = in.Float("a volume", 0.0f, 1.0f, r.volume, true);
        } else if (t.Equals("attack")) {
            ok = in.Float("an attack in seconds", 0.0f, RECIPE_MAX_SOUND_SECONDS, r.attack);
        } else if (t.Equals("decay")) {
            ok = in.Float("a decay in seconds", 0.0f, RECIPE_MAX_SOUND_SECONDS, r.decay, true);
        } else if (t.Equals("sweep")) {
            ok = in.Float("a sweep factor", 0.01f, 100.0f, r.sweep);
        } else if (t.Equals("tremolo")) {
            ok = in.Float("a tremolo frequency", 0.0f, nyquist, r.tremoloHz, true) &&
                 in.Float("a tremolo depth", 0.0f, 1.0f, r.tremoloDepth);
        } else if (t.Equals("tone") || t.Equals("saw")) {
            ok = in.TooMany(r.voices.size());
            SoundVoice v;
            v.kind = t.Equals("tone") ? SoundVoice::Tone : SoundVoice::Saw;
            ok = ok && in.Float("a frequency", 0.0f, nyquist, v.frequency, true) &&
                 in.Float("an amplitude", 0.0f, 1.0f, v.amplitude);
            // The voice is added even when a read failed. That does no harm: ok then ends the loop
            // and the whole local recipe is dropped.
            r.voices.push_back(v);
        } else if (t.Equals("noise")) {
            ok = in.TooMany(r.voices.size());
            SoundVoice v;
            v.kind = SoundVoice::Noise;
            ok = ok && in.Float("an amplitude", 0.0f, 1.0f, v.amplitude);
            // The cutoff is optional: a number on the same line.
            LexToken next;
            // Anything that follows the amplitude on its line is taken for the cutoff, so the next
            // keyword or the closing brace must start a new line. Without a cutoff v.frequency
            // keeps its initial value, which a written one can't equal by being 0, as 0 is
            // refused.
            if (ok && in.Lex().ReadTokenOnLine(next)) {
                in.Lex().UnreadToken(next);
                ok = in.Float("a cutoff frequency", 0.0f, nyquist, v.frequency, true);
            }
            r.voices.push_back(v);
        } else {
            return in.Unknown(t, "sound");
        }
    }
    if (!ok || !end)
        return false;
    // A length line can't give 0, because its lower bound is open, so 0 here means that none was
    // written.
    if (r.seconds == 0.0f)
        return in.Fail("sound '%s' has no length", r.name.c_str());
    if (r.voices.empty())
        return in.Fail("sound '%s' has no tone, saw or noise", r.name.c_str());
    // A loop repeats as it is: a fade or a sweep would jump at the seam.
    if (r.loop && (r.attack > 0.0f || r.decay > 0.0f || r.sweep != 1.0f))
        return in.Fail("looping sound '%s' cannot have an attack, decay or sweep", r.name.c_str());
    out.sounds.push_back(std::move(r));
    return true;
}

// Keys must be written in time order; nothing sorts them later. Each key holds a time, a position
// and a target point.
bool ParseCamera(RecipeReader& in, RecipeSource source, Recipes& out)
{
    CameraRecipe r;
    r.source = std::move(source);
    if (!in.OutputName(".cam", r.name) || !in.Punct('{'))
        return false;
    LexToken t;
    bool end = false;
    bool ok = true;
    while (ok && in.Keyword(t, end)) {
        if (t.Equals("length")) {
            ok = in.Float("a length in seconds", 0.0f, RECIPE_MAX_CAMERA_SECONDS, r.seconds, true);
        } else if (t.Equals("key")) {
            // The 256 in the message is plain text and not formatted from the constant, so the two
            // have to be changed together.
            if (r.keys.size() >= RECIPE_MAX_CAMERA_KEYS)
                return in.Fail("camera '%s' has more than 256 keys", r.name.c_str());
            CameraKeyRecipe k;
            ok = in.Float("a key time in seconds", 0.0f, RECIPE_MAX_CAMERA_SECONDS, k.time) &&
                 in.Point("a position coordinate", k.position) && in.Point("a target coordinate", k.target);
            // Two keys may share one time: after a key at 2 seconds another at 2 is accepted and
            // one at 1.9 is not.
            if (ok && !r.keys.empty() && k.time < r.keys.back().time)
                return in.Fail("camera '%s': key times must not go back", r.name.c_str());
            r.keys.push_back(k);
        } else {
            return in.Unknown(t, "camera");
        }
    }
    if (!ok || !end)
        return false;
    if (r.seconds == 0.0f)
        return in.Fail("camera '%s' has no length", r.name.c_str());
    if (r.keys.empty())
        return in.Fail("camera '%s' has no key", r.name.c_str());
    // Looking at the last key is enough, since the keys are in time order and so none before it is
    // later. A key exactly at the length is allowed.
    if (r.keys.back().time > r.seconds)
        return in.Fail("camera '%s' has a key after its length", r.name.c_str());
    out.cameras.push_back(std::move(r));
    return true;
}

// The index of the named bone; fails with a message when there is none.
bool FindBone(RecipeReader& in, const ModelRecipe& r, const std::string& name, u32& out)
{
    // Searches the bones read so far and nothing else, so a reference can't point forward. The
    // index stays good because bones are only appended while the model is being read.
    for (size_t i = 0; i < r.bones.size(); ++i)
        if (r.bones[i].name == name) {
            out = static_cast<u32>(i);
            return true;
        }
    return in.Fail("no bone '%s' above this line", name.c_str());
}

// Reads a bone name and turns it into its index in r.bones. The recipe structs keep this index and
// not the name.
bool BoneRef(RecipeReader& in, const ModelRecipe& r, u32& out)
{
    std::string name;
    return in.Ident("a bone name", name) && FindBone(in, r, name, out);
}

// The test is strict, so a box flat on any axis is refused: corners (0 0 0) and (1 0 1) fail on y.
// MirrorBox keeps this order when a model is mirrored.
bool Ordered(RecipeReader& in, const float min[3], const float max[3])
{
    for (int i = 0; i < 3; ++i)
        if (!(min[i] < max[i]))
            return in.Fail("a box's first corner must lie below its second on every axis%s");
    return true;
}

// Depends on what stands above it in the model: the bone, the bones of its wheels, and the parts
// its hulls and meshes are made from. The body joins r.bodies only when complete.
bool ParseBody(RecipeReader& in, ModelRecipe& r)
{
    ModelBodyRecipe body;
    if (!BoneRef(in, r, body.bone) || !in.Float("a mass", 0.0f, 1.0e6f, body.mass, true))
        return false;
    LexToken flag;
    if (!in.Token(flag, "'kinematic' or '{'"))
        return false;
    // "kinematic" is optional, so one token is read ahead. Anything else goes back, and Punct then
    // demands the '{' and reports if it isn't there.
    if (flag.kind == LexTokenKind::Name && flag.Equals("kinematic"))
        body.kinematic = true;
    else
        in.Lex().UnreadToken(flag);
    if (!in.Punct('{'))
        return false;
    // One body per bone is what lets BodyRef find a body from a bone name without doubt.
    for (const ModelBodyRecipe& b : r.bodies)
        if (b.bone == body.bone)
            return in.Fail("bone '%s' has a body already", r.bones[body.bone].name.c_str());
    LexToken t;
    bool end = false;
    while (in.Keyword(t, end)) {
        if (!in.TooMany(body.shapes.size()))
            return false;
        ModelShapeRecipe shape;
        if (t.Equals("box")) {
            shape.kind = ModelShapeRecipe::Box;
            if (!in.Ident("a shape name", shape.name) || !in.Word("a game material", shape.material) ||
                !in.Point("a corner coordinate", shape.min) || !in.Point("a corner coordinate", shape.max) ||
                !Ordered(in, shape.min, shape.max))
                return false;
        } else if (t.Equals("wheel")) {
            // A wheel is named after its bone and rolls on tyre rubber whatever it is.
            shape.kind = ModelShapeRecipe::Wheel;
            shape.material = "tire";
            // The name is read once and used twice, as the shape's name and to look up shape.bone.
            // So one body can't have two wheels on the same bone: the second would repeat a shape
            // name.
            if (!in.Ident("a bone name", shape.name) || !FindBone(in, r, shape.name, shape.bone) ||
                !in.Float("a wheel radius", 0.0f, 100.0f, shape.radius, true))
                return false;
        } else if (t.Equals("hull") || t.Equals("mesh")) {
            shape.kind = t.Equals("hull") ? ModelShapeRecipe::Hull : ModelShapeRecipe::Mesh;
            std::string part;
            if (!in.Ident("a shape name", shape.name) || !in.Word("a game material", shape.material) ||
                !in.Ident("a part name", part))
                return false;
            const auto found = std::find_if(r.parts.begin(), r.parts.end(),
                                            [&part](const ModelPartRecipe& p) { return p.name == part; });
            if (found == r.parts.end())
                return in.Fail("no part '%s' above this line", part.c_str());
            // Keeps the part's position in r.parts and not its geometry. Since parts are only
            // appended, the index stays valid, and a mirrored model changes the shape along with
            // its part.
            shape.part = static_cast<u32>(found - r.parts.begin());
        } else {
            return in.Unknown(t, "collision");
        }
        // Names are compared within this body alone, so two bodies of one model may each have a
        // shape of the same name.
        for (const ModelShapeRecipe& s : body.shapes)
            if (s.name == shape.name)
                return in.Fail("the body has a shape '%s' already", shape.name.c_str());
        body.shapes.push_back(std::move(shape));
    }
    if (!end)
        return false;
    if (body.shapes.empty())
        return in.Fail("a body needs at least one shape%s");
    r.bodies.push_back(std::move(body));
    return true;
}

// The index of the body hung on the named bone.
bool BodyRef(RecipeReader& in, const ModelRecipe& r, u32& out)
{
    u32 bone = 0;
    if (!BoneRef(in, r, bone))
        return false;
    // Gives the position in r.bodies, which is not the bone's index. With bones 0 to 4 and a
    // single body on bone 3, out is 0.
    for (size_t i = 0; i < r.bodies.size(); ++i)
        if (r.bodies[i].bone == bone) {
            out = u32(i);
            return true;
        }
    return in.Fail("bone '%s' has no body above this line", r.bones[bone].name.c_str());
}

// Both bodies must already have been read. The meaning of limits follows the kind: swing and twist
// for a spherical joint, low and high angle for a revolute one.
bool ParseJoint(RecipeReader& in, ModelRecipe& r)
{
    ModelJointRecipe j;
    std::string kind;
    if (!in.Ident("a joint name", j.name) || !BodyRef(in, r, j.bodies[0]) || !BodyRef(in, r, j.bodies[1]) ||
        !in.Ident("'spherical' or 'revolute'", kind))
        return false;
    if (j.bodies[0] == j.bodies[1])
        return in.Fail("joint '%s' joins a body to itself", j.name.c_str());
    for (const ModelJointRecipe& o : r.joints) {
        if (o.name == j.name)
            return in.Fail("joint '%s' is there already", j.name.c_str());
        // A body may be the second one of a single joint, so it never hangs on two. It may still
        // be the first body of many, as a chest is for two arms and a head.
        if (o.bodies[1] == j.bodies[1])
            return in.Fail("the body of joint '%s' hangs on another joint already", j.name.c_str());
    }
    if (kind == "spherical") {
        if (!in.Float("a swing limit", 0.0f, 180.0f, j.limits[0]) || !in.Float("a twist limit", 0.0f, 180.0f, j.limits[1]))
            return false;
    } else if (kind == "revolute") {
        j.revolute = true;
        if (!in.Float("a low angle", -180.0f, 180.0f, j.limits[0]) || !in.Float("a high angle", -180.0f, 180.0f, j.limits[1]))
            return false;
        // Equal angles pass, which leaves the hinge no range to turn in.
        if (j.limits[0] > j.limits[1])
            return in.Fail("joint '%s': the low angle lies above the high one", j.name.c_str());
    } else {
        return in.Fail("expected 'spherical' or 'revolute', found '%s'", kind.c_str());
    }
    // The break limits are optional and can only be found by reading one token on. In a
    // well-formed model there is such a token, if only the closing brace. Anything that isn't
    // "break" goes back for the model loop.
    LexToken key;
    if (!in.Token(key, "'break' or the next statement"))
        return false;
    if (key.kind == LexTokenKind::Name && key.Equals("break")) {
        if (!in.Float("a break force", 0.0f, 1.0e9f, j.breakForce, true) ||
            !in.Float("a break torque", 0.0f, 1.0e9f, j.breakTorque, true))
            return false;
    } else {
        in.Lex().UnreadToken(key);
    }
    // The joint limit borrows the bone limit, and the 64 in the message is plain text, so a change
    // of RECIPE_MAX_BONES needs a change here.
    if (r.joints.size() >= RECIPE_MAX_BONES)
        return in.Fail("a model has at most %s64 joints", "");
    r.joints.push_back(std::move(j));
    return true;
}

// The line before the brace gives name, activity, length and rate; the lines inside build the
// motion. Length has to come first because event times are checked against it. Bones must have
// been read before the anim that names them.
bool ParseAnim(RecipeReader& in, ModelRecipe& r)
{
    ModelAnimRecipe a;
    if (!in.Ident("an anim name", a.name) || !in.Ident("an activity", a.activity))
        return false;
    // FromName gives NONE for a word it doesn't know. The word NONE itself is refused too, so that
    // an anim can't be given no activity on purpose.
    if (activity::FromName(a.activity.c_str()) == activity::NONE || a.activity == "NONE")
        return in.Fail("no activity '%s'", a.activity.c_str());
    for (const ModelAnimRecipe& o : r.anims)
        if (o.name == a.name)
            return in.Fail("anim '%s' is there already", a.name.c_str());
    if (r.anims.size() >= RECIPE_MAX_ANIMS)
        return in.Fail("a model has at most %s64 anims", "");
    if (!in.Float("an anim length", 0.0f, 60.0f, a.length, true) || !in.Float("keys per second", 1.0f, 120.0f, a.rate) ||
        !in.Punct('{'))
        return false;
    // Length times rate is the number of keys on a track. With the 600 named in the message, 10
    // seconds at 60 keys a second just fits and 11 seconds, 660 keys, does not.
    if (a.length * a.rate > float(RECIPE_MAX_ANIM_KEYS))
        return in.Fail("anim '%s' makes more than 600 keys a track", a.name.c_str());
    LexToken t;
    bool end = false;
    while (in.Keyword(t, end)) {
        // Counts the lines that add to a list; move, turn and arc merely set a value, and blends
        // have their own limit. The test runs before the keyword is looked at, so a full anim
        // refuses any further line.
        if (a.swings.size() + a.bobs.size() + a.slides.size() + a.events.size() >= RECIPE_MAX_ANIM_ITEMS)
            return in.Fail("an anim holds at most %s64 lines", "");
        if (t.Equals("move")) {
            if (!in.Point("a motion", a.move))
                return false;
        } else if (t.Equals("turn")) {
            if (!in.Float("a turn in degrees", -720.0f, 720.0f, a.turn))
                return false;
        } else if (t.Equals("arc")) {
            if (!in.Float("an arc height", -20.0f, 20.0f, a.arc))
                return false;
        } else if (t.Equals("swing")) {
            ModelAnimSwingRecipe w;
            std::string axis;
            if (!BoneRef(in, r, w.bone) || !in.Ident("an axis x, y or z", axis))
                return false;
            if (axis != "x" && axis != "y" && axis != "z")
                return in.Fail("expected an axis x, y or z, found '%s'", axis.c_str());
            // Turns the letter into an index: x gives 0, y gives 1 and z gives 2. The check above
            // has already ruled out other words, so the difference can't leave that range.
            w.axis = u32(axis[0] - 'x');
            if (!in.Float("an amplitude in degrees", -180.0f, 180.0f, w.amplitude) ||
                !in.Float("a phase", 0.0f, 1.0f, w.phase))
                return false;
            a.swings.push_back(w);
        } else if (t.Equals("rotate")) {
            // Shares the swing struct and list. With even set, amplitude holds the start angle and
            // to the end angle, so code that reads swings must test even before it uses amplitude.
            // Pose relies on the same form.
            ModelAnimSwingRecipe w;
            std::string axis;
            if (!BoneRef(in, r, w.bone) || !in.Ident("an axis x, y or z", axis))
                return false;
            if (axis != "x" && axis != "y" && axis != "z")
                return in.Fail("expected an axis x, y or z, found '%s'", axis.c_str());
            w.axis = u32(axis[0] - 'x');
            w.even = true;
            if (!in.Float("a start angle in degrees", -720.0f, 720.0f, w.amplitude) ||
                !in.Float("an end angle in degrees", -720.0f, 720.0f, w.to))
                return false;
            a.swings.push_back(w);
        } else if (t.Equals("bob")) {
            ModelAnimBobRecipe b;
            if (!BoneRef(in, r, b.bone) || !in.Float("a height", -10.0f, 10.0f, b.height) ||
                !in.Float("cycles per length", 0.0f, 16.0f, b.cycles))
                return false;
            // The same rule is checked again under "slide", because the two lines may come in
            // either order. A bone may have several bobs but a single slide.
            for (const ModelAnimSlideRecipe& o : a.slides)
                if (o.bone == b.bone)
                    return in.Fail("anim '%s': a bone slides or bobs, not both", a.name.c_str());
            a.bobs.push_back(b);
        } else if (t.Equals("slide")) {
            ModelAnimSlideRecipe d;
            if (!BoneRef(in, r, d.bone) || !in.Point("an offset at the start", d.from) ||
                !in.Point("an offset at the end", d.to))
                return false;
            for (const ModelAnimBobRecipe& o : a.bobs)
                if (o.bone == d.bone)
                    return in.Fail("anim '%s': a bone slides or bobs, not both", a.name.c_str());
            for (const ModelAnimSlideRecipe& o : a.slides)
                if (o.bone == d.bone)
                    return in.Fail("anim '%s': a bone slides once", a.name.c_str());
            a.slides.push_back(d);
        } else if (t.Equals("event")) {
            ModelAnimEventRecipe e;
            if (!in.Float("an event time", 0.0f, a.length, e.time) || !in.Ident("a frame command", e.command))
                return false;
            if (frame_command::FromName(e.command.c_str()) < 0)
                return in.Fail("no frame command '%s'", e.command.c_str());
            LexToken word;
            // Collects the rest of the line as the command's text, with one space between tokens
            // however many were written. A '}' ends it and goes back, so an anim may close on the
            // same line as its last event.
            while (in.Lex().ReadTokenOnLine(word)) {
                if (word.IsChar('}')) {
                    in.Lex().UnreadToken(word);
                    break;
                }
                if (!e.text.empty())
                    e.text += ' ';
                e.text.append(word.textStart, word.Length());
                if (e.text.size() > 200)
                    return in.Fail("an event's text is longer than %s200 characters", "");
            }
            a.events.push_back(std::move(e));
        } else if (t.Equals("blend")) {
            ModelAnimBlendRecipe b;
            std::string axis;
            if (!in.Ident("a pose parameter", b.parameter))
                return false;
            if (pose_parameter::FromName(b.parameter.c_str()) == pose_parameter::NONE)
                return in.Fail("no pose parameter '%s'", b.parameter.c_str());
            if (!BoneRef(in, r, b.bone) || !in.Ident("an axis x, y or z", axis))
                return false;
            if (axis != "x" && axis != "y" && axis != "z")
                return in.Fail("expected an axis x, y or z, found '%s'", axis.c_str());
            b.axis = u32(axis[0] - 'x');
            if (!in.Float("a blend turn in degrees", -180.0f, 180.0f, b.degrees))
                return false;
            // Two names may go into these messages while Fail takes one string, so the text is
            // joined first and passed through "%s". That also keeps a name from being read as a
            // format.
            if (b.degrees == 0.0f)
                return in.Fail("%s", ("anim '" + a.name + "': a blend of 0 degrees turns nothing").c_str());
            // Each blend multiplies the number of poses, and with it the number of anim files (see
            // PoseCount), so the limit is low.
            if (a.blends.size() >= RECIPE_MAX_ANIM_BLENDS)
                return in.Fail("%s", ("anim '" + a.name + "' blends by at most 2 pose parameters").c_str());
            for (const ModelAnimBlendRecipe& o : a.blends)
                if (o.parameter == b.parameter)
                    return in.Fail("%s", ("anim '" + a.name + "' blends by '" + b.parameter + "' already").c_str());
            a.blends.push_back(std::move(b));
        } else if (t.Equals("transition")) {
            if (a.activity != "TRANSITION")
                return in.Fail("anim '%s': only a TRANSITION anim leads between activities", a.name.c_str());
            if (!in.Ident("an activity", a.transitionFrom) || !in.Ident("an activity", a.transitionTo))
                return false;
            // Both ends are looked up so that a misspelt activity is reported here, on its own
            // line of the recipe.
            for (const std::string* name : {&a.transitionFrom, &a.transitionTo})
                if (activity::FromName(name->c_str()) == activity::NONE)
                    return in.Fail("no activity '%s'", name->c_str());
        } else {
            return in.Unknown(t, "anim");
        }
    }
    if (!end)
        return false;
    // Checked after the brace because blend and transition lines may come in either order. An
    // empty transitionFrom means that no transition line was read.
    if (!a.blends.empty() && !a.transitionFrom.empty())
        return in.Fail("anim '%s': a transition is not blended", a.name.c_str());
    r.anims.push_back(std::move(a));
    return true;
}

// x to -x, written 0 - x so that a 0 stays +0 and prints without a sign.
void MirrorX(float& x)
{
    x = 0.0f - x;
}

// A box's corners mirrored across x, still min below max.
void MirrorBox(float min[3], float max[3])
{
    // min[0] is overwritten first, so its old value is kept for the second line. The ends trade
    // places: -1 to 3 becomes -3 to 1. Negating each end where it stands would give 1 to -3, with
    // min above max.
    const float lo = min[0];
    min[0] = 0.0f - max[0];
    max[0] = 0.0f - lo;
}

// The model mirrored across x (see "mirror" in ContentRecipes.h). A turn about x stays
// as it is in the mirror; one about y or z runs the other way.
void MirrorModel(ModelRecipe& r)
{
    // A bone's pitch, a turn about x, stays.
    for (ModelBoneRecipe& b : r.bones) {
        MirrorX(b.position[0]);
        MirrorX(b.yaw);
    }
    // Centre and corners are both mirrored without asking for the kind. A cylinder uses the first
    // and a box or wedge the second.
    for (ModelPartRecipe& p : r.parts) {
        MirrorX(p.centre[0]);
        MirrorBox(p.min, p.max);
    }
    // Only box shapes carry corners of their own. A wheel points to its bone, and a hull or mesh
    // to its part, and those were mirrored above.
    for (ModelBodyRecipe& body : r.bodies)
        for (ModelShapeRecipe& s : body.shapes)
            if (s.kind == ModelShapeRecipe::Box)
                MirrorBox(s.min, s.max);
    for (ModelHitBoxRecipe& h : r.hitBoxes)
        MirrorBox(h.min, h.max);
    for (ModelAnimRecipe& a : r.anims) {
        // Axis 0 is x, whose turns keep their direction. For the others both angles change sign,
        // so a rotation from 0 to 90 degrees about y becomes 0 to -90.
        for (ModelAnimSwingRecipe& w : a.swings)
            if (w.axis != 0) {
                MirrorX(w.amplitude);
                MirrorX(w.to);
            }
        for (ModelAnimSlideRecipe& sl : a.slides) {
            MirrorX(sl.from[0]);
            MirrorX(sl.to[0]);
        }
    }
}

// Lines may come in any order that puts a name before its use: bones first, then parts, then
// bodies, then joints. Whatever needs the whole model, such as mirroring or counting material
// slots, waits for the closing brace.
bool ParseModel(RecipeReader& in, RecipeSource source, Recipes& out)
{
    ModelRecipe r;
    r.source = std::move(source);
    if (!in.OutputName("", r.name) || !in.Punct('{'))
        return false;
    if (r.name.find('.') != std::string::npos)
        return in.Fail("model name '%s' takes no extension", r.name.c_str());
    LexToken t;
    bool end = false;
    // Only a flag until the body is read, so "mirror" works from any line and also covers what is
    // written after it. Writing it twice doesn't turn the model back.
    bool mirror = false;
    while (in.Keyword(t, end)) {
        if (t.Equals("bone")) {
            ModelBoneRecipe bone;
            LexToken parent;
            if (!in.Ident("a bone name", bone.name) || !in.Token(parent, "a parent bone or '-'"))
                return false;
            if (r.bones.size() >= RECIPE_MAX_BONES) {
                char message[96];
                SPrintf(message, sizeof(message), "more than %u bones%%s", RECIPE_MAX_BONES);
                return in.Fail(message);
            }
            for (const ModelBoneRecipe& b : r.bones)
                if (b.name == bone.name)
                    return in.Fail("bone '%s' is there already", bone.name.c_str());
            // Together with the branch below this makes the first bone the one root. A first bone
            // that names a parent fails in FindBone, as there are no bones yet, and a later one
            // with '-' is refused. So a parent's index is below its child's.
            if (!parent.IsChar('-')) {
                u32 index = 0;
                if (parent.kind != LexTokenKind::Name)
                    return in.Fail("expected a parent bone or '-'");
                if (!FindBone(in, r, parent.Text(), index))
                    return false;
                bone.parent = static_cast<i32>(index);
            } else if (!r.bones.empty()) {
                return in.Fail("only the first bone may be the root%s");
            }
            if (!in.Point("a bone coordinate", bone.position))
                return false;
            // "yaw" and "pitch", each at most once, in either order.
            bool yaw = false, pitch = false;
            // Reads on until a token is neither "yaw" nor "pitch" and puts that one back. The two
            // flags are needed because a turn of 0 may be written out, so the stored value can't
            // show whether the key was seen.
            for (;;) {
                LexToken key;
                if (!in.Token(key, "a bone key or the next statement"))
                    return false;
                const bool named = key.kind == LexTokenKind::Name;
                if (named && ((key.Equals("yaw") && yaw) || (key.Equals("pitch") && pitch)))
                    return in.Fail("bone '%s' names a turn twice", bone.name.c_str());
                if (named && key.Equals("yaw")) {
                    if (!in.Float("a bone yaw in degrees", -360.0f, 360.0f, bone.yaw))
                        return false;
                    yaw = true;
                } else if (named && key.Equals("pitch")) {
                    if (!in.Float("a bone pitch in degrees", -360.0f, 360.0f, bone.pitch))
                        return false;
                    pitch = true;
                } else {
                    in.Lex().UnreadToken(key);
                    break;
                }
            }
            r.bones.push_back(std::move(bone));
        } else if (t.Equals("box") || t.Equals("wedge") || t.Equals("cylinder")) {
            if (!in.TooMany(r.parts.size()))
                return false;
            ModelPartRecipe part;
            part.kind = t.Equals("box") ? ModelPartRecipe::Box
                        : t.Equals("wedge") ? ModelPartRecipe::Wedge : ModelPartRecipe::Cylinder;
            // The slot is an index from 0, so the highest one allowed is one less than
            // RECIPE_MAX_MATERIAL_SLOTS. The skins are checked against the slots in use once the
            // model is complete.
            int slot = 0;
            if (!in.Ident("a part name", part.name) || !BoneRef(in, r, part.bone) ||
                !in.Int("a material slot", 0, static_cast<int>(RECIPE_MAX_MATERIAL_SLOTS) - 1, slot))
                return false;
            part.material = static_cast<u32>(slot);
            // A cylinder is given by centre, radius and width, the other two kinds by two corners.
            // The fields of the other form are left unread, so users of a part must go by kind.
            if (part.kind == ModelPartRecipe::Cylinder) {
                if (!in.Point("a centre coordinate", part.centre) ||
                    !in.Float("a cylinder radius", 0.0f, RECIPE_MAX_EXTENT, part.radius, true) ||
                    !in.Float("a cylinder width", 0.0f, RECIPE_MAX_EXTENT, part.width, true))
                    return false;
            } else if (!in.Point("a corner coordinate", part.min) || !in.Point("a corner coordinate", part.max) ||
                       !Ordered(in, part.min, part.max)) {
                return false;
            }
            LexToken key;
            if (!in.Token(key, "a part key or the next statement"))
                return false;
            if (key.kind == LexTokenKind::Name && key.Equals("dent")) {
                if (!in.Float("a dent depth", 0.0f, 10.0f, part.dent, true))
                    return false;
            } else {
                in.Lex().UnreadToken(key);
            }
            r.parts.push_back(std::move(part));
        } else if (t.Equals("skin")) {
            ModelSkinRecipe skin;
            if (!in.Ident("a skin name", skin.name) || !in.Punct('('))
                return false;
            for (const ModelSkinRecipe& s : r.skins)
                if (s.name == skin.name)
                    return in.Fail("skin '%s' is there already", skin.name.c_str());
            LexToken next;
            // The token read to look for ')' is the texture's file name in the other case, so it
            // goes back for OutputName to check.
            while (in.Token(next, "a texture name or ')'") && !next.IsChar(')')) {
                in.Lex().UnreadToken(next);
                std::string texture;
                // Two failures share this branch. When the name was bad OutputName has already
                // reported it, and the message given here is then dropped by Fail.
                if (skin.textures.size() >= RECIPE_MAX_MATERIAL_SLOTS || !in.OutputName(".tga", texture))
                    return in.Fail("a skin holds at most %s16 textures", "");
                // Drops the four characters of ".tga", so "metal/rust.tga" is stored as
                // "metal/rust". OutputName has made sure that the ending is there.
                skin.textures.push_back(texture.substr(0, texture.size() - 4));
                // A slot may name its own pattern after the texture: "shield" fades and
                // glows by the entity's first custom value, "blend" tints from one look to
                // another by its third.
                LexToken pattern;
                if (!in.Token(pattern, "a texture name, a pattern or ')'"))
                    return false;
                if (pattern.kind == LexTokenKind::Name && (pattern.Equals("shield") || pattern.Equals("blend"))) {
                    // Growing patterns to the number of textures so far makes its last element
                    // this slot's, and leaves earlier slots without a pattern empty.
                    skin.patterns.resize(skin.textures.size());
                    skin.patterns.back() = "models\\" + pattern.Text();
                } else if (pattern.kind == LexTokenKind::Name) {
                    return in.Fail("no pattern '%s' (a slot may name 'shield' or 'blend')", pattern.Text().c_str());
                } else {
                    in.Lex().UnreadToken(pattern);
                }
            }
            // Fills up the slots after the last named pattern, so patterns and textures have equal
            // lengths and share one index. With three textures and a pattern on the second, the
            // list holds empty, the pattern, empty.
            skin.patterns.resize(skin.textures.size());
            // The loop ends at ')' and also when the text runs out. Only the lexer's error state
            // tells the two apart.
            if (in.Lex().HasError())
                return false;
            r.skins.push_back(std::move(skin));
        } else if (t.Equals("body")) {
            if (!in.TooMany(r.bodies.size()) || !ParseBody(in, r))
                return false;
        } else if (t.Equals("joint")) {
            if (!ParseJoint(in, r))
                return false;
        } else if (t.Equals("hitbox")) {
            ModelHitBoxRecipe h;
            if (!in.Ident("a hit box name", h.name) || !BoneRef(in, r, h.bone) ||
                !in.Point("a corner coordinate", h.min) || !in.Point("a corner coordinate", h.max) ||
                !Ordered(in, h.min, h.max))
                return false;
            if (r.hitBoxes.size() >= MODEL_MAX_HITBOXES)
                return in.Fail("a model has at most %s32 hit boxes", "");
            r.hitBoxes.push_back(std::move(h));
        } else if (t.Equals("twosided")) {
            r.twoSided = true;
        } else if (t.Equals("handwritten")) {
            r.handWritten = true;
        } else if (t.Equals("mirror")) {
            mirror = true;
        } else if (t.Equals("mover")) {
            // Read into a local first and then stored as a signed index, so r.moverBone changes
            // only when the bone was found.
            u32 bone = 0;
            if (!BoneRef(in, r, bone))
                return false;
            r.moverBone = i32(bone);
        } else if (t.Equals("anim")) {
            if (!ParseAnim(in, r))
                return false;
        } else if (t.Equals("grass")) {
            int blades = 0, seed = 0;
            // A written blade count is at least 1, so 0 means that no grass line has been read.
            // The checks after the loop use the same test to tell a grass model from an ordinary
            // one.
            if (r.grass.blades != 0)
                return in.Fail("a model has one grass line%s");
            if (!in.Int("a blade count", 1, int(RECIPE_MAX_GRASS_BLADES), blades) ||
                !in.Float("a blade height", 0.0f, 10.0f, r.grass.height, true) ||
                !in.Float("a blade width", 0.0f, 10.0f, r.grass.width, true) || !in.Int("a seed", 0, 1 << 30, seed))
                return false;
            r.grass.blades = u32(blades);
            r.grass.seed = u32(seed);
        } else {
            return in.Unknown(t, "model");
        }
    }
    if (!end)
        return false;
    if (mirror)
        MirrorModel(r);
    // A grass model has no parts, so it leaves before the part and slot checks below, which it
    // could not pass. Its own rule is stricter: a single bone and a single skin of one texture.
    if (r.grass.blades != 0) {
        if (!r.parts.empty() || !r.bodies.empty() || r.bones.size() != 1)
            return in.Fail("grass model '%s' has one bone, no parts and no body", r.name.c_str());
        if (r.skins.size() != 1 || r.skins[0].textures.size() != 1)
            return in.Fail("grass model '%s' has one skin of one texture", r.name.c_str());
        out.models.push_back(std::move(r));
        return true;
    }
    if (r.parts.empty())
        return in.Fail("model '%s' has no part", r.name.c_str());
    if (r.skins.empty())
        return in.Fail("model '%s' has no skin", r.name.c_str());
    // Counts slots from the highest index in use, not from the number of different ones. Parts on
    // slots 0 and 2 make three slots, so each skin must name three textures, slot 1 included.
    u32 slots = 0;
    for (const ModelPartRecipe& p : r.parts)
        slots = std::max(slots, p.material + 1);
    for (const ModelSkinRecipe& s : r.skins)
        if (s.textures.size() != slots) {
            char message[160];
            SPrintf(message, sizeof(message), "skin '%%s' must name %u textures, one per material slot", slots);
            return in.Fail(message, s.name.c_str());
        }
    out.models.push_back(std::move(r));
    return true;
}

// The index of the named surface of the level.
bool SurfaceRef(RecipeReader& in, const LevelRecipe& r, u32& out)
{
    std::string name;
    if (!in.Ident("a surface name", name))
        return false;
    // Looks through the surfaces read so far, so a surface line must stand above the ground, pad,
    // track, start, grass or obstacle that names it. The result is an index into r.surfaces.
    for (size_t i = 0; i < r.surfaces.size(); ++i)
        if (r.surfaces[i].name == name) {
            out = static_cast<u32>(i);
            return true;
        }
    return in.Fail("no surface '%s' above this line", name.c_str());
}

// Every check that needs the whole level: the grid, the pad, the track and the obstacles
// against the zones. Reported at the entry's closing brace.
bool CheckLevel(RecipeReader& in, const LevelRecipe& r)
{
    // A zones line gives at least one column and a ground line a quad of at least 0.25, so 0 means
    // that the line is absent. Both are needed first, because the sums below divide by them.
    if (r.columns == 0)
        return in.Fail("level '%s' has no zones", r.name.c_str());
    if (r.quad == 0.0f)
        return in.Fail("level '%s' has no ground", r.name.c_str());
    // A zone's quad tree has 4 x 4 leaves, each a whole number of ground quads.
    const float perLeaf = r.zoneSize / 4.0f / r.quad;
    // A zone edge of 64 with quads of 2 gives 64 / 4 / 2 = 8 quads along a leaf, which passes;
    // quads of 3 give 5.33 and fail. The small tolerance forgives float rounding of quad edges
    // that have no exact float value.
    if (std::fabs(perLeaf - std::round(perLeaf)) > 1e-4f || perLeaf < 1.0f || perLeaf > 64.0f)
        return in.Fail("a quarter of a quarter of the zone edge must be 1 to 64 ground quads%s");
    // A bound on the output held in memory before anything is written: about 100 MB.
    const double quads = double(std::lround(perLeaf * 4.0f)) * double(std::lround(perLeaf * 4.0f)) * r.columns * r.rows;
    // With 8 quads along a leaf a zone has 32 x 32 = 1024, and a grid of 2 x 2 zones has 4096. The
    // product is formed in double, so a huge level is measured and refused and can't wrap round to
    // a small number.
    if (quads > double(RECIPE_MAX_LEVEL_QUADS)) {
        char message[96];
        SPrintf(message, sizeof(message), "a level has at most %u ground quads%%s", RECIPE_MAX_LEVEL_QUADS);
        return in.Fail(message);
    }
    if (r.track.size() < 3)
        return in.Fail("level '%s' needs a track of at least three points", r.name.c_str());
    // Taken over the whole grid, whichever surface the grass grows on. Density is per 100 square
    // metres: 5 on a zone of 64 x 64 gives 5 / 100 * 4096, about 205 instances for that zone. The
    // sum covers all grass lines.
    double grass = 0.0;
    for (const LevelGrassRecipe& g : r.grass)
        grass += double(g.density) / 100.0 * double(r.zoneSize) * double(r.zoneSize) * r.columns * r.rows;
    if (grass > double(RECIPE_MAX_GRASS_INSTANCES)) {
        char message[96];
        SPrintf(message, sizeof(message), "a level has at most %u grass instances%%s", RECIPE_MAX_GRASS_INSTANCES);
        return in.Fail(message);
    }
    const float x0 = r.corner[0], z0 = r.corner[1];
    const float x1 = x0 + r.zoneSize * float(r.columns), z1 = z0 + r.zoneSize * float(r.rows);
    // True when the point keeps at least margin from each edge of the grid. Touching the outer
    // edge is allowed. The pad passes its radius, the track half its width and an obstacle's
    // corners 0.
    auto inside = [&](float x, float z, float margin) {
        return x - margin >= x0 && x + margin <= x1 && z - margin >= z0 && z + margin <= z1;
    };
    if (!inside(r.padCentre[0], r.padCentre[1], r.padRadius))
        return in.Fail("the pad must lie inside the zones%s");
    for (const auto& [x, z] : r.track)
        if (!inside(x, z, r.trackWidth * 0.5f))
            return in.Fail("the track must lie inside the zones%s");
    for (size_t i = 0; i < r.track.size(); ++i) {
        const auto& a = r.track[i];
        // The modulo pairs the last point with the first, since the track is a closed loop.
        // Writing the first point again at the end therefore counts as a repeat. Neighbours alone
        // are compared, so the track may come back to a point later.
        const auto& b = r.track[(i + 1) % r.track.size()];
        if (a == b)
            return in.Fail("the track repeats a point%s");
    }
    for (const LevelObstacleRecipe& o : r.obstacles) {
        // Wholly inside one zone, so that its mesh and body belong to that zone's file.
        const float fx = std::floor((o.min[0] - x0) / r.zoneSize), fz = std::floor((o.min[2] - z0) / r.zoneSize);
        // Rounds the near corner down and the far one up to zone borders; a box within one zone
        // spans exactly one. With zones of 64 from 0, a box from 60 to 70 gives 0 and 2 and is
        // refused, while 64 to 128 gives 1 and 2 and passes, as touching a border is no crossing.
        const float gx = std::ceil((o.max[0] - x0) / r.zoneSize), gz = std::ceil((o.max[2] - z0) / r.zoneSize);
        if (!inside(o.min[0], o.min[2], 0.0f) || !inside(o.max[0], o.max[2], 0.0f) || gx - fx != 1.0f ||
            gz - fz != 1.0f)
            return in.Fail("obstacle '%s' must lie inside one zone", o.name.c_str());
    }
    return true;
}

// Each line is checked for its own values and for names above it. What depends on the grid is left
// to CheckLevel after the brace, so zones and ground may be written below the things they bound.
bool ParseLevel(RecipeReader& in, RecipeSource source, Recipes& out)
{
    LevelRecipe r;
    r.source = std::move(source);
    if (!in.OutputName("", r.name) || !in.Punct('{'))
        return false;
    if (r.name.find('.') != std::string::npos)
        return in.Fail("level name '%s' takes no extension", r.name.c_str());
    // Ground coordinates may go four times as far as a model's. Obstacle corners and nodes are
    // read with Point and so keep the smaller model limit.
    const float extent = 4.0f * RECIPE_MAX_EXTENT;
    LexToken t;
    bool end = false;
    while (in.Keyword(t, end)) {
        bool ok = true;
        if (t.Equals("zones")) {
            int columns = 0, rows = 0;
            ok = in.Int("a column count", 1, 64, columns) && in.Int("a row count", 1, 64, rows) &&
                 in.Float("a zone edge", 0.0f, 1000.0f, r.zoneSize, true) && in.Pair("a corner coordinate", extent, r.corner);
            // Each count is at most 64, so the product is at most 4096 and can't overflow.
            // RECIPE_MAX_ZONES then bounds the grid as a whole, and with it the number of output
            // files.
            if (ok && u32(columns * rows) > RECIPE_MAX_ZONES) {
                char message[96];
                SPrintf(message, sizeof(message), "a level has at most %u zones%%s", RECIPE_MAX_ZONES);
                return in.Fail(message);
            }
            r.columns = u32(columns);
            r.rows = u32(rows);
        } else if (t.Equals("surface")) {
            LevelSurfaceRecipe surface;
            std::string texture;
            ok = in.Ident("a surface name", surface.name) && in.OutputName(".tga", texture) &&
                 in.Float("metres per repeat", 0.0f, 1000.0f, surface.tile, true);
            if (!ok)
                return false;
            // The material is optional, so one token is read ahead and put back if it belongs to
            // the next statement.
            LexToken key;
            if (!in.Token(key, "a surface key or the next statement"))
                return false;
            if (key.kind == LexTokenKind::Name && key.Equals("material")) {
                if (!in.Word("a game material name", surface.material))
                    return false;
            } else {
                in.Lex().UnreadToken(key);
            }
            if (r.surfaces.size() >= RECIPE_MAX_SURFACES)
                return in.Fail("a level has at most %s16 surfaces", "");
            for (const LevelSurfaceRecipe& s : r.surfaces)
                if (s.name == surface.name)
                    return in.Fail("surface '%s' is there already", surface.name.c_str());
            surface.texture = texture.substr(0, texture.size() - 4);
            r.surfaces.push_back(std::move(surface));
        } else if (t.Equals("ground")) {
            ok = in.Float("a ground quad edge", 0.25f, 64.0f, r.quad) && SurfaceRef(in, r, r.groundSurface);
        } else if (t.Equals("hills")) {
            ok = in.Float("a hill amplitude", 0.0f, 1.999f, r.hillAmplitude) &&
                 in.Float("a hill wavelength", 8.0f, 10000.0f, r.hillWavelength);
        } else if (t.Equals("pad")) {
            ok = in.Pair("a pad coordinate", extent, r.padCentre) &&
                 in.Float("a pad radius", 0.0f, 1000.0f, r.padRadius, true) && SurfaceRef(in, r, r.padSurface);
        } else if (t.Equals("track")) {
            // A finished track has points, so a filled list shows that one has been read.
            if (!r.track.empty())
                return in.Fail("a level has one track%s");
            ok = in.Float("a track width", 0.0f, 100.0f, r.trackWidth, true) && SurfaceRef(in, r, r.trackSurface) &&
                 in.Punct('{');
            LexToken next;
            while (ok && in.Token(next, "a track point or '}'") && !next.IsChar('}')) {
                in.Lex().UnreadToken(next);
                if (r.track.size() >= RECIPE_MAX_TRACK_POINTS) {
                    char message[96];
                    SPrintf(message, sizeof(message), "a track has at most %u points%%s", RECIPE_MAX_TRACK_POINTS);
                    return in.Fail(message);
                }
                float p[2];
                ok = in.Pair("a track coordinate", extent, p);
                r.track.push_back({p[0], p[1]});
            }
            // The point loop ends at '}' or when the text runs out, and in the second case ok
            // would still be true. The error state decides.
            ok = ok && !in.Lex().HasError();
        } else if (t.Equals("start")) {
            r.hasStart = true;
            ok = in.Pair("a start coordinate", extent, r.startPoint) &&
                 in.Float("a start band depth", 0.0f, 100.0f, r.startDepth, true) && SurfaceRef(in, r, r.startSurface);
        } else if (t.Equals("grass")) {
            if (r.grass.size() >= RECIPE_MAX_LEVEL_GRASS) {
                char message[96];
                SPrintf(message, sizeof(message), "a level has at most %u grass lines%%s", RECIPE_MAX_LEVEL_GRASS);
                return in.Fail(message);
            }
            LevelGrassRecipe g;
            int seed = 0;
            ok = in.OutputName("", g.model) && SurfaceRef(in, r, g.surface) &&
                 in.Float("instances per 100 square metres", 0.0f, 1000.0f, g.density, true) &&
                 in.Int("a seed", 0, 1 << 30, seed);
            if (ok && g.model.find('.') != std::string::npos)
                return in.Fail("grass model name '%s' takes no extension", g.model.c_str());
            g.seed = u32(seed);
            r.grass.push_back(std::move(g));
        } else if (t.Equals("navnodes") || t.Equals("navnode")) {
            // The two kinds of line share one limit on lines; the number of nodes they make is
            // bounded separately below.
            if (r.navGrids.size() + r.navNodes.size() >= RECIPE_MAX_NAV_LINES) {
                char message[96];
                SPrintf(message, sizeof(message), "a level has at most %u navnode lines%%s", RECIPE_MAX_NAV_LINES);
                return in.Fail(message);
            }
            if (t.Equals("navnode")) {
                std::array<float, 3> p{};
                ok = in.Point("a node coordinate", p.data());
                r.navNodes.push_back(p);
            } else {
                LevelNavGridRecipe g;
                ok = in.Float("a node spacing", 0.5f, 64.0f, g.spacing) && in.Pair("a grid corner", extent, g.from) &&
                     in.Pair("a grid corner", extent, g.to);
                // Equal corners pass: a grid from (0 0) to (10 0) is a single row, and one with
                // both corners the same is a single node.
                if (ok && (g.from[0] > g.to[0] || g.from[1] > g.to[1]))
                    return in.Fail("a grid's first corner must lie below its second%s");
                r.navGrids.push_back(g);
            }
            // Tested after each line with the bound that ignores obstacles, so it can refuse a
            // level whose obstacles would have removed enough nodes. The cheap count avoids
            // building positions, and it doesn't depend on obstacles written further down.
            if (ok && r.NavNodeBound() > RECIPE_MAX_NAV_NODES) {
                char message[96];
                SPrintf(message, sizeof(message), "a level has at most %u world-graph nodes%%s", RECIPE_MAX_NAV_NODES);
                return in.Fail(message);
            }
        } else if (t.Equals("box") || t.Equals("wedge")) {
            if (!in.TooMany(r.obstacles.size()))
                return false;
            LevelObstacleRecipe o;
            o.kind = t.Equals("box") ? LevelObstacleRecipe::Box : LevelObstacleRecipe::Wedge;
            ok = in.Ident("an obstacle name", o.name) && SurfaceRef(in, r, o.surface) &&
                 in.Point("a corner coordinate", o.min) && in.Point("a corner coordinate", o.max) &&
                 Ordered(in, o.min, o.max);
            LexToken key;
            if (ok && !in.Token(key, "a blocker or the next statement"))
                return false;
            if (ok && key.kind == LexTokenKind::Name && key.Equals("blocker")) {
                if (o.kind != LevelObstacleRecipe::Box)
                    return in.Fail("only a box takes a blocker%s");
                ok = in.Float("a blocker's top", -extent, extent, o.collisionTop);
                // A blocker may raise the collision above the visible box or leave it level, but
                // not sink it below. With a top at 2, a blocker at 2 or 5 passes and one at 1
                // fails.
                if (ok && o.collisionTop < o.max[1])
                    return in.Fail("obstacle '%s' has a blocker below its top", o.name.c_str());
            } else if (ok) {
                in.Lex().UnreadToken(key);
            }
            // "ground" names the ground's own collision body.
            const bool taken = o.name == "ground" || std::any_of(r.obstacles.begin(), r.obstacles.end(),
                                                                 [&o](const LevelObstacleRecipe& other) {
                                                                     return other.name == o.name;
                                                                 });
            if (ok && taken)
                return in.Fail("obstacle name '%s' is taken", o.name.c_str());
            r.obstacles.push_back(std::move(o));
        } else {
            return in.Unknown(t, "level");
        }
        if (!ok)
            return false;
    }
    if (!end || !CheckLevel(in, r))
        return false;
    out.levels.push_back(std::move(r));
    return true;
}

using EntryParser = bool (*)(RecipeReader&, RecipeSource, Recipes&);
// Ties an entry's first word to the function that reads its body. A new kind needs a row in the
// table, a parser, and its list added to EntryCount, AppendRecipes and CheckRecipes; a list left
// out of those would go uncounted, be dropped or escape the name check.
struct EntryKind {
    const char* keyword;
    EntryParser parse;
};
// Every kind of entry a recipe file may hold.
const EntryKind kEntryKinds[] = {
    {"texture", ParseTexture},
    {"sound", ParseSound},
    {"camera", ParseCamera},
    {"model", ParseModel},
    {"level", ParseLevel},
};

// ParseRecipeText adds this for the entries so far and for the file in hand, so RECIPE_MAX_ENTRIES
// holds over a whole folder and not per file.
size_t EntryCount(const Recipes& r)
{
    return r.textures.size() + r.sounds.size() + r.cameras.size() + r.models.size() + r.levels.size();
}

// Moves the entries to the end of each list and keeps their order. The source is left with emptied
// entries and should be thrown away.
void AppendRecipes(Recipes& to, Recipes&& from)
{
    std::move(from.textures.begin(), from.textures.end(), std::back_inserter(to.textures));
    std::move(from.sounds.begin(), from.sounds.end(), std::back_inserter(to.sounds));
    std::move(from.cameras.begin(), from.cameras.end(), std::back_inserter(to.cameras));
    std::move(from.models.begin(), from.models.end(), std::back_inserter(to.models));
    std::move(from.levels.begin(), from.levels.end(), std::back_inserter(to.levels));
}

} // namespace

// Steps per blend to the power of the number of blends. Without blends it is 1, the anim itself;
// with 3 steps, two blends would make 9 poses.
u32 ModelAnimRecipe::PoseCount() const
{
    u32 n = 1;
    for (size_t i = 0; i < blends.size(); ++i)
        n *= RECIPE_ANIM_BLEND_STEPS;
    return n;
}

// Gives pose i as a plain anim: the blends are taken out and each comes back as a fixed turn of
// its bone. Reads i as a number with one digit per blend, the lowest digit for the first, so i
// should be below PoseCount; anything above wraps round.
ModelAnimRecipe ModelAnimRecipe::Pose(u32 i) const
{
    ModelAnimRecipe pose = *this;
    pose.blends.clear();
    // The first blend steps fastest: the sequence's grid reads row by row.
    for (const ModelAnimBlendRecipe& b : blends) {
        const u32 step = i % RECIPE_ANIM_BLEND_STEPS;
        i /= RECIPE_ANIM_BLEND_STEPS;
        ModelAnimSwingRecipe turn;
        turn.bone = b.bone;
        turn.axis = b.axis;
        turn.even = true;
        // Equal start and end angles hold the bone still for the whole anim. Step 0 turns by minus
        // the degrees, step 1 not at all, step 2 by plus the degrees. With 3 steps, pose 5 has
        // digits 2 and 1: the first blend turned fully, the second at rest.
        turn.amplitude = turn.to = b.degrees * (float(step) - 1.0f);
        pose.swings.push_back(turn);
    }
    return pose;
}

// Gives the name without folder or extension. For the base "crane" an anim "lift" makes
// "crane_lift", or "crane_lift_b0", "crane_lift_b1" and so on once it has blends, even though pose
// files differ only by number.
std::string ModelAnimRecipe::PoseFile(const std::string& base, u32 i) const
{
    std::string file = base + "_" + name;
    if (!blends.empty())
        file += "_b" + std::to_string(i);
    return file;
}

// Lists the files this recipe accounts for, which CheckRecipes compares with those of all other
// recipes. A change in what is written for a model must be repeated here, or two recipes could
// claim one file unnoticed.
std::vector<std::string> ModelRecipe::Outputs() const
{
    // The first skin's file has the model's plain name and further ones add the skin's name: skins
    // "red" and "blue" of "crane" give "crane.mdf" and "crane_blue.mdf".
    std::vector<std::string> files{name + ".mdl"};
    for (size_t i = 0; i < skins.size(); ++i)
        files.push_back(i == 0 ? name + ".mdf" : name + "_" + skins[i].name + ".mdf");
    if (!bodies.empty())
        files.push_back(name + ".mdp");
    if (HasDescription()) {
        // A description written by hand is not an output of the recipe, so it isn't listed, while
        // the anim files still are.
        if (!handWritten)
            files.push_back(name + ".model");
        // For a name without a folder rfind gives npos, and npos + 1 wraps to 0: the folder comes
        // out empty and the base is the whole name. "props/crane" splits into "props/" and
        // "crane".
        const std::string folder = name.substr(0, name.rfind('/') + 1);
        const std::string base = name.substr(name.rfind('/') + 1);
        for (const ModelAnimRecipe& a : anims)
            for (u32 i = 0; i < a.PoseCount(); ++i)
                files.push_back(folder + a.PoseFile(base, i) + ".anim");
    }
    return files;
}

namespace {

// Counts the nodes along one side, both ends included: 0 to 10 at spacing 2.5 gives 4 + 1 = 5. The
// small addition saves a last node that rounding would lose, as when a quotient of 3 comes out as
// 2.99999. Needs from at or below to and a spacing above 0, which ParseLevel checks.
u64 NavGridSteps(float from, float to, float spacing)
{
    return u64(std::floor((to - from) / spacing + 1e-4f)) + 1;
}

} // namespace

// An upper bound, since nodes that fall on obstacles still count. It is summed in 64 bits, so that
// wide grids with a small spacing add up without wrapping before they are compared with the limit.
u64 LevelRecipe::NavNodeBound() const
{
    u64 n = navNodes.size();
    for (const LevelNavGridRecipe& g : navGrids)
        n += NavGridSteps(g.from[0], g.to[0], g.spacing) * NavGridSteps(g.from[1], g.to[1], g.spacing);
    return n;
}

std::vector<std::array<float, 3>> LevelRecipe::NavNodePositions() const
{
    std::vector<std::array<float, 3>> out;
    // An empty result stands for too many nodes as well as for none. A level from ParseLevel has
    // passed this test already; it matters for one built in another way, before the loops below
    // start to fill memory.
    if (NavNodeBound() > RECIPE_MAX_NAV_NODES)
        return out;
    // The footprint is the obstacle's box seen from above, grown by half a unit on each side.
    // Height plays no part, so a grid node under a raised box is dropped too. For a box from 4 to
    // 6 in x, nodes from 3.5 to 6.5 are affected.
    const auto inFootprint = [this](float x, float z) {
        for (const LevelObstacleRecipe& o : obstacles)
            if (x >= o.min[0] - 0.5f && x <= o.max[0] + 0.5f && z >= o.min[2] - 0.5f && z <= o.max[2] + 0.5f)
                return true;
        return false;
    };
    for (const LevelNavGridRecipe& g : navGrids) {
        const u64 nx = NavGridSteps(g.from[0], g.to[0], g.spacing), nz = NavGridSteps(g.from[1], g.to[1], g.spacing);
        for (u64 j = 0; j < nz; ++j)
            for (u64 i = 0; i < nx; ++i) {
                // Each position is worked out from the grid's corner and not by adding the spacing
                // again and again, so rounding errors don't build up along a row.
                const float x = g.from[0] + float(i) * g.spacing, z = g.from[1] + float(j) * g.spacing;
                if (!inFootprint(x, z))
                    out.push_back({x, LevelGroundHeight(*this, x, z) + 0.5f, z});
            }
    }
    // Nodes written one by one are taken as they stand: no obstacle removes them and their height
    // isn't fitted to the ground. They follow the grid nodes in the result.
    out.insert(out.end(), navNodes.begin(), navNodes.end());
    return out;
}

// Keeps the slash at the end, so a file name can be put straight after it: "yard/main" gives
// "yard/", and "main" gives an empty string.
std::string LevelRecipe::Folder() const
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Two digits at least, filled with a zero: 7 gives "z07" and 12 gives "z12", while 100 simply
// grows to "z100".
std::string LevelRecipe::ZoneName(u32 index) const
{
    char text[16];
    SPrintf(text, sizeof(text), "z%02u", index);
    return text;
}

std::vector<std::string> LevelRecipe::Outputs() const
{
    std::vector<std::string> files{name + ".map"};
    // Zone files carry the folder and the zone number but not the level's name. Two levels in one
    // folder would therefore both claim "z00.mdl", and CheckRecipes refuses that, so each level
    // needs a folder to itself.
    for (u32 i = 0; i < columns * rows; ++i)
        for (const char* extension : {".mdl", ".mdf", ".mdp"})
            files.push_back(Folder() + ZoneName(i) + extension);
    if (!grass.empty())
        files.push_back(Folder() + "Grass.dat");
    return files;
}

// Adds all entries of the text to out, or none. A null or empty text is a recipe file with no
// entries and succeeds; a missing file name is replaced by "recipe" so that messages still name a
// source.
bool ParseRecipeText(const char* text, size_t size, const char* fileName, Recipes& out)
{
    if (!fileName || !*fileName)
        fileName = "recipe";
    if (size > RECIPE_MAX_FILE_BYTES) {
        ZEL_LOG_ERROR("%s(0)contentgen: a recipe file may hold at most %u bytes", fileName, RECIPE_MAX_FILE_BYTES);
        return false;
    }
    if (!text || size == 0)
        return true;
    Lexan lex;
    if (!lex.OpenBuffer(text, static_cast<u32>(size), fileName, 0)) {
        ZEL_LOG_ERROR("%s(0)contentgen: cannot read the recipe text", fileName);
        return false;
    }
    RecipeReader in(lex);
    // Entries collect here and not in out, so an error in the tenth entry leaves none of the first
    // nine behind.
    Recipes mine;
    LexToken t;
    while (lex.ReadToken(t)) {
        const EntryKind* kind = nullptr;
        for (const EntryKind& k : kEntryKinds)
            if (t.kind == LexTokenKind::Name && t.Equals(k.keyword))
                kind = &k;
        // Reached for an unknown word and also for tokens that aren't names, such as a stray '}'
        // after an entry.
        if (!kind) {
            const std::string word = t.Text();
            return in.Fail("expected an entry keyword (texture, sound, model, level), found '%s'", word.c_str());
        }
        if (EntryCount(out) + EntryCount(mine) >= RECIPE_MAX_ENTRIES) {
            char message[96];
            SPrintf(message, sizeof(message), "more than %u recipe entries%%s", RECIPE_MAX_ENTRIES);
            return in.Fail(message);
        }
        // Takes the line of the entry's keyword. CheckRecipes uses it later, long after the lexer
        // is gone, to say where two recipes clash.
        RecipeSource source{fileName, t.line};
        // The parser has normally reported the exact cause, and then this message is dropped. It
        // makes sure that a failing parser never goes without one.
        if (!kind->parse(in, std::move(source), mine))
            return in.Fail("unreadable %s entry", kind->keyword);
    }
    // The loop above ends in the same way at the end of the text and on a lexer error, so the
    // error state has to be asked before the entries are handed over.
    if (lex.HasError())
        return false;
    AppendRecipes(out, std::move(mine));
    return true;
}

// Looks at outputs and not at entry names, so it also finds a clash between kinds, such as a
// model's zone-like name and a level's zone file. It stops at the first clash.
bool CheckRecipes(const Recipes& recipes)
{
    // One output per name. Names are lower case, so equal names are equal to the file
    // server too, which ignores case.
    struct Named {
        std::string key;
        // Points into the recipes passed in, which stay unchanged during the check. The keys are
        // copies, because model and level outputs are made on the fly and have no lasting home.
        const RecipeSource* source;
    };
    std::vector<Named> names;
    for (const TextureRecipe& r : recipes.textures)
        names.push_back({r.name, &r.source});
    for (const SoundRecipe& r : recipes.sounds)
        names.push_back({r.name, &r.source});
    for (const CameraRecipe& r : recipes.cameras)
        names.push_back({r.name, &r.source});
    for (const ModelRecipe& r : recipes.models)
        for (std::string& output : r.Outputs())
            names.push_back({std::move(output), &r.source});
    for (const LevelRecipe& r : recipes.levels)
        for (std::string& output : r.Outputs())
            names.push_back({std::move(output), &r.source});
    // By name, then by where written: of two equal names the second is the one reported.
    std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) {
        return std::tie(a.key, a.source->file, a.source->line) < std::tie(b.key, b.source->file, b.source->line);
    });
    // After the sort equal names are neighbours, so one pass over adjacent pairs finds a repeat
    // without comparing each name with all others.
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].key == names[i - 1].key) {
            const RecipeSource& later = *names[i].source;
            const RecipeSource& first = *names[i - 1].source;
            ZEL_LOG_ERROR("%s(%d)contentgen: '%s' is made already at %s(%d)", later.file.c_str(), later.line,
                          names[i].key.c_str(), first.file.c_str(), first.line);
            return false;
        }
    return true;
}

// Reads the .txt files directly in the folder, without going into subfolders. Out is touched only
// when every file has been parsed and the names of the whole folder have passed CheckRecipes.
bool ReadRecipeFolder(const char* folder, Recipes& out)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".txt")
            files.push_back(it->path());
    if (ec) {
        ZEL_LOG_ERROR("contentgen::ReadRecipeFolder: cannot list %s", folder);
        return false;
    }
    // Directory order is up to the file system. Sorting makes the order of the entries, and which
    // file's error comes first, the same on each run.
    std::sort(files.begin(), files.end());
    Recipes all;
    for (const fs::path& p : files) {
        const std::string name = p.filename().string();
        std::ifstream in(p, std::ios::binary);
        std::string text;
        if (in) {
            in.seekg(0, std::ios::end);
            const std::streamoff size = in.tellg();
            in.seekg(0);
            // The size is looked at before reading, so an oversized file is refused without being
            // loaded. ParseRecipeText tests the limit again for callers that bring their own text.
            if (size > static_cast<std::streamoff>(RECIPE_MAX_FILE_BYTES)) {
                ZEL_LOG_ERROR("%s(0)contentgen: a recipe file may hold at most %u bytes", name.c_str(),
                              RECIPE_MAX_FILE_BYTES);
                return false;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Also catches a file that could not be opened, because the block above was then skipped
        // and the stream is still in its failed state. Without this it would pass as an empty
        // recipe.
        if (!in && !in.eof()) {
            ZEL_LOG_ERROR("%s(0)contentgen: cannot read the recipe file", name.c_str());
            return false;
        }
        // Passes the growing list, so the entry limit counts earlier files too. The bare file name
        // goes in as the source, and messages show it without the folder.
        if (!ParseRecipeText(text.data(), text.size(), name.c_str(), all))
            return false;
    }
    if (!CheckRecipes(all))
        return false;
    AppendRecipes(out, std::move(all));
    return true;
}

} // namespace zel::contentgen
