// The script methods of UiDrawer and VertexStream. Each reads every argument first (the
// getters raise script errors by a long jump, so nothing with a destructor may live
// across them), then calls one operation. A nil self gives the empty result.
#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"
#include "script/ScriptObject.h"
#include "ui/UiDrawer.h"
#include "ui/VertexStream.h"

namespace zel {

namespace {

// Self is argument 0 of each method. The static_cast relies on GetObject having matched the
// argument against UiDrawer's descriptor, so the descriptor and the cast type must name the same
// class.
UiDrawer* Drawer(IScriptCall& c) { return static_cast<UiDrawer*>(c.GetObject(0, &UiDrawer::s_classDesc)); }
VertexStream* Stream(IScriptCall& c, int index)
{
    // Serves both as self (index 0, through Self below) and as an ordinary argument (index 1 in
    // the drawer's release and draw methods).
    return static_cast<VertexStream*>(c.GetObject(index, &VertexStream::s_classDesc));
}

UiRect RectArg(IScriptCall& c, int index)
{
    // Scripts pass a rectangle as one quaternion: x and y are the position, z is the width and w
    // the height. (10, 20, 300, 40) becomes a rectangle at 10, 20 that is 300 wide and 40 high, so
    // the quaternion's w is not the rectangle's w.
    const Quaternion* q = c.GetQuat(index);
    return UiRect{q->x, q->y, q->z, q->w};
}

// count floats from argument first on.
void Floats(IScriptCall& c, int first, int count, float* out)
{
    // out[0] comes from argument first and the rest follow in order: Floats(c, 11, 4, uv) reads
    // arguments 11 to 14. The caller's array must have room for count floats.
    for (int i = 0; i < count; ++i)
        out[i] = c.GetFloat(first + i);
}

// The reverse of RectArg: width goes into the quaternion's z and height into its w, so a script
// can hand a returned rectangle straight back as a rectangle argument.
void PushRect(IScriptCall& c, const UiRect& r) { c.PushQuat(Quaternion(r.x, r.y, r.w, r.h)); }

int D_BeginUiDrawing(IScriptCall& c)
{
    if (UiDrawer* d = Drawer(c))
        d->BeginUiDrawing();
    // The return value is the number of results pushed for the script: 0 here, 1 in the methods
    // that push a value first.
    return 0;
}

int D_EndUiDrawing(IScriptCall& c)
{
    if (UiDrawer* d = Drawer(c))
        d->EndUiDrawing();
    return 0;
}

// Arguments 1 to 4 are the rectangle, 5 to 8 the clip rectangle, 9 the texture, 10 the colour and
// 11 to 14 the texture coordinates. These indexes must agree with the parameter string in
// UIDRAWER_METHODS.
int D_DrawImagedRect(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    float r[8];
    Floats(c, 1, 8, r);
    const i32 tex = c.GetInt(9);
    const u32 colour = c.GetUInt(10);
    float uv[4];
    Floats(c, 11, 4, uv);
    // The nil test waits until the arguments are read, so a badly typed argument raises its error
    // even when self is nil.
    if (d)
        d->DrawImagedRect(UiRect{r[0], r[1], r[2], r[3]}, UiRect{r[4], r[5], r[6], r[7]}, tex, colour, uv[0], uv[1],
                          uv[2], uv[3]);
    return 0;
}

// Laid out like D_DrawImagedRect up to argument 10, but it takes no texture coordinates because
// the texture repeats.
int D_DrawImagedRectRepeat(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    float r[8];
    Floats(c, 1, 8, r);
    const i32 tex = c.GetInt(9);
    const u32 colour = c.GetUInt(10);
    if (d)
        d->DrawImagedRectRepeat(UiRect{r[0], r[1], r[2], r[3]}, UiRect{r[4], r[5], r[6], r[7]}, tex, colour);
    return 0;
}

// Takes a size but no position. After the texture and colour, arguments 5 to 7 give a[0] as the
// angle and a[1], a[2] as rotationX and rotationY.
int D_DrawImagedRectRotated(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    const float w = c.GetFloat(1);
    const float h = c.GetFloat(2);
    const i32 tex = c.GetInt(3);
    const u32 colour = c.GetUInt(4);
    float a[3];
    Floats(c, 5, 3, a);
    if (d)
        d->DrawImagedRectRotated(w, h, tex, colour, a[0], a[1], a[2]);
    return 0;
}

// Here the two rectangles come packed as quaternions, one argument each, so the texture is already
// argument 3, not 9 as in D_DrawImagedRect.
int D_DrawImagedRectRotatedUV(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    const UiRect rect = RectArg(c, 1);
    const UiRect visible = RectArg(c, 2);
    const i32 tex = c.GetInt(3);
    const u32 colour = c.GetUInt(4);
    float a[7];
    // Arguments 5 to 11 in one read: a[0] is the angle, a[1] and a[2] are rotationX and rotationY,
    // and a[3] to a[6] are u0, v0, u1, v1.
    Floats(c, 5, 7, a);
    if (d)
        d->DrawImagedRectRotatedUV(rect, visible, tex, colour, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    return 0;
}

// The corners arrive as x, y pairs, so corner i is at xy[2 * i] and xy[2 * i + 1], and its texture
// coordinates sit at the same places in uv. Corner 2, for example, is arguments 5 and 6, with its
// u and v in 13 and 14.
int D_DrawImagedRectGeneral(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    float xy[8];
    float uv[8];
    Floats(c, 1, 8, xy);
    Floats(c, 9, 8, uv);
    const i32 tex = c.GetInt(17);
    const u32 colour = c.GetUInt(18);
    if (d)
        d->DrawImagedRectGeneral(xy, uv, tex, colour);
    return 0;
}

int D_ClipRect(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    float r[8];
    Floats(c, 1, 8, r);
    if (!d)
        return 0;
    // ClipRect is static and needs no drawer. Self is tested above just to keep the rule that a
    // nil self returns nothing.
    PushRect(c, UiDrawer::ClipRect(UiRect{r[0], r[1], r[2], r[3]}, UiRect{r[4], r[5], r[6], r[7]}));
    return 1;
}

int D_ClipRectTcs(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    float r[12];
    Floats(c, 1, 12, r);
    if (!d)
        return 0;
    // r[8] to r[11] go in as the texture coordinates of the whole rectangle and are read back from
    // the same slots afterwards, so the push has to follow this call.
    UiDrawer::ClipRectTcs(UiRect{r[0], r[1], r[2], r[3]}, UiRect{r[4], r[5], r[6], r[7]}, r[8], r[9], r[10], r[11]);
    c.PushQuat(Quaternion(r[8], r[9], r[10], r[11]));
    return 1;
}

// BeginMask, BeginMask2, BeginMask3: count handles, then count mask rectangles, then the
// masked rectangle.
int BeginMasks(IScriptCall& c, u32 count)
{
    // With count 2 the handles are arguments 1 and 2, the mask rectangles 3 and 4, and the masked
    // rectangle 5. With count 3 the last one is argument 7.
    UiDrawer* d = Drawer(c);
    // Sized for the largest mask count, so count must not exceed UI_MAX_MASKS. Plain arrays also
    // suit the long jump, as they have no destructor to skip.
    i32 masks[UI_MAX_MASKS];
    UiRect rects[UI_MAX_MASKS];
    for (u32 i = 0; i < count; ++i)
        masks[i] = c.GetInt(static_cast<int>(1 + i));
    for (u32 i = 0; i < count; ++i)
        rects[i] = RectArg(c, static_cast<int>(1 + count + i));
    // Sits behind count handles and count rectangles, hence 1 + 2 * count, with the 1 stepping
    // over self.
    const UiRect masked = RectArg(c, static_cast<int>(1 + 2 * count));
    if (d)
        d->BeginMask(count, masks, rects, masked);
    return 0;
}

// The script names differ only in the count they pass on; a fourth variant would need UI_MAX_MASKS
// to be at least 4.
int D_BeginMask(IScriptCall& c) { return BeginMasks(c, 1); }
int D_BeginMask2(IScriptCall& c) { return BeginMasks(c, 2); }
int D_BeginMask3(IScriptCall& c) { return BeginMasks(c, 3); }

int D_EndMask(IScriptCall& c)
{
    if (UiDrawer* d = Drawer(c))
        d->EndMask();
    return 0;
}

int D_PushBlend(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    // The mode is read as unsigned and handed on as it is; this layer does not check its range.
    const u32 mode = c.GetUInt(1);
    if (d)
        d->PushBlend(mode);
    return 0;
}

int D_PopBlend(IScriptCall& c)
{
    if (UiDrawer* d = Drawer(c))
        d->PopBlend();
    return 0;
}

int D_CreateVertexStream(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    if (!d)
        return 0;
    // Pushes the stream as a script object. Scripts give it back through D_ReleaseVertexStream,
    // which destroys it, so a script must not use the stream after that.
    c.PushObject(d->CreateVertexStream());
    return 1;
}

int D_ReleaseVertexStream(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    VertexStream* s = Stream(c, 1);
    // The stream is passed on as a pointer, null included, so a nil argument reaches the drawer.
    if (d)
        d->ReleaseVertexStream(s);
    return 0;
}

int D_DrawVertexStream(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    VertexStream* s = Stream(c, 1);
    // Both pointers are tested here because the stream is passed by reference, and a null one may
    // not be dereferenced.
    if (d && s)
        d->DrawVertexStream(*s);
    return 0;
}

int D_GetTextureHandleForUiRenderPass(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    if (!d)
        return 0;
    // The handle is a plain integer, the same kind of value that the drawing methods take as their
    // texture argument.
    c.PushInt(d->GetTextureHandleForUiRenderPass());
    return 1;
}

// Switches drawing into the given texture until D_RenderToTexFinish switches it back to the
// screen, so scripts need to call the two as a pair.
int D_RenderToTexStart(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    const i32 tex = c.GetInt(1);
    if (d)
        d->RenderToTexStart(tex);
    return 0;
}

int D_RenderToTexFinish(IScriptCall& c)
{
    if (UiDrawer* d = Drawer(c))
        d->RenderToTexFinish();
    return 0;
}

int D_RemapTexture(IScriptCall& c)
{
    UiDrawer* d = Drawer(c);
    // The name stays a raw pointer while the next argument is read. A string object here would
    // lose its destructor call if GetInt raised an error.
    const char* name = c.GetString(1);
    const i32 tex = c.GetInt(2);
    if (d)
        d->RemapTexture(name, tex);
    return 0;
}

// ---- VertexStream ----

VertexStream* Self(IScriptCall& c) { return Stream(c, 0); }

Vec3 Vec3Arg(IScriptCall& c, int index)
{
    // Copied out at once, so the methods work on their own value and hold no pointer into the
    // script's arguments while they read the rest.
    const Vec3* v = c.GetVec3(index);
    return *v;
}

// Capacity and size are separate: this one reserves room, while S_SetSize changes the number of
// vertices.
int S_SetCapacity(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 n = c.GetUInt(1);
    if (s)
        s->SetCapacity(n);
    return 0;
}

int S_SetSize(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 n = c.GetUInt(1);
    if (s)
        s->SetSize(n);
    return 0;
}

// Counts vertices, not quads. A nil self pushes nothing at all, which a script can tell apart from
// the 0 of an empty stream.
int S_GetSize(IScriptCall& c)
{
    VertexStream* s = Self(c);
    if (!s)
        return 0;
    c.PushUInt(s->GetSize());
    return 1;
}

int S_Clear(IScriptCall& c)
{
    if (VertexStream* s = Self(c))
        s->Clear();
    return 0;
}

// The position is a single Vec3 argument, so the colour is argument 2 and the texture coordinates
// are 3 and 4.
int S_PushVertex(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const Vec3 p = Vec3Arg(c, 1);
    const u32 colour = c.GetUInt(2);
    const float u = c.GetFloat(3);
    const float v = c.GetFloat(4);
    if (s)
        s->PushVertex(p.x, p.y, p.z, colour, u, v);
    return 0;
}

// The rectangle is one packed quaternion, which puts the colour at 2 and u0, v0, u1, v1 at 3 to 6.
int S_PushQuad(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const UiRect r = RectArg(c, 1);
    const u32 colour = c.GetUInt(2);
    float uv[4];
    Floats(c, 3, 4, uv);
    if (s)
        s->PushQuad(r, colour, uv[0], uv[1], uv[2], uv[3]);
    return 0;
}

int S_PopVertices(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 n = c.GetUInt(1);
    if (s)
        s->PopVertices(n);
    return 0;
}

// The count is in quads here and in vertices in S_PopVertices, so the same number removes
// different amounts.
int S_PopQuads(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 n = c.GetUInt(1);
    if (s)
        s->PopQuads(n);
    return 0;
}

int S_SwapVertices(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 a = c.GetUInt(1);
    const u32 b = c.GetUInt(2);
    if (s)
        s->SwapVertices(a, b);
    return 0;
}

// Both indexes count quads, whereas S_SwapVertices takes vertex indexes.
int S_SwapQuads(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 a = c.GetUInt(1);
    const u32 b = c.GetUInt(2);
    if (s)
        s->SwapQuads(a, b);
    return 0;
}

// Like S_PushVertex with the vertex index put in front, which moves each later argument up by one.
int S_SetVertex(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 i = c.GetUInt(1);
    const Vec3 p = Vec3Arg(c, 2);
    const u32 colour = c.GetUInt(3);
    const float u = c.GetFloat(4);
    const float v = c.GetFloat(5);
    if (s)
        s->SetVertex(i, p.x, p.y, p.z, colour, u, v);
    return 0;
}

// Like S_PushQuad with the quad index put in front: rectangle 2, colour 3, texture coordinates 4
// to 7. Keep the two in step when a parameter is added.
int S_SetQuad(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 q = c.GetUInt(1);
    const UiRect r = RectArg(c, 2);
    const u32 colour = c.GetUInt(3);
    float uv[4];
    Floats(c, 4, 4, uv);
    if (s)
        s->SetQuad(q, r, colour, uv[0], uv[1], uv[2], uv[3]);
    return 0;
}

// Sets the position alone; the call carries no colour or texture coordinates, so it suits moving a
// vertex that is otherwise finished.
int S_SetPos(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 i = c.GetUInt(1);
    const Vec3 p = Vec3Arg(c, 2);
    if (s)
        s->SetPos(i, p.x, p.y, p.z);
    return 0;
}

// The quad counterpart of S_SetPos: it passes on a new rectangle and neither colour nor texture
// coordinates.
int S_SetQuadRect(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 q = c.GetUInt(1);
    const UiRect r = RectArg(c, 2);
    if (s)
        s->SetQuadRect(q, r);
    return 0;
}

int S_GetPos(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 i = c.GetUInt(1);
    if (!s)
        return 0;
    const VertexStream::Vertex* v = s->GetVertex(i);
    // GetVertex gives null for an index outside the stream. The script then still gets one result,
    // a default Vec3, where a nil self gives none.
    c.PushVec3(v ? Vec3(v->x, v->y, v->z) : Vec3());
    return 1;
}

int S_SetColor(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 i = c.GetUInt(1);
    const u32 colour = c.GetUInt(2);
    if (s)
        s->SetColor(i, colour);
    return 0;
}

int S_SetQuadColor(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 q = c.GetUInt(1);
    const u32 colour = c.GetUInt(2);
    if (s)
        s->SetQuadColor(q, colour);
    return 0;
}

// The second number is a count, not an end index: first 4 with n 8 means vertices 4 to 11.
int S_SetColorOnRange(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 first = c.GetUInt(1);
    const u32 n = c.GetUInt(2);
    const u32 colour = c.GetUInt(3);
    if (s)
        s->SetColorOnRange(first, n, colour);
    return 0;
}

int S_GetColor(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 i = c.GetUInt(1);
    if (!s)
        return 0;
    const VertexStream::Vertex* v = s->GetVertex(i);
    // An index outside the stream reads as colour 0, so a script cannot tell it from a vertex
    // whose colour really is 0.
    c.PushUInt(v ? v->colour : 0u);
    return 1;
}

int S_SetTcs(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 i = c.GetUInt(1);
    const float u = c.GetFloat(2);
    const float v = c.GetFloat(3);
    if (s)
        s->SetTcs(i, u, v);
    return 0;
}

// Takes the quad index and then two coordinate pairs, u0, v0 and u1, v1, not one pair per corner.
int S_SetQuadTcs(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const u32 q = c.GetUInt(1);
    float uv[4];
    Floats(c, 2, 4, uv);
    if (s)
        s->SetQuadTcs(q, uv[0], uv[1], uv[2], uv[3]);
    return 0;
}

// GetU and GetV: one texture coordinate of a vertex, 0 outside the stream.
int GetCoordinate(IScriptCall& c, bool v)
{
    VertexStream* s = Self(c);
    const u32 i = c.GetUInt(1);
    if (!s)
        return 0;
    const VertexStream::Vertex* vertex = s->GetVertex(i);
    // The flag v picks the coordinate: true reads tv, false reads tu. It is unrelated to the local
    // v that other methods use for a vertex.
    c.PushFloat(vertex ? (v ? vertex->tv : vertex->tu) : 0.0f);
    return 1;
}

int S_GetU(IScriptCall& c) { return GetCoordinate(c, false); }
int S_GetV(IScriptCall& c) { return GetCoordinate(c, true); }

// The handle is stored on the stream itself, which is why D_DrawVertexStream takes no texture
// argument.
int S_SetTexture(IScriptCall& c)
{
    VertexStream* s = Self(c);
    const i32 h = c.GetInt(1);
    if (s)
        s->SetTexture(h);
    return 0;
}

int S_GetTexture(IScriptCall& c)
{
    VertexStream* s = Self(c);
    if (!s)
        return 0;
    c.PushInt(s->GetTexture());
    return 1;
}

} // namespace

// Each record holds the script name, the function, the result type, the parameter list and a help
// text. The strings are written by hand, so a changed argument index above needs its string
// changed too. The all-null record ends the table and must stay last. A const object has internal
// linkage by default in C++; extern lets other source files name it.
extern const ScriptMethodRecord UIDRAWER_METHODS[] = {
    {"BeginUiDrawing", &D_BeginUiDrawing, "void", "void", "starts the UI's drawing of a frame"},
    {"EndUiDrawing", &D_EndUiDrawing, "void", "void", "ends the UI's drawing of a frame"},
    {"DrawImagedRect", &D_DrawImagedRect, "void",
     "float x0, float y0, float w, float h, float clipX0, float clipY0, float clipW, float clipH, int tex, uint color, "
     "float u0, float v0, float u1, float v1",
     "a clipped textured rectangle"},
    {"DrawImagedRectRepeat", &D_DrawImagedRectRepeat, "void",
     "float x0, float y0, float w, float h, float clipX0, float clipY0, float clipW, float clipH, int tex, uint color",
     "a clipped rectangle repeating its texture"},
    {"DrawImagedRectRotated", &D_DrawImagedRectRotated, "void",
     "float width, float height, int tex, uint color, float angle, float rotationX, float rotationY",
     "a rectangle turned around its centre"},
    {"DrawImagedRectRotatedUV", &D_DrawImagedRectRotatedUV, "void",
     "Quaternion rect, Quaternion visibleRect, int tex, uint color, float angle, float rotationX, float rotationY, "
     "float u0, float v0, float u1, float v1",
     "a rectangle whose texture is turned"},
    {"DrawImagedRectGeneral", &D_DrawImagedRectGeneral, "void",
     "float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, float u0, float v0, float u1, "
     "float v1, float u2, float v2, float u3, float v3, int tex, uint color",
     "one quad with the given corners"},
    {"ClipRect", &D_ClipRect, "Quaternion",
     "float x0, float y0, float w, float h, float clipX0, float clipY0, float clipW, float clipH",
     "the intersection of two rectangles"},
    {"ClipRectTcs", &D_ClipRectTcs, "Quaternion",
     "float x0, float y0, float w, float h, float clipX0, float clipY0, float clipW, float clipH, float u0, float v0, "
     "float u1, float v1",
     "the texture coordinates of the clipped part"},
    {"BeginMask", &D_BeginMask, "void", "int hTexMask, Quaternion maskRect, Quaternion maskedRect",
     "draws the next quad through a mask"},
    {"BeginMask2", &D_BeginMask2, "void",
     "int hTexMask1, int hTexMask2, Quaternion maskRect1, Quaternion maskRect2, Quaternion maskedRect",
     "draws the next quad through two masks"},
    {"BeginMask3", &D_BeginMask3, "void",
     "int hTexMask1, int hTexMask2, int hTexMask3, Quaternion maskRect1, Quaternion maskRect2, Quaternion maskRect3, "
     "Quaternion maskedRect",
     "draws the next quad through three masks"},
    {"EndMask", &D_EndMask, "void", "void", "switches masking off"},
    {"PushBlend", &D_PushBlend, "void", "int blendMode", "pushes a blend mode"},
    {"PopBlend", &D_PopBlend, "void", "void", "pops the blend mode"},
    {"CreateVertexStream", &D_CreateVertexStream, "VertexStream", "void", "a new vertex stream"},
    {"ReleaseVertexStream", &D_ReleaseVertexStream, "void", "VertexStream stream", "destroys a vertex stream"},
    {"DrawVertexStream", &D_DrawVertexStream, "void", "VertexStream stream", "draws a vertex stream"},
    {"GetTextureHandleForUiRenderPass", &D_GetTextureHandleForUiRenderPass, "int", "void",
     "the texture the UI's models are drawn into"},
    {"RenderToTexStart", &D_RenderToTexStart, "void", "int hTex", "draws into a texture"},
    {"RenderToTexFinish", &D_RenderToTexFinish, "void", "void", "draws to the screen again"},
    {"RemapTexture", &D_RemapTexture, "void", "string srcTexName, int hDynTex",
     "makes a file texture's name give a dynamic texture"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Same layout and null terminator as UIDRAWER_METHODS. Names with Quad take quad indexes, the
// others vertex indexes, and rectangles are declared as Quaternion because RectArg unpacks them
// from one.
extern const ScriptMethodRecord VERTEXSTREAM_METHODS[] = {
    {"SetCapacity", &S_SetCapacity, "void", "uint size", "reserves room"},
    {"SetSize", &S_SetSize, "void", "uint size", "resizes"},
    {"GetSize", &S_GetSize, "uint", "void", "number of vertices"},
    {"Clear", &S_Clear, "void", "void", "removes every vertex"},
    {"PushVertex", &S_PushVertex, "void", "Vec3 pos, uint color, float u, float v", "appends a vertex"},
    {"PushQuad", &S_PushQuad, "void", "Quaternion rect, uint color, float u0, float v0, float u1, float v1",
     "appends a quad"},
    {"PopVertices", &S_PopVertices, "void", "uint count", "removes the last vertices"},
    {"PopQuads", &S_PopQuads, "void", "uint count", "removes the last quads"},
    {"SwapVertices", &S_SwapVertices, "void", "uint idx1, uint idx2", "exchanges two vertices"},
    {"SwapQuads", &S_SwapQuads, "void", "uint quadIdx1, uint quadIdx2", "exchanges two quads"},
    {"SetVertex", &S_SetVertex, "void", "uint idx, Vec3 pos, uint color, float u, float v", "overwrites a vertex"},
    {"SetQuad", &S_SetQuad, "void",
     "uint quadIdx, Quaternion rect, uint color, float u0, float v0, float u1, float v1", "overwrites a quad"},
    {"SetPos", &S_SetPos, "void", "uint idx, Vec3 pos", "a vertex's position"},
    {"SetQuadRect", &S_SetQuadRect, "void", "uint quadIdx, Quaternion rect", "a quad's positions"},
    {"GetPos", &S_GetPos, "Vec3", "uint idx", "a vertex's position"},
    {"SetColor", &S_SetColor, "void", "uint idx, uint color", "a vertex's colour"},
    {"SetQuadColor", &S_SetQuadColor, "void", "uint quadIdx, uint color", "a quad's colour"},
    {"SetColorOnRange", &S_SetColorOnRange, "void", "uint firstIdx, uint numVerts, uint color",
     "the colour of a range"},
    {"GetColor", &S_GetColor, "uint", "uint idx", "a vertex's colour"},
    {"SetTcs", &S_SetTcs, "void", "uint idx, float u, float v", "a vertex's texture coordinates"},
    {"SetQuadTcs", &S_SetQuadTcs, "void", "uint quadIdx, float u0, float v0, float u1, float v1",
     "a quad's texture coordinates"},
    {"GetU", &S_GetU, "float", "uint idx", "a vertex's u"},
    {"GetV", &S_GetV, "float", "uint idx", "a vertex's v"},
    {"SetTexture", &S_SetTexture, "void", "int hTex", "the stream's texture"},
    {"GetTexture", &S_GetTexture, "int", "void", "the stream's texture"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Ties the method table to the class and names zelUnk's descriptor as well. Stream passes this
// object's address to GetObject, so it identifies the type of a script argument too.
ClassDesc VertexStream::s_classDesc = {"VertexStream", sizeof(VertexStream), nullptr, nullptr, &zelUnk::s_classDesc,
                                       -1, -1, 0xFFFFFFFFu, VERTEXSTREAM_METHODS};

} // namespace zel
