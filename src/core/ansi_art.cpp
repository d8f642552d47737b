// The .ANS and .BIN readers, the SAUCE record, and the .ANS writer.
#include "core/ansi_art.h"

#include <algorithm>
#include <array>
#include <span>

namespace appgen {
namespace {

constexpr int kTabStop = 8;
// Parameters past the sixteenth are still read, so the sequence is consumed up to its final byte,
// but their values are dropped.
constexpr int kMostParameters = 16;
constexpr int kParameterBound = 9999;  // a larger count moves no further on a screen of 80x25

// ANSI colour n (30 + n) is DOS colour kDosOfAnsi[n], and back.
constexpr std::array<int, 8> kDosOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
// The same table as kDosOfAnsi, because the mapping only swaps 1 with 4 and 3 with 6 and so is its
// own inverse.
constexpr std::array<int, 8> kAnsiOfDos = {0, 4, 2, 6, 1, 5, 3, 7};

// The 16 colours as a VGA shows them, for taking 256-colour and RGB
// escapes to the nearest.
struct Rgb {
    int r, g, b;
};
// Indexed by DOS colour (1 is blue, 4 is red), so an index found here can go into a Pen without
// passing through kDosOfAnsi.
constexpr std::array<Rgb, 16> kPalette = {{
    {0, 0, 0}, {0, 0, 170}, {0, 170, 0}, {0, 170, 170}, {170, 0, 0}, {170, 0, 170}, {170, 85, 0},
    {170, 170, 170}, {85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255}, {255, 85, 85},
    {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
}};

// Compares squared distances over the 16 entries. The -1 marks that nothing has been measured yet,
// and the strict comparison leaves a tie with the lower index.
int NearestColour(Rgb c) {
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
        const Rgb& p = kPalette[static_cast<std::size_t>(i)];
        const long d = long{c.r - p.r} * (c.r - p.r) + long{c.g - p.g} * (c.g - p.g) + long{c.b - p.b} * (c.b - p.b);
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// A colour of the 256 of xterm's table as one of the 16.
int ColourOf256(int n) {
    // The first 16 entries are the ANSI colours and their bright forms, so they are mapped by
    // number and not by distance.
    if (n < 8) return kDosOfAnsi[static_cast<std::size_t>(n)];
    if (n < 16) return kDosOfAnsi[static_cast<std::size_t>(n - 8)] + 8;
    if (n < 232) {
        // The 6x6x6 cube: red counts in 36s, green in 6s, blue in 1s, with levels 0, 95, 135, 175,
        // 215 and 255. Entry 196 gives i = 180, so levels 5, 0, 0 and RGB 255, 0, 0. Its squared
        // distance is 7225 to DOS colour 4 and 14450 to colour 12, so it becomes 4.
        const int i = n - 16;
        auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
        return NearestColour({level(i / 36), level(i / 6 % 6), level(i % 6)});
    }
    // The grey ramp runs from 8 at entry 232 to 238 at entry 255, in steps of 10.
    const int grey = 8 + 10 * (n - 232);
    return NearestColour({grey, grey, grey});
}

// Cuts trailing spaces and NULs, since a field may be padded with either. Leading and inner ones
// stay.
std::string Trimmed(std::string_view field) {
    std::size_t end = field.size();
    while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
    return std::string(field.substr(0, end));
}

// Little-endian: the low byte stands first. The casts to unsigned keep a byte above 127 from being
// sign-extended into the other half. The caller must make sure that at + 1 lies within the record.
std::uint16_t Word(std::string_view record, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[at]) |
                                      (static_cast<std::uint8_t>(record[at + 1]) << 8));
}

Failure ArtFault(std::string what, std::string why) {
    return Failure{std::move(what), std::move(why), Cause::kBadData};
}

// The SGR state of an .ANS reader: colours 0-15 before bold and reverse.
struct Pen {
    int foreground = 7;
    int background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;

    TextAttribute Attribute(bool ice) const {
        int fg = foreground;
        int bg = background;
        // The swap comes before bold, so bold brightens whichever colour ends up in front.
        // Foreground 7 on background 1 with reverse and bold gives foreground 9 on background 7.
        if (reverse) std::swap(fg, bg);
        if (bold) fg |= 8;
        // The attribute has one high bit for both blink and a bright background. Without ice a
        // background of 8-15 falls back to its dark form through the mask below; with ice it sets
        // that bit.
        const bool high = blink || (ice && bg >= 8);
        return MakeAttribute(fg, bg & 7, high);
    }
};

// A small terminal that draws into an ArtPicture. Read takes the bytes one at a time and hands
// sequences to Escape, which collects their parameters for Act. The cursor and pen carry over
// between bytes, so a reader serves one file.
class AnsReader {
public:
    AnsReader(int width, bool ice) : width_(width), ice_(ice) { picture_.ice = ice; }

    // Returns nothing on success. The cursor may travel below the screen without a fault; only a
    // glyph drawn there ends the reading.
    std::optional<Failure> Read(std::string_view content) {
        std::size_t i = 0;
        while (i < content.size()) {
            const auto byte = static_cast<std::uint8_t>(content[i++]);
            if (byte == 0x1A) break;
            if (byte == 0x1B) {
                i = Escape(content, i);
            } else if (byte == '\r') {
                column_ = 0;
            } else if (byte == '\n') {
                // A line feed also returns to column 1, so lines ended by LF alone read the same
                // as those ended by CR LF.
                column_ = 0;
                // The bound keeps a file with very many line feeds from pushing the row up to
                // where the cell index would overflow.
                row_ = std::min(row_ + 1, kParameterBound);
            } else if (byte == '\t') {
                // Goes to the next multiple of 8 without drawing: column 3 becomes 8, and column
                // 75 becomes 79 at width 80 instead of wrapping. A waiting wrap counts as the last
                // column.
                column_ = std::min((std::min(column_, width_ - 1) / kTabStop + 1) * kTabStop, width_ - 1);
            } else {
                // The wrap waits for the next glyph. A row of exactly 80 glyphs followed by CR LF
                // therefore takes one row; wrapping at once would leave an empty row after it.
                if (column_ >= width_) {
                    column_ = 0;
                    row_ = std::min(row_ + 1, kParameterBound);
                }
                if (row_ >= kScreenRows) {
                    return ArtFault(Place(row_, column_), "the picture runs past row 25 (a screen holds 25 rows)");
                }
                // The index steps by the screen's 80 columns even when the picture is narrower, so
                // a 40-column picture fills the left half of the screen.
                picture_.Put(row_ * kScreenColumns + column_, Cell{byte, pen_.Attribute(ice_)});
                ++column_;
            }
        }
        return std::nullopt;
    }

    ArtPicture& Picture() { return picture_; }

private:
    static std::string Place(int row, int column) { return CellPlace(row * kScreenColumns + column); }

    // An escape from just after its ESC; returns the index after it.
    std::size_t Escape(std::string_view s, std::size_t i) {
        if (i >= s.size()) return i;
        if (s[i] != '[') {
            // A two-byte escape does nothing; a control after ESC is read as itself.
            const auto next = static_cast<std::uint8_t>(s[i]);
            return next >= 0x20 && next <= 0x7E ? i + 1 : i;
        }
        ++i;
        std::array<int, kMostParameters> params{};
        // The index of the parameter being read, which is the number of semicolons so far, up to
        // the limit. Parameters left empty keep the 0 they start with.
        int count = 0;
        bool have_digit = false;
        bool plain = true;  // no private marker and no intermediate byte
        while (i < s.size()) {
            const auto b = static_cast<std::uint8_t>(s[i]);
            if (b >= '0' && b <= '9') {
                if (count < kMostParameters) {
                    int& p = params[static_cast<std::size_t>(count)];
                    // Clamped at each digit, so a long string of digits cannot overflow the int.
                    p = std::min(p * 10 + (b - '0'), kParameterBound);
                }
                have_digit = true;
            } else if (b == ';') {
                if (count < kMostParameters) ++count;
                have_digit = false;
            } else if (b >= 0x3C && b <= 0x3F) {
                plain = false;  // ?, <, =, >: a private sequence
            } else if (b == ':' || (b >= 0x20 && b <= 0x2F)) {
                plain = false;
            } else if (b >= 0x40 && b <= 0x7E) {
                ++i;
                const bool any = have_digit || count > 0;
                // No digit and no semicolon means no parameters. For 1;31 count is 1 and n is 2;
                // with more than 16 parameters count stops at 16 and n stays 16.
                const int n = any ? std::min(count + 1, kMostParameters) : 0;
                // Private sequences and those with intermediate bytes are consumed to the end but
                // change nothing, so CSI ?7h does not show up as text.
                if (plain) Act(static_cast<char>(b), std::span<const int>(params.data(), static_cast<std::size_t>(n)));
                return i;
            } else {
                return i;  // a control inside the sequence ends it unread; the control is read as itself
            }
            ++i;
        }
        // The content ended inside the sequence; what was read of it has no effect.
        return i;
    }

    // A missing or zero parameter counts as 1. The index k lets the cursor position sequence read
    // its row and column the same way.
    static int Count(std::span<const int> p, std::size_t k = 0) {
        return k < p.size() && p[k] > 0 ? p[k] : 1;
    }

    void Act(char final, std::span<const int> p) {
        switch (final) {
            case 'A': row_ = std::max(0, row_ - Count(p)); break;
            case 'B': row_ = std::min(row_ + Count(p), kParameterBound); break;
            case 'C':
                // While a wrap is waiting the move does nothing, so the next glyph still goes to
                // the following row.
                if (column_ < width_) column_ = std::min(column_ + Count(p), width_ - 1);
                break;
            // A waiting wrap counts as the last column first: at width 80, one step back from
            // column_ 80 lands on 78, not 79.
            case 'D': column_ = std::max(0, std::min(column_, width_ - 1) - Count(p)); break;
            case 'H':
            case 'f':
                // Parameters count from 1, the fields from 0. The column is held to the width, but
                // the row may lie below the screen, where drawing a glyph is a fault.
                row_ = Count(p, 0) - 1;
                column_ = std::min(Count(p, 1), width_) - 1;
                break;
            // A waiting wrap is saved and restored with the position. A restore without a save
            // goes to the top left, where both saved fields start.
            case 's': saved_row_ = row_; saved_column_ = column_; break;
            case 'u': row_ = saved_row_; column_ = saved_column_; break;
            case 'J': EraseDisplay(p.empty() ? 0 : p[0]); break;
            case 'K': EraseLine(p.empty() ? 0 : p[0]); break;
            case 'm': Select(p); break;
            default: break;  // read whole, no effect
        }
    }

    // Erased cells become written blanks in the current pen's colours, so they cover what is on
    // the screen when the picture is drawn. The bounds are clamped because the cursor may be below
    // the last row.
    void Erase(int from, int to) {  // cell indices, to exclusive
        const Cell blank{' ', pen_.Attribute(ice_)};
        for (int k = std::max(from, 0); k < std::min(to, kScreenCells); ++k) picture_.Put(k, blank);
    }

    int Here() const { return row_ * kScreenColumns + std::min(column_, width_ - 1); }

    void EraseDisplay(int mode) {
        if (mode == 0) Erase(Here(), kScreenCells);
        // The cursor's own cell is erased too, hence the 1 added to the exclusive end.
        if (mode == 1) Erase(0, Here() + 1);
        if (mode == 2) {
            Erase(0, kScreenCells);
            row_ = 0;  // as ANSI.SYS and the BBS terminals do: the cursor goes home
            column_ = 0;
        }
    }

    void EraseLine(int mode) {
        if (row_ >= kScreenRows) return;  // blanks below the screen draw nothing
        const int start = row_ * kScreenColumns;
        if (mode == 0) Erase(Here(), start + width_);
        if (mode == 1) Erase(start, Here() + 1);
        if (mode == 2) Erase(start, start + width_);
    }

    // Applies the parameters from left to right, so 0;1;31 resets first and then gives bold red.
    // Values not listed are passed over.
    void Select(std::span<const int> p) {
        if (p.empty()) {
            pen_ = Pen{};
            return;
        }
        for (std::size_t k = 0; k < p.size(); ++k) {
            const int v = p[k];
            // Bold is kept apart from the colour number. A bright foreground from 90-97 is stored
            // as 8-15, so 22 ends bold but does not darken it.
            if (v == 0) pen_ = Pen{};
            else if (v == 1) pen_.bold = true;
            else if (v == 22 || v == 2) pen_.bold = false;
            else if (v == 5 || v == 6) pen_.blink = true;
            else if (v == 25) pen_.blink = false;
            else if (v == 7) pen_.reverse = true;
            else if (v == 27) pen_.reverse = false;
            else if (v >= 30 && v <= 37) pen_.foreground = kDosOfAnsi[static_cast<std::size_t>(v - 30)];
            else if (v == 39) pen_.foreground = 7;
            else if (v >= 40 && v <= 47) pen_.background = kDosOfAnsi[static_cast<std::size_t>(v - 40)];
            else if (v == 49) pen_.background = 0;
            else if (v >= 90 && v <= 97) pen_.foreground = kDosOfAnsi[static_cast<std::size_t>(v - 90)] + 8;
            else if (v >= 100 && v <= 107) pen_.background = kDosOfAnsi[static_cast<std::size_t>(v - 100)] + 8;
            else if (v == 38 || v == 48) {
                int colour = -1;
                // Skips the two parameters it used, and the loop steps on from there: in
                // 38;5;196;1 the 1 still sets bold. Without the skip the 5 would be taken for
                // blink.
                if (k + 2 < p.size() && p[k + 1] == 5) {
                    colour = ColourOf256(std::min(p[k + 2], 255));
                    k += 2;
                } else if (k + 4 < p.size() && p[k + 1] == 2) {
                    colour = NearestColour({std::min(p[k + 2], 255), std::min(p[k + 3], 255), std::min(p[k + 4], 255)});
                    k += 4;
                } else {
                    k = p.size();  // an extended colour cut short: the rest is its
                }
                if (colour >= 0) (v == 38 ? pen_.foreground : pen_.background) = colour;
            }
        }
    }

    const int width_;
    const bool ice_;
    ArtPicture picture_;
    Pen pen_;
    // May exceed the screen's rows, up to kParameterBound, so code that turns it into a cell index
    // must check or clamp.
    int row_ = 0;
    int column_ = 0;  // width_ when a glyph stands in the last column and the wrap waits
    int saved_row_ = 0;
    int saved_column_ = 0;
};

}  // namespace

// Counts from 1 for the reader of the message: index 163 is row 3, column 4. Indices past the
// screen work too, and the faults for row 26 rely on that.
std::string CellPlace(int index) {
    return "row " + std::to_string(index / kScreenColumns + 1) + ", column " + std::to_string(index % kScreenColumns + 1);
}

void ArtPicture::DrawOnto(ScreenBuffer& screen) const {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (written[i]) screen[i] = cells[i];
    }
}

// The content handed back is a view into bytes, so the caller must keep those alive. The texts of
// the record are copies.
SauceSplit SplitSauce(std::string_view bytes) {
    SauceSplit split{bytes, std::nullopt};
    if (bytes.size() < kSauceRecordBytes) return split;
    const std::string_view record = bytes.substr(bytes.size() - kSauceRecordBytes);
    if (record.substr(0, 5) != "SAUCE") return split;
    Sauce sauce;
    sauce.title = Trimmed(record.substr(7, 35));
    sauce.author = Trimmed(record.substr(42, 20));
    sauce.group = Trimmed(record.substr(62, 20));
    sauce.date = Trimmed(record.substr(82, 8));
    sauce.data_type = static_cast<std::uint8_t>(record[94]);
    sauce.file_type = static_cast<std::uint8_t>(record[95]);
    for (std::size_t k = 0; k < 4; ++k) sauce.tinfo[k] = Word(record, 96 + 2 * k);
    sauce.flags = static_cast<std::uint8_t>(record[105]);
    std::size_t end = bytes.size() - kSauceRecordBytes;
    const std::size_t lines = static_cast<std::uint8_t>(record[104]);
    // The comment block ends where the record starts: 5 bytes of marker and 64 for each line, so
    // two lines take 133 bytes. If the marker is not at that place, no comments are taken and the
    // bytes stay in the content.
    const std::size_t block = 5 + lines * kSauceCommentBytes;
    if (lines > 0 && end >= block && bytes.substr(end - block, 5) == "COMNT") {
        for (std::size_t k = 0; k < lines; ++k) {
            sauce.comments.push_back(Trimmed(bytes.substr(end - block + 5 + k * kSauceCommentBytes, kSauceCommentBytes)));
        }
        end -= block;
    }
    // The end-of-file byte between the content and the record is not content.
    if (end > 0 && bytes[end - 1] == '\x1A') --end;
    split.content = bytes.substr(0, end);
    split.sauce = std::move(sauce);
    return split;
}

Result<ArtFile> ReadAnsArt(std::string_view bytes) {
    const SauceSplit split = SplitSauce(bytes);
    int width = kScreenColumns;
    bool ice = false;
    if (split.sauce) {
        const Sauce& s = *split.sauce;
        if (s.data_type != 0 && s.data_type != 1) {
            return ArtFault("SAUCE record", "its data type is " + std::to_string(s.data_type) +
                                                ", not 1 (character art, as an .ANS file is)");
        }
        // The width is taken only from a record that says character art; a zero there, or data
        // type 0, leaves it at 80.
        if (s.data_type == 1 && s.tinfo[0] != 0) width = s.tinfo[0];
        ice = s.Ice();
        if (width > kScreenColumns) {
            return ArtFault("SAUCE record", "the picture is " + std::to_string(width) +
                                                " columns wide (a screen holds 80)");
        }
    }
    AnsReader reader(width, ice);
    if (auto fault = reader.Read(split.content)) return *fault;
    return ArtFile{std::move(reader.Picture()), split.sauce};
}

Result<ArtFile> ReadBinArt(std::string_view bytes) {
    const SauceSplit split = SplitSauce(bytes);
    std::string_view content = split.content;
    int width = kScreenColumns;
    bool ice = false;
    if (split.sauce) {
        const Sauce& s = *split.sauce;
        if (s.data_type != 0 && s.data_type != 5) {
            return ArtFault("SAUCE record", "its data type is " + std::to_string(s.data_type) +
                                                ", not 5 (binary text, as a .BIN file is)");
        }
        // The file type of a .BIN record holds half the width: 40 means 80 columns. Zero is passed
        // over, which also keeps the divisions by width below from dividing by zero.
        if (s.data_type == 5 && s.file_type != 0) width = 2 * s.file_type;
        ice = s.Ice();
    } else if (content.size() % 2 == 1 && content.back() == '\x1A') {
        // Only an odd length shows the byte to be surplus. In an even length a final 0x1A is the
        // attribute of the last cell and must stay.
        content.remove_suffix(1);  // an end-of-file byte without a record
    }
    if (width > kScreenColumns) {
        return ArtFault("SAUCE record", "the picture is " + std::to_string(width) + " columns wide (a screen holds 80)");
    }
    if (content.size() % 2 == 1) {
        // With 161 bytes at width 80 the lone byte is cell 80, reported as row 2, column 1.
        const std::size_t cell = content.size() / 2;
        return ArtFault("row " + std::to_string(cell / static_cast<std::size_t>(width) + 1) + ", column " +
                            std::to_string(cell % static_cast<std::size_t>(width) + 1),
                        "the last cell has its character but no attribute byte");
    }
    ArtFile file;
    file.picture.ice = ice;
    file.sauce = split.sauce;
    const std::size_t cells = content.size() / 2;
    for (std::size_t k = 0; k < cells; ++k) {
        // The file packs its rows at its own width, the screen at 80: at width 40, cell 45 is row
        // 1, column 5, and goes to index 85.
        const int row = static_cast<int>(k / static_cast<std::size_t>(width));
        const int column = static_cast<int>(k % static_cast<std::size_t>(width));
        if (row >= kScreenRows) {
            return ArtFault(CellPlace(row * kScreenColumns + column), "the picture runs past row 25 (a screen holds 25 rows)");
        }
        file.picture.Put(row * kScreenColumns + column,
                         Cell{static_cast<std::uint8_t>(content[2 * k]), static_cast<std::uint8_t>(content[2 * k + 1])});
    }
    return file;
}

namespace {

// The SGR that takes the pen from attribute `have` to `want`.
std::string Sgr(TextAttribute have, TextAttribute want) {
    std::string params;
    auto add = [&](int v) {
        if (!params.empty()) params += ';';
        params += std::to_string(v);
    };
    // Bright and blink are turned off only by a reset in ANSI.SYS's set.
    if ((Bright(have) && !Bright(want)) || (Blinks(have) && !Blinks(want))) {
        add(0);
        // After the reset the pen is grey on black, so the comparisons below add back whatever
        // differs from that. From 0x1E to 0x17 the result is 0;44.
        have = 0x07;
    }
    if (Bright(want) && !Bright(have)) add(1);
    if (Blinks(want) && !Blinks(have)) add(5);
    if ((Foreground(want) & 7) != (Foreground(have) & 7)) add(30 + kAnsiOfDos[static_cast<std::size_t>(Foreground(want) & 7)]);
    if (Background(want) != Background(have)) add(40 + kAnsiOfDos[static_cast<std::size_t>(Background(want))]);
    return "\x1b[" + params + "m";
}

// Gives exactly width bytes, cutting or padding, because the record's fields are found by offset.
// Text that is too long is cut without notice, so WriteAnsArt checks lengths first.
void PutField(std::string& record, std::string_view text, std::size_t width, char pad) {
    std::string field(text.substr(0, width));
    field.resize(width, pad);
    record += field;
}

void PutWord(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// These five codes are the ones AnsReader::Read acts on instead of drawing; the two lists must
// stay in step.
bool HeldAsGlyph(std::uint8_t c) { return c != '\t' && c != '\n' && c != '\r' && c != 0x1A && c != 0x1B; }

}  // namespace

Result<std::string> WriteAnsArt(const ArtPicture& picture, const SauceText& text) {
    if (text.title.size() > 35 || text.author.size() > 20 || text.group.size() > 20 || text.date.size() > 8) {
        return ArtFault("SAUCE record", "a text is longer than its field (title 35, author 20, group 20, date 8)");
    }
    if (text.comments.size() > 255) return ArtFault("SAUCE record", "more than 255 comment lines");
    for (const std::string& line : text.comments) {
        if (line.size() > kSauceCommentBytes) return ArtFault("SAUCE record", "a comment line is longer than 64 bytes");
    }
    // Stays -1 when no cell is written; the rows are then skipped and the record gives a height of
    // 0.
    int last_row = -1;
    for (int i = 0; i < kScreenCells; ++i) {
        if (!picture.written[static_cast<std::size_t>(i)]) continue;
        last_row = i / kScreenColumns;
        if (!HeldAsGlyph(picture.cells[static_cast<std::size_t>(i)].character)) {
            return ArtFault(CellPlace(i), "its character (code " + std::to_string(picture.cells[static_cast<std::size_t>(i)].character) +
                                              ") is a control an .ANS file cannot hold as a glyph");
        }
    }

    // The reset makes the terminal's pen match the 0x07 assumed below, whatever was set before.
    std::string out = "\x1b[0m";
    TextAttribute pen = 0x07;
    // Where the cursor stands: a row and column, or just past column 80 of
    // `row` where the next glyph wraps.
    int row = 0;
    int column = 0;
    bool wrapped = false;
    for (int r = 0; r <= last_row; ++r) {
        int last = -1;
        for (int c = 0; c < kScreenColumns; ++c) {
            if (picture.written[static_cast<std::size_t>(r * kScreenColumns + c)]) last = c;
        }
        if (last < 0) continue;
        // After a full row some terminals have already moved down and others wait for the next
        // glyph. A glyph in column 1 lands in the same place on both, but CR LF could skip a row,
        // so the other cases after a full row use an absolute position.
        const bool first_written = picture.written[static_cast<std::size_t>(r * kScreenColumns)];
        // To column 1 of row r.
        if (wrapped && row == r - 1 && first_written) {
            // the glyph wraps there in either reading
        } else if (!wrapped && row < r) {
            for (int k = row; k < r; ++k) out += "\r\n";
        } else if (!(row == r && column == 0 && !wrapped)) {
            out += "\x1b[" + std::to_string(r + 1) + ";1H";
        }
        row = r;
        column = 0;
        wrapped = false;
        int c = 0;
        while (c <= last) {
            const auto index = static_cast<std::size_t>(r * kScreenColumns + c);
            if (!picture.written[index]) {
                int run = 0;
                while (!picture.written[index + static_cast<std::size_t>(run)]) ++run;
                // Moves over the gap and draws no spaces, so the cells read back as unwritten. The
                // run ends at the latest at the written cell in column last.
                out += "\x1b[" + std::to_string(run) + "C";
                c += run;
                continue;
            }
            const Cell cell = picture.cells[index];
            if (cell.attribute != pen) {
                out += Sgr(pen, cell.attribute);
                pen = cell.attribute;
            }
            out += static_cast<char>(cell.character);
            ++c;
        }
        column = last + 1;
        wrapped = column == kScreenColumns;
    }
    out += "\x1b[0m";
    // Taken before the end-of-file byte and the comments are added, so the size in the record
    // covers only the picture.
    const std::size_t content_size = out.size();
    out += '\x1A';
    if (!text.comments.empty()) {
        out += "COMNT";
        for (const std::string& line : text.comments) PutField(out, line, kSauceCommentBytes, ' ');
    }
    // The fields must follow in this order, at the offsets SplitSauce reads: title at 7, author at
    // 42, data type at 94, comment count at 104, flags at 105. Together they make 128 bytes.
    std::string record = "SAUCE00";
    PutField(record, text.title, 35, ' ');
    PutField(record, text.author, 20, ' ');
    PutField(record, text.group, 20, ' ');
    PutField(record, text.date, 8, ' ');
    PutWord(record, static_cast<std::uint32_t>(content_size), 4);
    record += '\x01';  // Character
    record += '\x01';  // ANSi
    PutWord(record, kScreenColumns, 2);
    PutWord(record, static_cast<std::uint32_t>(last_row + 1), 2);
    PutWord(record, 0, 2);
    PutWord(record, 0, 2);
    record += static_cast<char>(text.comments.size());
    record += static_cast<char>(picture.ice ? 1 : 0);
    PutField(record, "IBM VGA", 22, '\0');
    out += record;
    return out;
}

ArtPicture PictureOfPacked(const PackedScreen& image) {
    // Unpacked over two different screens: a cell the picture writes comes
    // out the same on both, a cell it leaves alone keeps each screen's own.
    ScreenBuffer a;
    ScreenBuffer b;
    // The fills differ in character and in attribute, so a cell left alone on both screens can
    // never compare equal.
    a.fill(Cell{0, 0x00});
    b.fill(Cell{1, 0x01});
    UnpackScreen(image, a);
    UnpackScreen(image, b);
    ArtPicture picture;
    for (int i = 0; i < kScreenCells; ++i) {
        if (a[static_cast<std::size_t>(i)] == b[static_cast<std::size_t>(i)]) picture.Put(i, a[static_cast<std::size_t>(i)]);
    }
    return picture;
}

// The codes written are 0-15 for the foreground, 16-23 for the background, 24 for the next row, 25
// for a run of spaces, 26 for a run of one character, 27 to switch blink and 28 to skip cells.
// Bytes from 32 up stand for themselves.
std::vector<std::uint8_t> PackPicture(const ArtPicture& picture) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * kScreenCells);
    TextAttribute attribute = 0;  // the decoder's, before any code
    int row_start = 0;
    for (int r = 0; r < kScreenRows; ++r) {
        int last = kScreenColumns - 1;
        while (last >= 0 && !picture.written[static_cast<std::size_t>(r * kScreenColumns + last)]) --last;
        if (last < 0) continue;
        // The row code moves from the row start, wherever the cells ran to.
        for (; row_start < r * kScreenColumns; row_start += kScreenColumns) out.push_back(24);
        int c = 0;
        while (c <= last) {
            const auto at = [&](int column) { return static_cast<std::size_t>(r * kScreenColumns + column); };
            if (!picture.written[at(c)]) {
                int run = 1;
                while (c + run <= last && run < 256 && !picture.written[at(c + run)]) ++run;
                out.push_back(28);
                // Runs are stored less one, so a byte holds lengths 1 to 256.
                out.push_back(static_cast<std::uint8_t>(run - 1));
                c += run;
                continue;
            }
            const Cell cell = picture.cells[at(c)];
            if (Foreground(cell.attribute) != Foreground(attribute)) out.push_back(static_cast<std::uint8_t>(Foreground(cell.attribute)));
            if (Background(cell.attribute) != Background(attribute)) {
                out.push_back(static_cast<std::uint8_t>(16 + Background(cell.attribute)));
            }
            // Code 27 flips blink and carries no value, so it may be written only on a change; the
            // attribute kept here must follow the decoder's.
            if (Blinks(cell.attribute) != Blinks(attribute)) out.push_back(27);
            attribute = cell.attribute;
            int run = 1;
            while (c + run <= last && run < 256 && picture.written[at(c + run)] && picture.cells[at(c + run)] == cell) ++run;
            // Two bytes for a run of spaces, so it costs no more than plain spaces from a length
            // of 2.
            if (cell.character == ' ' && run >= 2) {
                out.push_back(25);
                out.push_back(static_cast<std::uint8_t>(run - 1));
            } else if (cell.character < 32 || run >= 4) {
                // Characters below 32 would be read as codes, so even a single one takes this
                // three-byte form. For the others it saves a byte from a run of 4 on.
                out.push_back(26);
                out.push_back(static_cast<std::uint8_t>(run - 1));
                out.push_back(cell.character);
            } else {
                // Only one cell is written and the rest of the run is looked at again, so three
                // equal letters come out as three plain bytes.
                run = 1;
                out.push_back(cell.character);
            }
            c += run;
        }
    }
    return out;
}

}  // namespace appgen
