// The `anim` statement of model descriptions and its frame commands.
#include "engine/Sequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/ParticlesStorage.h"
#include "engine/RenderModel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

// The position of a name here is its command type number: FromName returns the index and GetName
// reads it back. The order must therefore match the constants in frame_command, which
// ParseFrameCommands compares against. A name put in the middle shifts the number of each one
// after it.
const char* const FRAME_COMMAND_NAMES[FRAME_COMMAND_TYPES] = {
    "event",         "sound",          "effect",          "child_sound",       "child_effect",
    "ai_jump",       "ai_blow",        "ai_attack1",      "ai_attack2",        "ai_attack3",
    "ai_attack4",    "footstep_left",  "footstep_right",  "ai_start_pull",     "ai_stop_pull",
    "ai_enable_dmg_rcv", "ai_disable_dmg_rcv", "ai_enable_pain", "ai_disable_pain", "start_ragdoll",
    "snd_footstep",  "tail_start",     "tail_stop",       "ai_attack1_start",  "ai_attack1_stop",
    "ai_gravity_disable", "ai_gravity_enable", "ai_block", "open",             "close",
    "ai_toggle_light", "info_text"};

// Gives null when there is no sound system, so descriptions with sound commands still parse
// without one. ParseFrameCommands ignores the result and calls this only to have the script loaded
// early.
void* PrecacheSoundScript(const char* name)
{
    SoundSystem* sound = SoundSystem::Get();
    return sound ? static_cast<void*>(sound->PrecacheScript(name)) : nullptr;
}

// Effects named by frame commands are read once, at load, by the particle storage
// (nothing while there is none, as in tools).
void LoadParticleEffect(const char* name)
{
    if (ParticlesStorage* storage = ParticlesStorage::Get())
        storage->LoadEffect(name);
}

// ParseFrameCommands calls through this table, and SequenceServices::Get hands out a reference to
// it, so an assignment there changes what parsing loads until Reset restores these two. Both
// pointers are called without a null check, so a replacement must be a real function.
SequenceServices g_services = {&PrecacheSoundScript, &LoadParticleEffect};

// Reads tokens until the block opened before the call closes (depth 1 to 0).
void SkipOpenBlock(Lexan& lex)
{
    LexToken t;
    int depth = 1;
    // The loop also ends when the tokens run out, so a block that is never closed is skipped to
    // the end of the input. For "a { b } c }" the depth goes 1, 2, 1, 0.
    while (depth > 0 && lex.ReadToken(t)) {
        if (t.IsChar('{'))
            ++depth;
        else if (t.IsChar('}'))
            --depth;
    }
}

// The rest of the line and a braced block that follows it.
void SkipStatement(Lexan& lex)
{
    LexToken t;
    while (lex.ReadTokenOnLine(t)) {
    }
    // Only peeked at first: a token other than '{' belongs to the next statement and must stay
    // unread for the caller.
    if (lex.PeekToken(t) && t.IsChar('{')) {
        lex.ReadToken(t);
        SkipOpenBlock(lex);
    }
}

void SkipRestOfLine(Lexan& lex)
{
    LexToken t;
    while (lex.ReadTokenOnLine(t)) {
    }
}

// Opens the animation once per model: a file met again is the one already read. The
// decoded bytes of all the model's files stay under MODEL_MAX_ANIMATION_BYTES.
bool OpenAnimation(const char* directory, const std::string& file, std::shared_ptr<SourceAnimation>& out,
                   AnimationFiles& files)
{
    // The key is the path after the extension is set and the path normalized, so spellings that
    // become equal here share one entry and one decoded animation.
    FixedPath path(directory);
    path.AppendPath(file.c_str());
    path.SetExtension("anim");
    path.NormalizePath();
    const std::string key = path.CStr();
    const auto found = files.opened.find(key);
    if (found != files.opened.end()) {
        out = found->second;
        // A null entry marks a file that failed before. The caller gets the same failure again,
        // without a second message from here.
        return out != nullptr;
    }
    auto anim = std::make_shared<SourceAnimation>();
    bool ok = SourceAnimation::Open(path.CStr(), *anim);
    // The size is known only after decoding, so the limit is tested then. A refused file is
    // released and adds nothing to the total, which leaves room for a smaller file named later.
    if (ok && files.bytes + anim->GetByteSize() > MODEL_MAX_ANIMATION_BYTES) {
        ZEL_LOG_ERROR("Animation file '%s' is refused: the model's animations would take more than %llu bytes",
                      path.CStr(), static_cast<unsigned long long>(MODEL_MAX_ANIMATION_BYTES));
        ok = false;
    }
    if (ok)
        files.bytes += anim->GetByteSize();
    else
        anim.reset();
    // A file that failed is remembered too, so that naming it again costs no second read.
    files.opened.emplace(key, anim);
    out = anim;
    return ok;
}

// A number on the current line.
bool FloatOnLine(Lexan& lex, float& out)
{
    LexToken t;
    if (!lex.ReadTokenOnLine(t))
        return false;
    // The sign comes from the lexer as a token of its own, so "-45" is read as '-' and then 45,
    // and negated here.
    if (t.IsChar('-') || t.IsChar('+')) {
        const bool negative = t.IsChar('-');
        if (!lex.ReadTokenOnLine(t) || !t.IsNumber())
            return false;
        out = negative ? -t.GetFloat() : t.GetFloat();
        return true;
    }
    // The token goes back unread, so the caller can skip it with the rest of the line or the block
    // parser can take it as its next keyword.
    if (!t.IsNumber()) {
        lex.UnreadToken(t);
        return false;
    }
    out = t.GetFloat();
    return true;
}

// The result is above zero whatever the input: 0, -0.2 and NaN all become 1e-05, while 0.25 passes
// unchanged. NaN needs its own test because the comparison with zero is false for it.
float BlendTimeOrTiny(float seconds)
{
    return seconds <= 0.0f || std::isnan(seconds) ? 1e-05f : seconds;
}

// Reads an activity name; NONE with the sequence's ERROR for an unknown one.
u32 ReadActivity(Lexan& lex, const LexToken& t)
{
    const std::string name = t.Text();
    const u32 a = activity::FromName(name.c_str());
    if (a == activity::NONE)
        ZEL_LOG_ERROR("%s(%d): Unknown activity name '%s'", lex.GetSourceName(), lex.GetLine(), name.c_str());
    return a;
}

// Splits an effect argument into at most three words (blanks separate, '"' or '\'' quote).
u32 SplitWords(const char* text, std::string words[3])
{
    u32 n = 0;
    const char* p = text;
    // Stopping at three is enough, since the caller only asks whether there are exactly two words.
    // A longer text gives 3 and so can't be mistaken for a pair.
    while (*p && n < 3) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (!*p)
            break;
        std::string& w = words[n++];
        // A quote counts only at the start of a word; inside an unquoted word it is an ordinary
        // character. An empty pair of quotes still counts as a word.
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            while (*p && *p != quote)
                w += *p++;
            // An unclosed quote runs to the end of the text. The test keeps the pointer from
            // stepping past the closing NUL.
            if (*p)
                ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                w += *p++;
        }
    }
    return n;
}

// False means only that the layer limit is passed, and it makes ParseAnimBlock give up the
// sequence. A missing or unknown name returns true, so the sequence loads without that layer.
bool ParseLayer(Sequence& seq, Lexan& lex, const RenderModel& model)
{
    LexToken t;
    if (!lex.ReadTokenOnLine(t))
        return true;
    const std::string name = t.Text();
    // The lookup happens while the line is read, so a layer must already be in the model when a
    // sequence names it.
    const Sequence* layer = model.FindSequence(name.c_str());
    if (!layer) {
        ZEL_LOG_ERROR("%s(%d): Unknown sequence name '%s'", lex.GetSourceName(), lex.GetLine(), name.c_str());
        return true;
    }
    // Adding a layer takes one place for itself and one for each of its own layers. With 3 held
    // and a layer that has 2, the total tested is 3 + 1 + 2 = 6.
    if (seq.layers.size() + 1 + layer->layers.size() > SEQUENCE_MAX_LAYERS) {
        ZEL_LOG_ERROR("%s(%d): Sequence '%s' has more than %u layers", lex.GetSourceName(), lex.GetLine(),
                      seq.name.CStr(), SEQUENCE_MAX_LAYERS);
        return false;
    }
    // The list holds plain pointers that it doesn't own, so the layer sequences must outlive this
    // one and stay at the same address.
    seq.layers.push_back(layer);
    // A layer's own list was flattened the same way when it was parsed, so copying one level
    // brings in the deeper ones too. Code that walks the layers needs no recursion.
    seq.layers.insert(seq.layers.end(), layer->layers.begin(), layer->layers.end());
    return true;
}

void ParsePoseParameter(Sequence& seq, Lexan& lex, bool y)
{
    LexToken t;
    if (!lex.ReadTokenOnLine(t))
        return;
    const std::string name = t.Text();
    const u32 p = pose_parameter::FromName(name.c_str());
    if (p == pose_parameter::NONE) {
        ZEL_LOG_ERROR("%s(%d): Unknown pose parameter name '%s'", lex.GetSourceName(), lex.GetLine(), name.c_str());
        SkipRestOfLine(lex);
        return;
    }
    (y ? seq.poseY : seq.poseX) = p;
    float& lo = y ? seq.yMin : seq.xMin;
    float& hi = y ? seq.yMax : seq.xMax;
    // The parameter is already stored at this point, so a missing number leaves the axis in use
    // with the bound it had before.
    if (!FloatOnLine(lex, lo)) {
        ZEL_LOG_ERROR("%s(%d): Expected pose parameter minimum interval", lex.GetSourceName(), lex.GetLine());
        return;
    }
    if (!FloatOnLine(lex, hi))
        ZEL_LOG_ERROR("%s(%d): Expected pose parameter maximum interval", lex.GetSourceName(), lex.GetLine());
}

} // namespace

// ---------------------------------------------------------------------------------------

i32 frame_command::FromName(const char* name)
{
    // A null name is compared as an empty text, which matches no entry and so gives -1.
    for (i32 i = 0; i < i32(FRAME_COMMAND_TYPES); ++i)
        if (std::strcmp(FRAME_COMMAND_NAMES[i], name ? name : "") == 0)
            return i;
    return -1;
}

const char* frame_command::GetName(i32 type)
{
    return type >= 0 && type < i32(FRAME_COMMAND_TYPES) ? FRAME_COMMAND_NAMES[type] : "";
}

SequenceServices& SequenceServices::Get()
{
    return g_services;
}

void SequenceServices::Reset()
{
    g_services = {&PrecacheSoundScript, &LoadParticleEffect};
}

// Returns the offset of the stored copy in m_texts. A text that doesn't fit is cut, not refused.
i32 Sequence::StoreText(const char* text, u32 length)
{
    // The last byte stays a NUL: a full store gives that empty text.
    const u32 room = SEQUENCE_TEXT_STORE - 1 - m_textUsed;
    // One character and its NUL need two bytes, so a room of 0 or 1 counts as full. The warning is
    // given once per sequence.
    if (room <= 1) {
        if (!m_storeFullWarned)
            ZEL_LOG_WARNING("Sequence '%s': frame command texts exceed %u bytes; later texts are empty", name.CStr(),
                            SEQUENCE_TEXT_STORE);
        m_storeFullWarned = true;
        return i32(SEQUENCE_TEXT_STORE - 1);
    }
    // With a store of 16 bytes and 12 used, room is 3: "abcd" is cut to "ab" at offset 12, its NUL
    // goes to 14 and the used count becomes 15. Byte 15 is never written, and the count can't pass
    // it, so the subtraction for room doesn't wrap.
    const u32 n = std::min(length, room - 1);
    const i32 at = i32(m_textUsed);
    std::memcpy(m_texts + at, text, n);
    m_texts[at + n] = 0;
    m_textUsed += n + 1;
    return at;
}

float Sequence::GetShortestLength() const
{
    // Parse relies on this 0 to leave command times undivided when there are no animations.
    if (animations.empty())
        return 0.0f;
    float shortest = SEQUENCE_NO_DURATION;
    for (const auto& a : animations)
        shortest = std::min(shortest, a->GetLength());
    return shortest;
}

float Sequence::ComputeDuration(const Sequence& seq)
{
    // This start value is also the result when nothing limits the duration: no layers, and no
    // animations or a speed of zero or less. Lengths of 2 and 1.5 seconds at speed 1.5 give 1.33
    // and 1, so the duration is 1.
    float d = SEQUENCE_NO_DURATION;
    for (const auto& a : seq.animations)
        if (seq.speed > 0.0f)
            d = std::min(d, a->GetLength() / seq.speed);
    // A layer's duration already has the layer's own speed in it, so this sequence's speed isn't
    // applied to it.
    for (const Sequence* layer : seq.layers)
        d = std::min(d, layer->duration);
    return d;
}

float Sequence::GetBlendTimeTo(i32 act) const
{
    // The first match wins, so a second entry for the same activity has no effect.
    for (const BlendTo& b : blendTo)
        if (b.activity == act)
            return b.time;
    return defaultBlendTime;
}

bool Sequence::UsesMoveYaw() const
{
    // Pose parameter number 0 is the one looked for, on either axis. The layers below are tested
    // one level deep because their list is already flat.
    if (poseX == 0 || poseY == 0)
        return true;
    for (const Sequence* layer : layers)
        if (layer->poseX == 0 || layer->poseY == 0)
            return true;
    return false;
}

void Sequence::ParseFrameCommands(Sequence& seq, Lexan& lex)
{
    LexToken t;
    // Only peeked at, so without a brace nothing is consumed and the sequence simply gets no
    // commands.
    if (!lex.PeekToken(t) || t.IsNotChar('{'))
        return;
    lex.ReadToken(t);
    // Commands are gathered apart so that the sort below covers this block alone. Another `fc`
    // block is appended behind them, so the time order holds within each block, not across blocks.
    std::vector<FrameCommand> read;
    while (lex.ReadToken(t)) {
        if (t.IsChar('}'))
            break;
        float seconds = 0.0f;
        if (t.Equals("time") || t.Equals("frame")) {
            const bool frames = t.Equals("frame");
            if (!FloatOnLine(lex, seconds)) {
                ZEL_LOG_ERROR("Expect 'time' while parse frame commands in '%s'", lex.GetSourceName());
                SkipRestOfLine(lex);
                continue;
            }
            // Frames count at 24 a second, so "frame 12" and "time 0.5" mean the same moment.
            if (frames)
                seconds /= 24.0f;
            if (!std::isfinite(seconds))
                seconds = 0.0f; // keeps the time order a strict one
        } else {
            ZEL_LOG_ERROR("Expect 'time' while parse frame commands in '%s'", lex.GetSourceName());
            SkipRestOfLine(lex);
            continue;
        }
        if (!lex.ReadTokenOnLine(t)) {
            ZEL_LOG_ERROR("Can't find frame command type '%s' in '%s'", "", lex.GetSourceName());
            continue;
        }
        const std::string typeName = t.Text();
        const i32 type = frame_command::FromName(typeName.c_str());
        if (type < 0) {
            ZEL_LOG_ERROR("Can't find frame command type '%s' in '%s'", typeName.c_str(), lex.GetSourceName());
            SkipRestOfLine(lex);
            continue;
        }
        // The rest of the line up to a closing brace, joined by single spaces.
        std::string argument;
        while (lex.ReadTokenOnLine(t)) {
            // The brace is put back for the outer loop, which ends the block on it. This lets a
            // command and the closing brace share a line.
            if (t.IsChar('}')) {
                lex.UnreadToken(t);
                break;
            }
            if (!argument.empty())
                argument += ' ';
            argument.append(t.textStart, t.Length());
            // Keeps a very long line from growing the string without limit. StoreText may cut the
            // text further to the room left.
            if (argument.size() >= SEQUENCE_TEXT_STORE)
                argument.resize(SEQUENCE_TEXT_STORE);
        }
        // Counts the commands of earlier blocks and those of this one not yet appended. The line
        // has been read in full by now, so the surplus command is dropped and reading goes on with
        // the next line.
        if (seq.commands.size() + read.size() >= SEQUENCE_MAX_COMMANDS) {
            ZEL_LOG_ERROR("Sequence '%s' has more than %u frame commands in '%s'", seq.name.CStr(),
                          SEQUENCE_MAX_COMMANDS, lex.GetSourceName());
            continue;
        }
        FrameCommand c;
        c.time = seconds;
        c.type = type;
        if (!argument.empty())
            c.argument = seq.StoreText(argument.data(), u32(argument.size()));
        // The text is read back from the store, so what gets loaded is what the command will hold.
        // When the store is full it is empty and nothing is loaded.
        const char* text = seq.GetArgument(c);
        if (text && *text) {
            if (type == frame_command::SOUND || type == frame_command::CHILD_SOUND) {
                g_services.precacheSound(text);
            } else if (type == frame_command::EFFECT || type == frame_command::CHILD_EFFECT) {
                std::string words[3];
                // The effect name is the second of exactly two words: "head blood" loads "blood".
                // One word, or three and more, loads nothing.
                if (SplitWords(text, words) == 2)
                    g_services.loadEffect(words[1].c_str());
            }
        }
        read.push_back(c);
    }
    // Stable, so commands with the same time stay in the order they were written.
    std::stable_sort(read.begin(), read.end(), [](const FrameCommand& a, const FrameCommand& b) {
        return a.time < b.time;
    });
    seq.commands.insert(seq.commands.end(), read.begin(), read.end());
}

bool Sequence::ParseAnimBlock(Sequence& seq, Lexan& lex, const char* dir, const RenderModel& model,
                              AnimationFiles* files)
{
    // Used when the caller passes no cache; repeated files are then recognized, and the byte limit
    // counted, within this call only.
    AnimationFiles local;
    AnimationFiles& opened = files ? *files : local;
    LexToken t;
    if (!lex.ReadToken(t) || t.IsNotChar('{')) {
        // An error the lexer already has is kept instead of being replaced by this one.
        if (!lex.HasError())
            lex.Error("Expected '{'");
        return false;
    }
    // Valid only with the anim block as the single open one: it skips to that block's brace, so
    // the caller can go on with the next statement.
    const auto fail = [&lex]() {
        SkipOpenBlock(lex);
        return false;
    };
    while (lex.ReadToken(t)) {
        if (t.IsChar('}'))
            return true;
        if (t.Equals("file")) {
            if (!lex.ReadToken(t))
                break;
            std::shared_ptr<SourceAnimation> anim;
            if (!OpenAnimation(dir, t.Text(), anim, opened))
                return fail();
            // The last `file` or `files` statement wins; animations are replaced, not added.
            seq.animations.clear();
            seq.animations.push_back(std::move(anim));
        } else if (t.Equals("files")) {
            if (!lex.ReadToken(t) || t.IsNotChar('{')) {
                if (!lex.HasError())
                    lex.Error("Expected '{'");
                return false;
            }
            std::vector<std::string> names;
            while (lex.ReadToken(t) && t.IsNotChar('}')) {
                if (names.size() == SEQUENCE_MAX_FILES) {
                    ZEL_LOG_ERROR("%s(%d): more than %u animation files in sequence '%s'", lex.GetSourceName(),
                                  lex.GetLine(), SEQUENCE_MAX_FILES, seq.name.CStr());
                    // Two blocks are open here. This call closes the name list, and fail() then
                    // closes the anim block.
                    SkipOpenBlock(lex);
                    return fail();
                }
                names.push_back(t.Text());
            }
            // An empty list leaves the animations read earlier in place.
            if (names.empty())
                continue;
            // Files are opened into a separate list in the order named, which is the order
            // SelectAnimations indexes. The sequence takes it only once all of them have opened.
            std::vector<std::shared_ptr<SourceAnimation>> anims(names.size());
            for (size_t i = 0; i < names.size(); ++i)
                if (!OpenAnimation(dir, names[i], anims[i], opened))
                    return fail();
            seq.animations = std::move(anims);
        } else if (t.Equals("activity")) {
            if (!lex.ReadTokenOnLine(t))
                continue;
            seq.activity = i32(ReadActivity(lex, t));
            if (seq.activity == i32(activity::NONE)) {
                SkipRestOfLine(lex);
                continue;
            }
            if (lex.ReadTokenOnLine(t)) {
                // The weight is optional. Another token is put back, since it may be the next
                // keyword of the block.
                if (t.IsNumber() && t.GetInt() >= 0)
                    seq.weight = u32(t.GetInt());
                else
                    lex.UnreadToken(t);
            }
        } else if (t.Equals("poseParameter") || t.Equals("poseParameterX")) {
            ParsePoseParameter(seq, lex, false);
        } else if (t.Equals("poseParameterY")) {
            ParsePoseParameter(seq, lex, true);
        } else if (t.Equals("addLayer")) {
            if (!ParseLayer(seq, lex, model))
                return fail();
        } else if (t.Equals("defaultSpeed") || t.Equals("speed")) {
            float v = 1.0f;
            // A value that isn't finite is ignored and the earlier speed stays.
            if (lex.ExpectFloat(v) && std::isfinite(v))
                seq.speed = v;
        } else if (t.Equals("defaultBlendTime") || t.Equals("defaultBlendFrames")) {
            const bool frames = t.Equals("defaultBlendFrames");
            float v = 0.0f;
            if (lex.ExpectFloat(v))
                seq.defaultBlendTime = BlendTimeOrTiny(frames ? v / 24.0f : v);
        } else if (t.Equals("blendTimeTo") || t.Equals("blendFramesTo")) {
            const bool frames = t.Equals("blendFramesTo");
            if (!lex.ReadToken(t))
                break;
            const std::string name = t.Text();
            const u32 a = activity::FromName(name.c_str());
            float v = 0.0f;
            if (a == activity::NONE) {
                ZEL_LOG_ERROR("%s(%d)Parser: Unknown activity name '%s'", lex.GetSourceName(), lex.GetLine(),
                              name.c_str());
                // Takes the time that follows the unknown name, which would otherwise be read as a
                // keyword.
                lex.ReadToken(t);
                continue;
            }
            if (!lex.ExpectFloat(v))
                continue;
            // Entries past the limit are dropped, but their tokens have been read, so parsing
            // stays in step.
            if (seq.blendTo.size() < SEQUENCE_MAX_BLEND_TO)
                seq.blendTo.push_back({i32(a), BlendTimeOrTiny(frames ? v / 24.0f : v)});
        } else if (t.Equals("transition")) {
            LexToken from, to;
            if (!lex.ReadTokenOnLine(from))
                continue;
            const u32 a = ReadActivity(lex, from);
            if (a == activity::NONE) {
                SkipRestOfLine(lex);
                continue;
            }
            if (!lex.ReadTokenOnLine(to))
                continue;
            const u32 b = ReadActivity(lex, to);
            if (b == activity::NONE) {
                SkipRestOfLine(lex);
                continue;
            }
            // Set only after both names are known, so a bad name leaves the earlier pair
            // untouched.
            seq.transitionFrom = i32(a);
            seq.transitionTo = i32(b);
        } else if (t.Equals("fc")) {
            ParseFrameCommands(seq, lex);
        } else {
            ZEL_LOG_ERROR("%s(%d): Unknown token '%s'", lex.GetSourceName(), lex.GetLine(), t.Text().c_str());
        }
    }
    return true;
}

bool Sequence::Parse(Sequence& seq, Lexan& lex, const char* dir, const RenderModel& model, AnimationFiles* files)
{
    AnimationFiles local;
    AnimationFiles& opened = files ? *files : local;
    MemoryTagScope tag("RenderModel/Animation");
    LexToken t;
    if (!lex.ReadTokenOnLine(t)) {
        ZEL_LOG_ERROR("%s(%d): Expected sequence name", lex.GetSourceName(), lex.GetLine());
        SkipStatement(lex);
        return false;
    }
    seq.name.AssignN(t.textStart, t.Length());
    // A token after the name on the same line selects the short form: file, activity, weight, then
    // a block of frame commands. The brace of the long form must therefore stand on a later line,
    // or it would be taken as a file name.
    if (lex.ReadTokenOnLine(t)) {
        std::shared_ptr<SourceAnimation> anim;
        if (!OpenAnimation(dir, t.Text(), anim, opened)) {
            SkipStatement(lex);
            return false;
        }
        seq.animations.push_back(std::move(anim));
        if (lex.ReadTokenOnLine(t)) {
            seq.activity = i32(ReadActivity(lex, t));
            // An unknown activity costs only the rest of the line; the sequence is kept and its
            // frame commands are still read.
            if (seq.activity == i32(activity::NONE)) {
                SkipRestOfLine(lex);
            } else if (lex.ReadTokenOnLine(t)) {
                if (t.IsNumber() && t.GetInt() >= 0)
                    seq.weight = u32(t.GetInt());
                SkipRestOfLine(lex);
            }
        }
        if (lex.PeekToken(t) && t.IsChar('{'))
            ParseFrameCommands(seq, lex);
    } else if (!ParseAnimBlock(seq, lex, dir, model, &opened)) {
        return false;
    }

    // Frame command times become fractions of the shortest animation.
    const float shortest = seq.GetShortestLength();
    // Runs after the whole statement is read, since `file` may follow `fc`. With a shortest
    // animation of 2 seconds, a command at 0.5 seconds ends up at 0.25. With a length of zero the
    // times stay in seconds, which avoids a division by zero.
    if (shortest > 0.0f)
        for (FrameCommand& c : seq.commands)
            c.time /= shortest;
    // Needs the final animations, speed and layers, so it can't move ahead of the parsing above.
    seq.duration = ComputeDuration(seq);
    bool own = false;
    for (const BlendTo& b : seq.blendTo)
        own = own || b.activity == seq.activity;
    // Unless the description names a time for it, a blend to the sequence's own activity takes 0
    // instead of the default time. This entry is added past SEQUENCE_MAX_BLEND_TO if the list is
    // full.
    if (!own)
        seq.blendTo.push_back({seq.activity, 0.0f});
    const u32 n = u32(seq.animations.size());
    // Blending needs two animations; with fewer, SelectAnimations is left to take the first alone.
    // This comes before the grid test, which needs poseX to be final.
    if (seq.poseX != pose_parameter::NONE && n < 2)
        seq.poseX = pose_parameter::NONE;
    if (seq.poseY != pose_parameter::NONE) {
        // A grid needs S columns and R rows, both at least 2, covering every animation.
        const u32 s = u32(std::sqrt(double(n)));
        const u32 r = s ? n / s : 0;
        // Six animations give s = 2 and r = 3 and pass; five give 2 and 2, which cover only four,
        // and are refused. SelectAnimations works out s and r the same way without testing them,
        // so both places must change together.
        if (seq.poseX == pose_parameter::NONE || s < 2 || r < 2 || s * r != n) {
            ZEL_LOG_ERROR("%s(%d): Sequence '%s': %u animations form no grid of at least 2 x 2; it blends in one "
                          "direction",
                          lex.GetSourceName(), lex.GetLine(), seq.name.CStr(), n);
            seq.poseY = pose_parameter::NONE;
        }
    }
    return true;
}

} // namespace zel
