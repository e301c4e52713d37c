// FONT_6X8: netlamp's own 6 x 8 font, drawn here as rows of pixels and packed to 1 bit a pixel at compile time
// (the blank right column left out).
#include <array>

#include "ugui.h"

namespace {

constexpr int kWidth = 6;
constexpr int kStoredWidth = 5;  // the right column is blank in every glyph and not stored
constexpr int kHeight = 8;
constexpr int kPerBlock = 8;
constexpr int kBlocks = 12;
constexpr int kGlyphs = kPerBlock * kBlocks;  // 0x20 to 0x7E, then the fallback
constexpr int kRowChars = kPerBlock * (kWidth + 1) - 1;

// Eight glyphs side by side, one string per pixel row, cells separated by a blank. X is a set
// pixel. Letters are 5 x 7 in the top left of the cell: the right column and the bottom row
// stay blank so characters and lines do not touch, except for descenders.
struct Block {
  const char* rows[kHeight];
};

constexpr Block kFont[kBlocks] = {
    // 0x20-0x27: space  !  "  #  $  %  &  '
    {{
        "...... ..X... .X.X.. .X.X.. ..X... XX.... .XX... ..X...",
        "...... ..X... .X.X.. .X.X.. .XXXX. XX..X. X..X.. ..X...",
        "...... ..X... .X.X.. XXXXX. X.X... ...X.. X.X... .X....",
        "...... ..X... ...... .X.X.. .XXX.. ..X... .X.... ......",
        "...... ..X... ...... XXXXX. ..X.X. .X.... X.X.X. ......",
        "...... ...... ...... .X.X.. XXXX.. X..XX. X..X.. ......",
        "...... ..X... ...... .X.X.. ..X... ...XX. .XX.X. ......",
        "...... ...... ...... ...... ...... ...... ...... ......",
    }},
    // 0x28-0x2F: (  )  *  +  ,  -  .  /
    {{
        "...X.. .X.... ...... ...... ...... ...... ...... ......",
        "..X... ..X... ..X... ..X... ...... ...... ...... ....X.",
        ".X.... ...X.. X.X.X. ..X... ...... ...... ...... ...X..",
        ".X.... ...X.. .XXX.. XXXXX. ...... XXXXX. ...... ..X...",
        ".X.... ...X.. X.X.X. ..X... ...... ...... ...... .X....",
        "..X... ..X... ..X... ..X... .XX... ...... .XX... X.....",
        "...X.. .X.... ...... ...... ..X... ...... .XX... ......",
        "...... ...... ...... ...... .X.... ...... ...... ......",
    }},
    // 0x30-0x37: 0  1  2  3  4  5  6  7
    {{
        ".XXX.. ..X... .XXX.. XXXXX. ...X.. XXXXX. ..XX.. XXXXX.",
        "X...X. .XX... X...X. ...X.. ..XX.. X..... .X.... ....X.",
        "X..XX. ..X... ....X. ..X... .X.X.. XXXX.. X..... ...X..",
        "X.X.X. ..X... ...X.. ...X.. X..X.. ....X. XXXX.. ..X...",
        "XX..X. ..X... ..X... ....X. XXXXX. ....X. X...X. .X....",
        "X...X. ..X... .X.... X...X. ...X.. X...X. X...X. .X....",
        ".XXX.. .XXX.. XXXXX. .XXX.. ...X.. .XXX.. .XXX.. .X....",
        "...... ...... ...... ...... ...... ...... ...... ......",
    }},
    // 0x38-0x3F: 8  9  :  ;  <  =  >  ?
    {{
        ".XXX.. .XXX.. ...... ...... ...X.. ...... .X.... .XXX..",
        "X...X. X...X. .XX... .XX... ..X... ...... ..X... X...X.",
        "X...X. X...X. .XX... .XX... .X.... XXXXX. ...X.. ....X.",
        ".XXX.. .XXXX. ...... ...... X..... ...... ....X. ...X..",
        "X...X. ....X. .XX... .XX... .X.... XXXXX. ...X.. ..X...",
        "X...X. ...X.. .XX... ..X... ..X... ...... ..X... ......",
        ".XXX.. .XX... ...... .X.... ...X.. ...... .X.... ..X...",
        "...... ...... ...... ...... ...... ...... ...... ......",
    }},
    // 0x40-0x47: @  A  B  C  D  E  F  G
    {{
        ".XXX.. .XXX.. XXXX.. .XXX.. XXX... XXXXX. XXXXX. .XXX..",
        "X...X. X...X. X...X. X...X. X..X.. X..... X..... X...X.",
        "....X. X...X. X...X. X..... X...X. X..... X..... X.....",
        ".XX.X. XXXXX. XXXX.. X..... X...X. XXXX.. XXXX.. X.XXX.",
        "X.X.X. X...X. X...X. X..... X...X. X..... X..... X...X.",
        "X.X.X. X...X. X...X. X...X. X..X.. X..... X..... X...X.",
        ".XXX.. X...X. XXXX.. .XXX.. XXX... XXXXX. X..... .XXXX.",
        "...... ...... ...... ...... ...... ...... ...... ......",
    }},
    // 0x48-0x4F: H  I  J  K  L  M  N  O
    {{
        "X...X. .XXX.. ..XXX. X...X. X..... X...X. X...X. .XXX..",
        "X...X. ..X... ...X.. X..X.. X..... XX.XX. X...X. X...X.",
        "X...X. ..X... ...X.. X.X... X..... X.X.X. XX..X. X...X.",
        "XXXXX. ..X... ...X.. XX.... X..... X.X.X. X.X.X. X...X.",
        "X...X. ..X... ...X.. X.X... X..... X...X. X..XX. X...X.",
        "X...X. ..X... X..X.. X..X.. X..... X...X. X...X. X...X.",
        "X...X. .XXX.. .XX... X...X. XXXXX. X...X. X...X. .XXX..",
        "...... ...... ...... ...... ...... ...... ...... ......",
    }},
    // 0x50-0x57: P  Q  R  S  T  U  V  W
    {{
        "XXXX.. .XXX.. XXXX.. .XXXX. XXXXX. X...X. X...X. X...X.",
        "X...X. X...X. X...X. X..... ..X... X...X. X...X. X...X.",
        "X...X. X...X. X...X. X..... ..X... X...X. X...X. X...X.",
        "XXXX.. X...X. XXXX.. .XXX.. ..X... X...X. X...X. X.X.X.",
        "X..... X.X.X. X.X... ....X. ..X... X...X. X...X. X.X.X.",
        "X..... X..X.. X..X.. ....X. ..X... X...X. .X.X.. X.X.X.",
        "X..... .XX.X. X...X. XXXX.. ..X... .XXX.. ..X... .X.X..",
        "...... ...... ...... ...... ...... ...... ...... ......",
    }},
    // 0x58-0x5F: X  Y  Z  [  backslash  ]  ^  _
    {{
        "X...X. X...X. XXXXX. .XXX.. ...... .XXX.. ..X... ......",
        "X...X. X...X. ....X. .X.... X..... ...X.. .X.X.. ......",
        ".X.X.. X...X. ...X.. .X.... .X.... ...X.. X...X. ......",
        "..X... .X.X.. ..X... .X.... ..X... ...X.. ...... ......",
        ".X.X.. ..X... .X.... .X.... ...X.. ...X.. ...... ......",
        "X...X. ..X... X..... .X.... ....X. ...X.. ...... ......",
        "X...X. ..X... XXXXX. .XXX.. ...... .XXX.. ...... ......",
        "...... ...... ...... ...... ...... ...... ...... XXXXX.",
    }},
    // 0x60-0x67: `  a  b  c  d  e  f  g
    {{
        ".X.... ...... X..... ...... ....X. ...... ..XX.. ......",
        "..X... ...... X..... ...... ....X. ...... .X..X. ......",
        "...X.. .XXX.. X.XX.. .XXX.. .XX.X. .XXX.. .X.... .XXXX.",
        "...... ....X. XX..X. X..... X..XX. X...X. XXX... X...X.",
        "...... .XXXX. X...X. X..... X...X. XXXXX. .X.... X...X.",
        "...... X...X. X...X. X...X. X...X. X..... .X.... .XXXX.",
        "...... .XXXX. XXXX.. .XXX.. .XXXX. .XXX.. .X.... ....X.",
        "...... ...... ...... ...... ...... ...... ...... .XXX..",
    }},
    // 0x68-0x6F: h  i  j  k  l  m  n  o
    {{
        "X..... ..X... ...X.. X..... .XX... ...... ...... ......",
        "X..... ...... ...... X..... ..X... ...... ...... ......",
        "X.XX.. .XX... ..XX.. X..X.. ..X... XX.X.. X.XX.. .XXX..",
        "XX..X. ..X... ...X.. X.X... ..X... X.X.X. XX..X. X...X.",
        "X...X. ..X... ...X.. XX.... ..X... X.X.X. X...X. X...X.",
        "X...X. ..X... ...X.. X.X... ..X... X...X. X...X. X...X.",
        "X...X. .XXX.. X..X.. X..X.. .XXX.. X...X. X...X. .XXX..",
        "...... ...... .XX... ...... ...... ...... ...... ......",
    }},
    // 0x70-0x77: p  q  r  s  t  u  v  w
    {{
        "...... ...... ...... ...... .X.... ...... ...... ......",
        "...... ...... ...... ...... .X.... ...... ...... ......",
        "XXXX.. .XXXX. X.XX.. .XXXX. XXX... X...X. X...X. X...X.",
        "X...X. X...X. XX..X. X..... .X.... X...X. X...X. X...X.",
        "X...X. X...X. X..... .XXX.. .X.... X...X. X...X. X.X.X.",
        "XXXX.. .XXXX. X..... ....X. .X..X. X..XX. .X.X.. X.X.X.",
        "X..... ....X. X..... XXXX.. ..XX.. .XX.X. ..X... .X.X..",
        "X..... ....X. ...... ...... ...... ...... ...... ......",
    }},
    // 0x78-0x7F: x  y  z  {  |  }  ~  fallback
    {{
        "...... ...... ...... ...X.. ..X... .X.... ...... XXXXX.",
        "...... ...... ...... ..X... ..X... ..X... ...... X...X.",
        "X...X. X...X. XXXXX. ..X... ..X... ..X... .X.... X...X.",
        ".X.X.. X...X. ...X.. .X.... ..X... ...X.. X.X.X. X...X.",
        "..X... X...X. ..X... ..X... ..X... ..X... ...X.. X...X.",
        ".X.X.. .XXXX. .X.... ..X... ..X... ..X... ...... X...X.",
        "X...X. ....X. XXXXX. ...X.. ..X... .X.... ...... XXXXX.",
        "...... .XXX.. ...... ...... ...... ...... ...... ......",
    }},
};

constexpr bool well_formed() {
  for (const Block& b : kFont) {
    for (const char* row : b.rows) {
      int n = 0;
      for (; row[n] != '\0'; ++n) {
        const int col = n % (kWidth + 1);
        if (col == kWidth ? row[n] != ' ' : col >= kStoredWidth ? row[n] != '.' : (row[n] != '.' && row[n] != 'X')) {
          return false;
        }
      }
      if (n != kRowChars) return false;
    }
  }
  return true;
}
static_assert(well_formed(),
              "every glyph row is 8 cells of 6 pixels ('.' or 'X', the right one '.'), separated by blanks");

constexpr std::array<UG_U8, kGlyphs * kStoredWidth * kHeight / 8> pack() {
  std::array<UG_U8, kGlyphs * kStoredWidth * kHeight / 8> out{};
  for (int glyph = 0; glyph < kGlyphs; ++glyph) {
    // Evaluated by the compiler, which rejects an index out of bounds
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    const Block& b = kFont[glyph / kPerBlock];
    for (int row = 0; row < kHeight; ++row) {
      for (int col = 0; col < kStoredWidth; ++col) {
        // Evaluated by the compiler, which rejects an index out of bounds
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
        if (b.rows[row][(glyph % kPerBlock) * (kWidth + 1) + col] != 'X') continue;
        const int bit = (glyph * kHeight + row) * kStoredWidth + col;
        // Evaluated by the compiler, which rejects an index out of bounds
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
        out[bit / 8] = static_cast<UG_U8>(out[bit / 8] | (1u << (bit % 8)));
      }
    }
  }
  return out;
}

constexpr auto kPacked = pack();

}  // namespace

const UG_FONT FONT_6X8[1] = {{kPacked.data(), kWidth, kHeight, 0x20, 0x7E, kStoredWidth}};
