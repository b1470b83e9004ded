// The rectangle arithmetic of the window draw pass: a rectangle placed at its parent's
// origin and its part inside a clip, computed four lanes at a time where the CPU has them.
// Every result is bit for bit the one of IntersectUiRects (same comparisons, same
// roundings, the same operand picked on ties and NaNs), so the pass draws the same quads.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/windows/Wnd.h"

namespace zel {

// {origin.x + r.x, origin.y + r.y, r.w, r.h}
inline UiRect PlaceUiRect(const UiRect& origin, const UiRect& r)
{
#if defined(__SSE2__)
    const __m128 o = _mm_loadu_ps(&origin.x);
    const __m128 v = _mm_loadu_ps(&r.x);
    // x, y from the sums; w, h the rectangle's own.
    const __m128 placed = _mm_shuffle_ps(_mm_add_ps(o, v), v, _MM_SHUFFLE(3, 2, 1, 0));
    UiRect out;
    _mm_storeu_ps(&out.x, placed);
    return out;
#else
    return UiRect{origin.x + r.x, origin.y + r.y, r.w, r.h};
#endif
}

// IntersectUiRects(r, c).
inline UiRect ClipUiRect(const UiRect& r, const UiRect& c)
{
#if defined(__SSE2__)
    const __m128 rv = _mm_loadu_ps(&r.x);
    const __m128 cv = _mm_loadu_ps(&c.x);
    // Lanes 0 and 1: the right and bottom edges, x + w and y + h.
    const __m128 rEnd = _mm_add_ps(rv, _mm_movehl_ps(rv, rv));
    const __m128 cEnd = _mm_add_ps(cv, _mm_movehl_ps(cv, cv));
    // Apart when r.x > c.x + c.w, r.y > c.y + c.h, c.x > r.x + r.w or c.y > r.y + r.h.
    const __m128 starts = _mm_movelh_ps(rv, cv);
    const __m128 ends = _mm_movelh_ps(cEnd, rEnd);
    if (_mm_movemask_ps(_mm_cmpgt_ps(starts, ends)) != 0)
        return UiRect{};
    // maxps and minps pick as the scalar ternaries do: (a > b ? a : b), (a < b ? a : b).
    const __m128 from = _mm_max_ps(rv, cv);
    const __m128 to = _mm_min_ps(rEnd, cEnd);
    UiRect out;
    _mm_storeu_ps(&out.x, _mm_movelh_ps(from, _mm_sub_ps(to, from)));
    return out;
#else
    return IntersectUiRects(r, c);
#endif
}

} // namespace zel
