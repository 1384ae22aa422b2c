#pragma once
// Internal: FreeType faces of QelFonts, opened once per file and face index and kept for the
// process. Main thread only.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "QelNanoVGFonts.h"

namespace qel {

FT_Library freeType();
// The face of `font`, or nullptr when the file cannot be opened. Its size is not set.
FT_Face faceOf(const QelFont& font);

}  // namespace qel
