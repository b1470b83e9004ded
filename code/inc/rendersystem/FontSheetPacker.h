// Places glyph cells on font sheets row by row, two pixels apart: a cell that does not
// fit the rest of its row starts a new row one cell height and two pixels lower, and a
// row that would pass the sheet's bottom closes the sheet. A cell wider than the sheet
// can never be placed and is reported as such, so the caller skips it instead of
// opening sheet after sheet.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class FontSheetPacker {
public:
    enum class Result {
        Placed,
        SheetFull, // the cell goes to the next sheet (call NextSheet, then Place again)
        TooWide,   // no sheet can take it
    };

    FontSheetPacker(u32 sheetWidth, u32 sheetHeight, u32 cellHeight);

    // True when a row of cells fits a sheet at all.
    bool RowsFit() const;
    // Position of the cell's top-left corner when placed.
    Result Place(u32 cellWidth, u32& x, u32& y);
    void NextSheet();

private:
    u32 m_width;
    u32 m_height;
    u32 m_cellHeight;
    u32 m_x = 0;
    u32 m_y = 0;
};

} // namespace zel::rend
