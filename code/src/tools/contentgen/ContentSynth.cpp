// The recipe textures and sounds: pixels and samples made from a recipe's operations
// with a counter-based hash as the only source of randomness, so that one recipe always
// gives the same bytes.
#include <algorithm>
#include <cmath>

#include "tools/ContentGenerator.h"

namespace zel::contentgen {

namespace {

// A 32-bit mix of the seed and up to three coordinates (the finaliser of MurmurHash3
// over their sum with distinct odd multipliers).
u32 Hash(u32 seed, u32 a, u32 b = 0, u32 c = 0)
{
    // Unsigned arithmetic wraps at 32 bits, so large coordinates are no problem. The result
    // depends on nothing but the arguments. Changing a constant here changes every noise texture
    // and noise voice made from existing recipes.
    u32 h = seed * 0x9E3779B1u + a * 0x85EBCA77u + b * 0xC2B2AE3Du + c * 0x27D4EB2Fu;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// -1..1 from a hash.
float Signed(u32 h)
{
    // A hash of 0 gives -1, 0x80000000 gives 0 and 0xFFFFFFFF gives 1.
    return static_cast<float>(h) / 2147483647.5f - 1.0f;
}

// Low byte first, as both the TGA and the WAV format need it: 0x1234 is written as 34 12. Bits
// above the sixteenth are dropped.
void Put16(std::vector<u8>& out, u32 v)
{
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}

// The low half goes first, so 0x11223344 becomes 44 33 22 11.
void Put32(std::vector<u8>& out, u32 v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The tag must have at least four characters. The terminating zero is not written.
void PutTag(std::vector<u8>& out, const char* tag)
{
    // Byte by byte: GCC 12 misreads a range insert into a fresh vector as an overflow.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(tag[i]));
}

struct Rgb {
    // Channels are ints so that a sum may leave 0..255 before it is clamped. The defaults make an
    // untouched pixel opaque black.
    int r = 0, g = 0, b = 0, a = 255;
};

Rgb FromColor(const RecipeColor& c)
{
    return {c.r, c.g, c.b, c.a};
}

// Whether the pixel centre (x + 0.5, y + 0.5) lies inside the triangle, edges included,
// whichever way its corners run.
bool InsideTriangle(const TextureOp& op, u32 x, u32 y)
{
    const double px = x + 0.5, py = y + 0.5;
    const double cx[3] = {double(op.a), double(op.c), double(op.e)};
    const double cy[3] = {double(op.b), double(op.d), double(op.f)};
    bool positive = false, negative = false;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        // The sign of this cross product tells on which side of the edge the point lies. For
        // corners (0,0), (4,0), (0,4) pixel (1,1) gives 6, 4 and 6 and is inside; pixel (3,3)
        // gives 14 on the first edge but -12 on the second and is outside.
        const double side = (cx[j] - cx[i]) * (py - cy[i]) - (cy[j] - cy[i]) * (px - cx[i]);
        positive = positive || side > 0.0;
        negative = negative || side < 0.0;
    }
    // Only mixed signs mean outside. A zero sets neither flag, which is what counts the edges as
    // inside and makes the winding irrelevant.
    return !(positive && negative);
}

// The block letters, 5 x 7 cells (bit 4 the left cell of a row).
struct BlockLetter {
    char c;
    // Rows run from top to bottom. 0x11 is 10001, the two outer cells of a row.
    u8 rows[BLOCK_LETTER_HEIGHT];
};
constexpr BlockLetter BLOCK_LETTERS[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}},
    {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
};

// The match is exact, and the table holds capitals only, so a lower-case letter finds nothing.
const BlockLetter* FindBlockLetter(char c)
{
    for (const BlockLetter& letter : BLOCK_LETTERS)
        if (letter.c == c)
            return &letter;
    return nullptr;
}

// Whether the pixel lies on a cell of the op's text: letters of 5 cells and a gap of one.
bool OnBlockText(const TextureOp& op, u32 x, u32 y)
{
    // This test must come before the subtractions below, which are unsigned and would wrap for a
    // pixel left of or above the text.
    if (x < static_cast<u32>(op.a) || y < static_cast<u32>(op.b))
        return false;
    // op.c is the size of a cell in pixels and must not be 0. With op.a = 10 and op.c = 2, x = 25
    // gives cell 7, which is column 1 of the second letter.
    const u32 cx = (x - static_cast<u32>(op.a)) / static_cast<u32>(op.c);
    const u32 cy = (y - static_cast<u32>(op.b)) / static_cast<u32>(op.c);
    const u32 index = cx / (BLOCK_LETTER_WIDTH + 1), column = cx % (BLOCK_LETTER_WIDTH + 1);
    if (cy >= BLOCK_LETTER_HEIGHT || index >= op.text.size() || column >= BLOCK_LETTER_WIDTH)
        return false;
    // Column 0 reads bit 4 and column 4 reads bit 0.
    return (BlockLetterRow(op.text[index], cy) >> (BLOCK_LETTER_WIDTH - 1 - column)) & 1u;
}

// Alpha is left alone; the same step on all three colours makes the noise lighten and darken
// without its own tint.
void Brighten(Rgb& p, int by)
{
    p.r = std::clamp(p.r + by, 0, 255);
    p.g = std::clamp(p.g + by, 0, 255);
    p.b = std::clamp(p.b + by, 0, 255);
}

// Maps 0 to 0 and 1 to 1 with a flat slope at both ends, so neighbouring lattice cells join
// without a crease. 0.25 becomes 0.15625.
float Smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

// Value noise on a lattice that wraps at the texture's edges, so the texture tiles.
float LatticeNoise(u32 seed, u32 x, u32 y, u32 w, u32 h, u32 cell)
{
    // The lattice gets a whole number of cells, stretched to fill the texture: w = 100 with cell =
    // 32 gives 3 cells of about 33 pixels. A cell larger than the texture gives one, and cell must
    // not be 0.
    const u32 lw = std::max(1u, w / cell), lh = std::max(1u, h / cell);
    const float fx = static_cast<float>(x) * lw / w, fy = static_cast<float>(y) * lh / h;
    const u32 x0 = static_cast<u32>(fx), y0 = static_cast<u32>(fy);
    const float tx = Smooth(fx - x0), ty = Smooth(fy - y0);
    // The modulo makes the corner after the last one the first again, which is what closes the
    // tile. The final 1 keeps these hashes apart from those of Speckle, which passes 2.
    auto at = [&](u32 ix, u32 iy) { return Signed(Hash(seed, ix % lw, iy % lh, 1)); };
    const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * tx;
    const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * tx;
    return top + (bottom - top) * ty;
}

void Apply(const TextureOp& op, u32 seed, u32 w, u32 h, std::vector<Rgb>& px)
{
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            Rgb& p = px[static_cast<size_t>(y) * w + x];
            switch (op.kind) {
            case TextureOp::Fill: p = FromColor(op.color); break;
            case TextureOp::Noise:
                // op.a is the greatest change in brightness and op.b the lattice cell in pixels.
                Brighten(p, static_cast<int>(std::lround(op.a * LatticeNoise(seed, x, y, w, h, op.b))));
                break;
            case TextureOp::Speckle:
                // Every pixel has its own hash here, so neighbours are unrelated, unlike the
                // smooth patches of Noise.
                Brighten(p, static_cast<int>(std::lround(op.a * Signed(Hash(seed, x, y, 2)))));
                break;
            case TextureOp::Checker:
                // op.a is the side of a square. With 8, pixel (9, 3) gives 1 + 0, which is odd,
                // and takes color2.
                p = FromColor(((x / op.a + y / op.a) & 1) ? op.color2 : op.color);
                break;
            case TextureOp::Stripes:
                if ((op.a ? y : x) % static_cast<u32>(op.b) < static_cast<u32>(op.c))
                    p = FromColor(op.color);
                break;
            case TextureOp::Border: {
                const u32 bw = static_cast<u32>(op.a);
                // Written as x + bw >= w because w - bw would wrap for a border wider than the
                // texture.
                if (x < bw || y < bw || x + bw >= w || y + bw >= h)
                    p = FromColor(op.color);
                break;
            }
            case TextureOp::Rect:
                // The far edges are excluded: op.a = 4 with op.c = 3 covers columns 4, 5 and 6.
                if (x >= static_cast<u32>(op.a) && x < static_cast<u32>(op.a + op.c) && y >= static_cast<u32>(op.b) &&
                    y < static_cast<u32>(op.b + op.d))
                    p = FromColor(op.color);
                break;
            case TextureOp::Triangle:
                if (InsideTriangle(op, x, y))
                    p = FromColor(op.color);
                break;
            case TextureOp::Text:
                if (OnBlockText(op, x, y))
                    p = FromColor(op.color);
                break;
            case TextureOp::Glow: {
                // A soft round spot: the weight falls smoothly from 1 at the centre to 0 at the radius.
                const float dx = x + 0.5f - op.a, dy = y + 0.5f - op.b;
                // op.c is the radius. Halfway out, t and k are both 0.5, so a channel of 100 under
                // a glow of 200 becomes 150. Outside the radius k is 0 and the pixel keeps its
                // value.
                const float t = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy) / op.c, 0.0f, 1.0f);
                const float k = Smooth(t);
                const Rgb c = FromColor(op.color);
                const auto mix = [k](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * k)); };
                p = {mix(p.r, c.r), mix(p.g, c.g), mix(p.b, c.b), mix(p.a, c.a)};
                break;
            }
            }
        }
}

// Whole cycles over the length, so that a loop's end meets its start.
double LoopFrequency(double hz, double seconds)
{
    // 440.3 Hz over 0.5 s is 220.15 cycles, rounded to 220, which gives 440 Hz. At least one cycle
    // is kept, so a very low frequency is raised.
    return std::max(1.0, std::round(hz * seconds)) / seconds;
}

} // namespace

bool HasBlockLetter(char c)
{
    return FindBlockLetter(c) != nullptr;
}

// An unknown character or a row past the last reads as empty cells, so OnBlockText leaves a blank
// space for it.
u32 BlockLetterRow(char c, u32 row)
{
    const BlockLetter* letter = FindBlockLetter(c);
    return letter && row < BLOCK_LETTER_HEIGHT ? letter->rows[row] : 0u;
}

std::vector<u8> MakeTexture(const TextureRecipe& recipe)
{
    const u32 w = recipe.width, h = recipe.height;
    // The cast makes the product size_t, and not a 32-bit value that could wrap.
    std::vector<Rgb> px(static_cast<size_t>(w) * h);
    // Each op gets a seed from its index, so two equal Noise ops differ. Inserting or moving an op
    // therefore changes the random pattern of the ops behind it.
    for (size_t i = 0; i < recipe.ops.size(); ++i)
        Apply(recipe.ops[i], Hash(recipe.seed, static_cast<u32>(i)), w, h, px);
    const u32 channels = recipe.alpha ? 4 : 3;
    std::vector<u8> out;
    out.reserve(18 + px.size() * channels);
    out.push_back(0); // no image id
    out.push_back(0); // no colour map
    out.push_back(2); // uncompressed true colour
    for (int i = 0; i < 5; ++i) // the five colour-map bytes stay zero
        out.push_back(0);
    // The two origin coordinates, followed by the size. The size fields have 16 bits each.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, w);
    Put16(out, h);
    out.push_back(static_cast<u8>(channels * 8));
    out.push_back(recipe.alpha ? 0x28 : 0x20); // top row first; 8 alpha bits
    // TGA stores blue first, then green, red and, with 32 bits, alpha.
    for (const Rgb& p : px) {
        out.push_back(static_cast<u8>(p.b));
        out.push_back(static_cast<u8>(p.g));
        out.push_back(static_cast<u8>(p.r));
        if (recipe.alpha)
            out.push_back(static_cast<u8>(p.a));
    }
    return out;
}

u32 SoundFrames(const SoundRecipe& recipe)
{
    // At least one frame, so that the length derived from it in MakeSound is never 0 where it is
    // divided by.
    return std::max(1u, static_cast<u32>(std::lround(static_cast<double>(recipe.seconds) * SOUND_RATE)));
}

std::vector<u8> MakeSound(const SoundRecipe& recipe)
{
    const u32 frames = SoundFrames(recipe);
    // Taken from the rounded frame count and not from the recipe, so that loop frequencies fit the
    // samples really written.
    const double seconds = static_cast<double>(frames) / SOUND_RATE;
    const double pi2 = 6.283185307179586;
    std::vector<double> mix(frames, 0.0);
    for (size_t v = 0; v < recipe.voices.size(); ++v) {
        const SoundVoice& voice = recipe.voices[v];
        const u32 seed = Hash(recipe.seed, static_cast<u32>(v));
        if (voice.kind == SoundVoice::Noise) {
            // A one-pole low-pass when a cutoff is given.
            const double k = voice.frequency > 0.0f ? 1.0 - std::exp(-pi2 * voice.frequency / SOUND_RATE) : 1.0;
            double y = 0.0;
            for (u32 i = 0; i < frames; ++i) {
                y += k * (Signed(Hash(seed, i)) - y);
                mix[i] += voice.amplitude * y;
            }
            continue;
        }
        const double base = recipe.loop ? LoopFrequency(voice.frequency, seconds) : voice.frequency;
        double phase = 0.0;
        for (u32 i = 0; i < frames; ++i) {
            // phase runs from 0 up to 1: a sine for a tone, otherwise a sawtooth rising from -1 to
            // 1.
            const double sample = voice.kind == SoundVoice::Tone ? std::sin(pi2 * phase) : 2.0 * phase - 1.0;
            mix[i] += voice.amplitude * sample;
            const double t = static_cast<double>(i) / frames;
            // The frequency moves from base to base times sweep, so a sweep of 2 ends about an
            // octave higher. Adding up the phase keeps the wave unbroken while the frequency
            // changes.
            phase += base * std::pow(static_cast<double>(recipe.sweep), t) / SOUND_RATE;
            phase -= std::floor(phase);
        }
    }
    const double tremolo = recipe.loop && recipe.tremoloHz > 0.0f ? LoopFrequency(recipe.tremoloHz, seconds)
                                                                   : recipe.tremoloHz;
    double peak = 0.0;
    for (u32 i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / SOUND_RATE;
        // The gain swings between 1 and 1 - tremoloDepth, starting at 1: a depth of 0.4 dips to
        // 0.6.
        double gain = 1.0 - recipe.tremoloDepth * 0.5 * (1.0 - std::cos(pi2 * tremolo * t));
        if (recipe.attack > 0.0f)
            gain *= std::min(1.0, t / recipe.attack);
        // After recipe.decay seconds the sound is down to about 37 percent. The test also prevents
        // a division by 0, as it does for the attack.
        if (recipe.decay > 0.0f)
            gain *= std::exp(-t / recipe.decay);
        mix[i] *= gain;
        peak = std::max(peak, std::fabs(mix[i]));
    }
    // The loudest sample is brought to the recipe's volume, so voice amplitudes only set the
    // balance between voices. Silence keeps a scale of 0 instead of dividing by 0.
    const double scale = peak > 0.0 ? recipe.volume * 32767.0 / peak : 0.0;
    std::vector<u8> out;
    const u32 dataBytes = frames * 2;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    // The RIFF size leaves out the first 8 bytes: 44 + dataBytes - 8.
    Put32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, 1); // mono
    Put32(out, SOUND_RATE);
    // Bytes per second, then below bytes per frame and bits per sample. All three follow from
    // 16-bit mono and must change together.
    Put32(out, SOUND_RATE * 2);
    Put16(out, 2);
    Put16(out, 16);
    PutTag(out, "data");
    Put32(out, dataBytes);
    // The clamp catches a volume above 1. The cast through i16 keeps the two's complement bits, so
    // -1 is written as FF FF.
    for (u32 i = 0; i < frames; ++i)
        Put16(out, static_cast<u16>(static_cast<i16>(std::clamp<long>(std::lround(mix[i] * scale), -32767, 32767))));
    return out;
}

} // namespace zel::contentgen
