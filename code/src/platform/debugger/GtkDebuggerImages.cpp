// The debugger's images, drawn with cairo: no icon theme is needed.
#include <cmath>
#include <map>

#include "platform/debugger/GtkDebuggerView.h"

namespace zel {

namespace {

// Draws the debugger's 16 by 16 icons in code and keeps each as a pixbuf. GetDebuggerImage and
// GetDebuggerCommandImage look in a static cache, and on a miss pass a drawing function to
// GtkdbgRender, which runs it on a fresh surface and copies the pixels out. The small shape
// helpers share the cairo context, so colour, line width and dash set by one stay in force for the
// next. The caches have no lock and rest on the calls coming from the GTK thread alone; callers
// borrow the pixbufs and must not unref them.
constexpr int GTKDBG_IMAGE_SIZE = 16;

// Filled gives a disc of radius 6 with a rim at half the colour's strength; otherwise a ring. The
// ring's radius of 5 plus half its 2.5 pen reaches 6.25, close to the disc's 6.5 with its rim, so
// both look the same size.
void GtkdbgDisc(cairo_t* cr, double r, double g, double b, bool filled)
{
    cairo_arc(cr, 8, 8, filled ? 6 : 5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, r, g, b);
    if (filled) {
        // The preserve form keeps the path, which the stroke at the end still needs.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, r * 0.5, g * 0.5, b * 0.5);
        cairo_set_line_width(cr, 1);
    } else {
        cairo_set_line_width(cr, 2.5);
    }
    cairo_stroke(cr);
}

// A right-pointing arrow, symmetric about y = 8: a shaft from x = 2 to 8 and a head with its tip
// at 14.5. Only the fill takes the given colour; the outline is fixed.
void GtkdbgArrow(cairo_t* cr, double r, double g, double b)
{
    cairo_move_to(cr, 2, 5);
    cairo_line_to(cr, 8, 5);
    cairo_line_to(cr, 8, 1.5);
    cairo_line_to(cr, 14.5, 8);
    cairo_line_to(cr, 8, 14.5);
    cairo_line_to(cr, 8, 11);
    cairo_line_to(cr, 2, 11);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.35, 0.3, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void GtkdbgFoldBox(cairo_t* cr, bool plus)
{
    // Half-pixel corners let the 1-wide pen cover whole pixels: the edge at 3.5 fills 3 to 4. The
    // box ends at 12.5, so its centre is 8, where the signs cross.
    cairo_rectangle(cr, 3.5, 3.5, 9, 9);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, 5.5, 8);
    cairo_line_to(cr, 10.5, 8);
    // Adds the upright as a second sub-path, so one stroke draws both bars.
    if (plus) {
        cairo_move_to(cr, 8, 5.5);
        cairo_line_to(cr, 8, 10.5);
    }
    cairo_stroke(cr);
}

// Uses the colour and line width already set on the context, and leaves no path behind.
void GtkdbgLine(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

// The lower tabs: a variable list, an eye, stacked frames, a breakpoint, lines of text.
void GtkdbgDrawTab(cairo_t* cr, DebuggerImage image)
{
    cairo_set_line_width(cr, 1.5);
    switch (image) {
    case DBGIMG_TAB_LOCALS:
        for (int row = 0; row < 3; ++row) {
            // Rows are centred at 3.5, 8 and 12.5; each square starts 1.5 above its centre to be 3
            // high.
            const double y = 3.5 + row * 4.5;
            cairo_set_source_rgb(cr, 0.2, 0.45, 0.8);
            cairo_rectangle(cr, 1.5, y - 1.5, 3, 3);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
            GtkdbgLine(cr, 6.5, y, 14.5, y);
        }
        break;
    case DBGIMG_TAB_WATCH:
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_move_to(cr, 1.5, 8);
        // Two curves mirrored about y = 8 form the eye's lids. Their control points lie at 3 and
        // 13, so the lids reach 4.25 and 11.75.
        cairo_curve_to(cr, 4.5, 3, 11.5, 3, 14.5, 8);
        cairo_curve_to(cr, 11.5, 13, 4.5, 13, 1.5, 8);
        cairo_close_path(cr);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.45, 0.8);
        cairo_arc(cr, 8, 8, 2.5, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    case DBGIMG_TAB_CALL_STACK:
        for (int row = 0; row < 3; ++row) {
            // Each frame starts 1 further right and is 1 narrower, so the right edges stay at
            // 13.5. The top frame alone is yellow.
            cairo_rectangle(cr, 2.5 + row, 2.5 + row * 4, 11 - row, 3);
            cairo_set_source_rgb(cr, row == 0 ? 1.0 : 0.85, row == 0 ? 0.9 : 0.85, row == 0 ? 0.1 : 0.85);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        break;
    case DBGIMG_TAB_BREAKPOINTS:
        GtkdbgDisc(cr, 0.85, 0.1, 0.1, true);
        break;
    case DBGIMG_TAB_LOG:
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        for (int row = 0; row < 4; ++row)
            GtkdbgLine(cr, 2, 3.5 + row * 3, row % 2 ? 10 : 14, 3.5 + row * 3);
        break;
    default:
        break;
    }
}

// A small arrowhead at (x, y) pointing along (dx, dy).
void GtkdbgHead(cairo_t* cr, double x, double y, double dx, double dy)
{
    // The tip lies 3 times (dx, dy) ahead and the base corners as far to either side. From (8, 10)
    // along (0, 1) the tip is (8, 13) and the base runs from (5, 10) to (11, 10). The direction is
    // not normalised, so its length scales the head.
    cairo_move_to(cr, x + dx * 3, y + dy * 3);
    cairo_line_to(cr, x - dy * 3, y + dx * 3);
    cairo_line_to(cr, x + dy * 3, y - dx * 3);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Starts each command with a dark 1.5 pen that the cases override as needed. A command without a
// case draws nothing and yields a transparent image.
void GtkdbgDrawCommand(cairo_t* cr, int command)
{
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    switch (command) {
    case DBGCMD_OPEN:
        cairo_move_to(cr, 1.5, 4);
        cairo_line_to(cr, 6, 4);
        cairo_line_to(cr, 7.5, 5.5);
        cairo_line_to(cr, 14.5, 5.5);
        cairo_line_to(cr, 14.5, 13.5);
        cairo_line_to(cr, 1.5, 13.5);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.95, 0.8, 0.3);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.5, 0.4, 0.1);
        cairo_stroke(cr);
        break;
    case DBGCMD_REOPEN:
        cairo_set_source_rgb(cr, 0.1, 0.55, 0.1);
        // Angles grow clockwise because y points down. The arc stops 0.6 short of a full turn,
        // near (12.1, 5.2), leaving a gap at the right where the arrowhead goes.
        cairo_arc(cr, 8, 8, 5, 0.3, 2 * M_PI - 0.6);
        cairo_stroke(cr);
        GtkdbgHead(cr, 12.6, 6, 0.2, 1);
        break;
    case DBGCMD_COPY:
        cairo_rectangle(cr, 2.5, 2.5, 7, 8);
        cairo_stroke(cr);
        cairo_rectangle(cr, 6.5, 5.5, 7, 8);
        // The front sheet is filled white first, so it hides the corner of the sheet behind it.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        cairo_stroke(cr);
        break;
    case DBGCMD_SELECT_ALL: {
        const double dash[] = {2, 1.5};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_rectangle(cr, 2.5, 2.5, 11, 11);
        cairo_stroke(cr);
        // The dash belongs to the context, so a count of 0 switches back to solid lines.
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_source_rgb(cr, 0.2, 0.35, 0.8);
        cairo_rectangle(cr, 5, 5, 6, 6);
        cairo_fill(cr);
        break;
    }
    case DBGCMD_FIND:
        cairo_set_line_width(cr, 2);
        cairo_arc(cr, 6.5, 6.5, 4, 0, 2 * M_PI);
        cairo_stroke(cr);
        GtkdbgLine(cr, 9.5, 9.5, 14, 14);
        break;
    case DBGCMD_TOGGLE_OUTLINING:
        GtkdbgFoldBox(cr, false);
        break;
    case DBGCMD_ATTACH:
        GtkdbgDisc(cr, 0.2, 0.75, 0.2, true);
        break;
    case DBGCMD_DETACH:
        GtkdbgDisc(cr, 0.6, 0.6, 0.6, false);
        // The ring leaves its 2.5 pen set, and the slash is drawn with that width.
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        GtkdbgLine(cr, 4, 12, 12, 4);
        break;
    case DBGCMD_CONTINUE:
        cairo_move_to(cr, 4, 2.5);
        cairo_line_to(cr, 13, 8);
        cairo_line_to(cr, 4, 13.5);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.1, 0.6, 0.1);
        cairo_fill(cr);
        break;
    case DBGCMD_SUSPEND:
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.8);
        cairo_rectangle(cr, 3.5, 3, 3, 10);
        cairo_rectangle(cr, 9.5, 3, 3, 10);
        cairo_fill(cr);
        break;
    case DBGCMD_STEP_INTO:
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.8);
        GtkdbgLine(cr, 8, 1.5, 8, 9);
        GtkdbgHead(cr, 8, 10, 0, 1);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        GtkdbgLine(cr, 3, 14, 13, 14);
        break;
    case DBGCMD_STEP_OVER:
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.8);
        // From pi to 2 pi the arc passes over the top: (3, 9), (8, 4), (13, 9). The head then
        // points down at its right end.
        cairo_arc(cr, 8, 9, 5, M_PI, 2 * M_PI);
        cairo_stroke(cr);
        GtkdbgHead(cr, 13, 10, 0, 1);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        GtkdbgLine(cr, 3, 14, 13, 14);
        break;
    case DBGCMD_STEP_OUT:
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.8);
        GtkdbgLine(cr, 8, 14.5, 8, 6);
        GtkdbgHead(cr, 8, 5, 0, -1);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        GtkdbgLine(cr, 3, 1.5, 13, 1.5);
        break;
    case DBGCMD_TOGGLE_BREAKPOINT:
        GtkdbgDisc(cr, 0.85, 0.1, 0.1, true);
        break;
    default:
        break;
    }
}

// Returns a new reference that the caller owns. The new surface starts transparent, and the pixbuf
// gets its own copy of the pixels, so the surface can be destroyed before returning.
GdkPixbuf* GtkdbgRender(const std::function<void(cairo_t*)>& draw)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, GTKDBG_IMAGE_SIZE, GTKDBG_IMAGE_SIZE);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    draw(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, GTKDBG_IMAGE_SIZE, GTKDBG_IMAGE_SIZE);
    cairo_surface_destroy(surface);
    return pixbuf;
}

} // namespace

GdkPixbuf* GetDebuggerImage(DebuggerImage image)
{
    static GdkPixbuf* cache[DBGIMG_COUNT] = {};
    // The index check must come before the cache is touched; a value out of range gives null.
    if (image < 0 || image >= DBGIMG_COUNT)
        return nullptr;
    if (!cache[image]) {
        cache[image] = GtkdbgRender([image](cairo_t* cr) {
            switch (image) {
            case DBGIMG_BREAKPOINT: GtkdbgDisc(cr, 0.85, 0.1, 0.1, true); break;
            case DBGIMG_BREAKPOINT_OFF: GtkdbgDisc(cr, 0.85, 0.1, 0.1, false); break;
            case DBGIMG_ARROW: GtkdbgArrow(cr, 1, 0.9, 0.1); break;
            case DBGIMG_CALLER: GtkdbgArrow(cr, 0.3, 0.75, 0.3); break;
            case DBGIMG_FOLD_PLUS: GtkdbgFoldBox(cr, true); break;
            case DBGIMG_FOLD_MINUS: GtkdbgFoldBox(cr, false); break;
            default: GtkdbgDrawTab(cr, image); break;
            }
        });
    }
    return cache[image];
}

GdkPixbuf* GetDebuggerCommandImage(int command)
{
    static std::map<int, GdkPixbuf*> cache;
    // Inserts a null entry for a command seen for the first time and binds to it, so the
    // assignment below fills the cache in place.
    GdkPixbuf*& image = cache[command];
    if (!image)
        image = GtkdbgRender([command](cairo_t* cr) { GtkdbgDrawCommand(cr, command); });
    return image;
}

} // namespace zel
