// Writing edited sequences back into the ".model" text: the text is copied as read, with
// the numbers of the edited settings replaced, and written through a temporary file that
// is renamed over the original, so a failed save never leaves a partial file.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/RenderModel.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel {

namespace {

// This is 16 * 1048576 = 16777216 bytes. A file of that size or more is refused, so the offsets
// always fit in a u32.
constexpr u64 MODEL_SAVE_MAX_TEXT = 16u << 20;

// Builds the new text in out while moving through the old one. The offset copied only moves
// forward, and what lies before it has either been copied or replaced. The text is not owned and
// must stay in place while the writer and the tokens point into it.
struct SaveWriter {
    const char* text;
    u32 size;
    u32 copied = 0; // text[0, copied) is in out
    std::string out;

    u32 Offset(const char* p) const { return u32(p - text); }
    // A token that does not point into this text has no meaningful offset here, so it must be
    // rejected before CopyTo or Replace uses it.
    bool Owns(const LexToken& t) const { return t.textStart >= text && t.textEnd <= text + size; }
    // Copies the text up to p.
    void CopyTo(const char* p)
    {
        const u32 at = Offset(p);
        if (at > copied) {
            out.append(text + copied, at - copied);
            copied = at;
        }
    }
    // Replaces the text from `from` to the end of the token by the value.
    void Replace(const char* from, const LexToken& number, float value)
    {
        // Everything between `from` and the number's end is replaced, including spacing and a
        // sign. With the value 0.75, "speed   -1.5" becomes "speed 0.750", since the format
        // supplies one space.
        CopyTo(from);
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), " %5.3f", double(value));
        out += buffer;
        copied = Offset(number.textEnd);
    }
};

// The number after a keyword (a sign token included); false when none follows.
bool ReadNumber(Lexan& lex, const SaveWriter& w, LexToken& number)
{
    // After a sign, the token returned is the number behind it. Callers start replacing at the end
    // of the keyword, so the sign disappears with the old number.
    if (!lex.ReadToken(number) || !w.Owns(number))
        return false;
    if (number.IsChar('-') || number.IsChar('+'))
        return lex.ReadToken(number) && number.IsNumber() && w.Owns(number);
    return number.IsNumber();
}

// A frame command block: every time and frame number in list order.
void WriteFrameCommands(const Sequence& seq, Lexan& lex, SaveWriter& w, float shortest)
{
    LexToken t;
    // Peeking leaves a token other than '{' unread, so a statement without a command block loses
    // nothing.
    if (!lex.PeekToken(t) || t.IsNotChar('{'))
        return;
    lex.ReadToken(t);
    u32 k = 0;
    while (lex.ReadToken(t) && t.IsNotChar('}')) {
        if (!t.Equals("time") && !t.Equals("frame"))
            continue;
        const bool frames = t.Equals("frame");
        const char* from = t.textEnd;
        LexToken number;
        if (!ReadNumber(lex, w, number))
            continue;
        // The k-th number in the text belongs to the k-th command, so k also advances when there
        // is no such command. The surplus numbers then stay as they were in the file.
        if (k < seq.commands.size()) {
            // Stored times are fractions of the shortest animation. A time of 0.25 with a length
            // of 2 seconds is written as 0.500 after "time", or as 0.5 * 24 = 12.000 after
            // "frame".
            const float seconds = seq.commands[k].time * shortest;
            w.Replace(from, number, frames ? seconds * 24.0f : seconds);
        }
        ++k;
    }
}

// One `anim` statement after its keyword, the lexer at its name.
bool WriteStatement(const Sequence& seq, Lexan& lex, SaveWriter& w)
{
    LexToken t;
    lex.ReadToken(t); // the name
    const float shortest = seq.GetShortestLength();
    // Another token on the line of the name marks the one-line form. The inner loop consumes the
    // rest of the line, so that the lexer stands where a command block may begin.
    if (lex.ReadTokenOnLine(t)) {
        // One-line form: only its frame command block changes.
        while (lex.ReadTokenOnLine(t)) {
        }
        WriteFrameCommands(seq, lex, w, shortest);
        return true;
    }
    if (!lex.ReadToken(t) || t.IsNotChar('{'))
        return false;
    // These record which settings the block already contains, so that the closing brace adds a
    // line just for a missing one.
    bool hasSpeed = false, hasBlend = false;
    while (lex.ReadToken(t)) {
        if (!w.Owns(t))
            return false;
        if (t.IsChar('}')) {
            // Copying stops before the brace, which puts added lines inside the block. A missing
            // setting is written only if it differs from 1.0 or 0.1 by more than 0.001: a speed of
            // 1.25 adds "speed 1.250", while 1.0005 adds nothing.
            w.CopyTo(t.textStart);
            char line[64];
            if (!hasSpeed && std::abs(seq.speed - 1.0f) > 0.001f) {
                std::snprintf(line, sizeof(line), "\tspeed %5.3f\n", double(seq.speed));
                w.out += line;
            }
            if (!hasBlend && std::abs(seq.defaultBlendTime - 0.1f) > 0.001f) {
                std::snprintf(line, sizeof(line), "\tdefaultBlendTime %5.3f\n", double(seq.defaultBlendTime));
                w.out += line;
            }
            return true;
        }
        LexToken number;
        if (t.Equals("files")) {
            // The inner block is consumed through its own '}', which would otherwise be taken for
            // the end of the statement.
            while (lex.ReadToken(t) && t.IsNotChar('}')) {
            }
        } else if (t.Equals("fc")) {
            WriteFrameCommands(seq, lex, w, shortest);
        } else if (t.Equals("defaultBlendTime") || t.Equals("defaultBlendFrames")) {
            hasBlend = true;
            // The keyword's unit is kept at 24 frames a second, so a blend time of 0.1 is written
            // as 2.400 after defaultBlendFrames.
            const float scale = t.Equals("defaultBlendFrames") ? 24.0f : 1.0f;
            const char* from = t.textEnd;
            if (ReadNumber(lex, w, number))
                w.Replace(from, number, seq.defaultBlendTime * scale);
        } else if (t.Equals("defaultSpeed") || t.Equals("speed")) {
            hasSpeed = true;
            const char* from = t.textEnd;
            if (ReadNumber(lex, w, number))
                w.Replace(from, number, seq.speed);
        } else if (t.Equals("blendTimeTo") || t.Equals("blendFramesTo")) {
            const float scale = t.Equals("blendFramesTo") ? 24.0f : 1.0f;
            LexToken act;
            if (!lex.ReadToken(act))
                return false;
            const std::string name = act.Text();
            // Replacement starts after the activity name, so the name stays in the text and just
            // the number changes.
            const char* from = act.textEnd;
            if (ReadNumber(lex, w, number))
                w.Replace(from, number, seq.GetBlendTimeTo(i32(activity::FromName(name.c_str()))) * scale);
        }
    }
    // The text ended before the closing brace, so the caller gives up the save.
    return false;
}

} // namespace

// Nothing is written to disk until the whole text has been processed, so a parse failure returns
// false with the original untouched. Every "anim" statement found must name a sequence of this
// model, or the save stops.
bool RenderModel::SaveDescription() const
{
    MemoryTagScope tag("RenderModel");
    const FixedPath name = FixedPath::WithExtension(m_name.CStr(), ".model");
    FixedPath path;
    std::string text;
    FileServer* files = FileServer::Get();
    if (files && files->GetFullPath(name.CStr(), path)) {
        if (std::FILE* f = std::fopen(path.CStr(), "rb")) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0 && text.size() < MODEL_SAVE_MAX_TEXT)
                text.append(buffer, n);
            std::fclose(f);
        } else {
            // An empty path is the common sign of failure, so the test below covers both a file
            // not found and one that could not be opened.
            path.Assign("");
        }
    }
    if (path.Length() == 0 || text.empty() || text.size() >= MODEL_SAVE_MAX_TEXT) {
        ZEL_LOG_WARNING("Input file '%s' necessary for saving", name.CStr());
        return false;
    }

    Lexan lex;
    if (!lex.OpenBuffer(text.data(), u32(text.size()), name.CStr(), LexanFlags::PathNames)) {
        ZEL_LOG_WARNING("Input file '%s' necessary for saving", name.CStr());
        return false;
    }
    // The writer gets the same buffer as the lexer, which is what lets token pointers be turned
    // into offsets.
    SaveWriter w{text.data(), u32(text.size())};
    w.out.reserve(text.size() + 1024);
    LexToken t;
    while (lex.ReadToken(t)) {
        if (!t.Equals("anim"))
            continue;
        if (!w.Owns(t)) {
            ZEL_LOG_WARNING("%s( %d ):Using complex methods of file formating incompatible with save code",
                            lex.GetSourceName(), lex.GetLine());
            lex.Close();
            return false;
        }
        LexToken seqName;
        if (!lex.PeekToken(seqName) || !w.Owns(seqName)) {
            ZEL_LOG_WARNING("%s( %d ):Using complex methods of file formating incompatible with save code",
                            lex.GetSourceName(), lex.GetLine());
            lex.Close();
            return false;
        }
        const std::string seqText = seqName.Text();
        const Sequence* seq = FindSequence(seqText.c_str());
        if (!seq) {
            ZEL_LOG_WARNING("Can't find sequence '%s' in model file '%s' while saving", seqText.c_str(), name.CStr());
            lex.Close();
            return false;
        }
        // The text up to and including the keyword is copied here. WriteStatement continues from
        // that point, and whatever it does not replace is picked up by a later CopyTo.
        w.CopyTo(t.textEnd);
        if (!WriteStatement(*seq, lex, w)) {
            ZEL_LOG_WARNING("%s( %d ):Using complex methods of file formating incompatible with save code",
                            lex.GetSourceName(), lex.GetLine());
            lex.Close();
            return false;
        }
    }
    lex.Close();
    // Adds what follows the last edit. With no edits at all, this copies the whole text.
    w.CopyTo(text.data() + text.size());

    // Read-only by its mode bits too: a privileged user could write it, yet it is not meant to be.
    struct stat st {};
    // The mask 0222 covers the write bits of owner, group and others. Mode 0444 leaves 0 and is
    // refused, while 0644 leaves 0200 and passes.
    if (::access(path.CStr(), W_OK) != 0 || ::stat(path.CStr(), &st) != 0 || (st.st_mode & 0222) == 0) {
        ZEL_LOG_WARNING("Can't write read-only file '%s'", path.CStr());
        return false;
    }
    // The temporary file sits beside the original because rename cannot move a file between file
    // systems.
    const std::string temp = std::string(path.CStr()) + ".saving";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        ZEL_LOG_WARNING("Can't write read-only file '%s'", path.CStr());
        return false;
    }
    const bool written = std::fwrite(w.out.data(), 1, w.out.size(), f) == w.out.size();
    // Closing flushes buffered data, so a full disk may show up only here. The rename must wait
    // until both the write and the close have succeeded.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.CStr()) != 0) {
        std::remove(temp.c_str());
        ZEL_LOG_WARNING("RenderModel::SaveDescription: could not replace '%s'", path.CStr());
        return false;
    }
    return true;
}

} // namespace zel
