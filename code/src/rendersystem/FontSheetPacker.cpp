/*
 * Places glyph cells of one height from left to right in rows, with a gap after each cell and
 * below each row, and reports when a cell cannot fit or the sheet is full.
 */
#include "rendersystem/FontSheetPacker.h"

#include "rendersystem/FontInternal.h"

namespace zel::rend {

FontSheetPacker::FontSheetPacker(u32 sheetWidth, u32 sheetHeight, u32 cellHeight)
    : m_width(sheetWidth), m_height(sheetHeight), m_cellHeight(cellHeight)
{
}

// Place checks the height only when it opens a further row, so this is the check that covers row
// 0.
bool FontSheetPacker::RowsFit() const { return m_cellHeight > 0 && m_cellHeight + FONT_SHEET_GAP <= m_height; }

FontSheetPacker::Result FontSheetPacker::Place(u32 cellWidth, u32& x, u32& y)
{
    // Tested against a whole empty row, so neither a new row nor a new sheet of this width would
    // help.
    if (cellWidth + FONT_SHEET_GAP > m_width)
        return Result::TooWide;
    if (m_x + cellWidth + FONT_SHEET_GAP > m_width) {
        const u32 nextRow = m_y + m_cellHeight + FONT_SHEET_GAP;
        // On a full sheet the position is left as it was, so a narrower cell may still fit in the
        // current row.
        if (nextRow + m_cellHeight + FONT_SHEET_GAP > m_height)
            return Result::SheetFull;
        m_y = nextRow;
        m_x = 0;
    }
    x = m_x;
    y = m_y;
    m_x += cellWidth + FONT_SHEET_GAP;
    return Result::Placed;
}

void FontSheetPacker::NextSheet()
{
    m_x = 0;
    m_y = 0;
}

} // namespace zel::rend
