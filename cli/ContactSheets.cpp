/*
 * Draws contact sheets as PNG pages. Each scan call (OnSample, OnSamplePicture, OnNamedOnly,
 * OnEntry) becomes a Tile, shrunk at once, and is appended to the Sheet that SheetFor finds or
 * creates by label. SheetFor also records in order_ the order in which sheets first appear.
 * AddTile writes a page the moment a sheet holds kColumns*kRowsPerPage tiles and then drops them,
 * so only the current page's tiles stay in memory. Finish flushes the last partial pages in
 * order_. Text is drawn through a FreeType-backed Font, and each page is written into an unnamed
 * file in the held folder and named only after it is written, with the first failure kept in
 * error_.
 */
#include "cli/ContactSheets.h"

#include "cli/CaseBlindName.h"
#include "cli/PngFile.h"
#include "platform/LeftoverCleaner.h"
#include "platform/NewFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// Colours are BGR like the pictures: the background is near white and frames are light grey.
const char* const kUnmatched = kUnmatchedSheet;
const cv::Scalar kBackground(250, 250, 250);
const cv::Scalar kFrame(200, 200, 200);

// The code points of UTF-8 `text`; a byte that starts no character is
// taken as U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text) {
    std::vector<char32_t> points;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The sequence length comes from the lead byte. Continuation bytes 0x80–0xBF and the
        // overlong leads 0xC0 and 0xC1 get 0, which marks them invalid.
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        // For lengths 2, 3 and 4 the mask is 0x1F, 0x0F and 0x07, keeping only the payload bits of
        // the lead byte.
        char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && at + static_cast<std::size_t>(length) <= text.size();
        for (int i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
            // Each following byte must have the form 10xxxxxx, and its six low bits are shifted
            // in.
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(valid ? point : U'\uFFFD');
        // On an invalid sequence only the lead byte is skipped, so the next byte is tried as a
        // fresh start: 0xE4 followed by 'a' yields U+FFFD and then 'a'.
        at += valid ? static_cast<std::size_t>(length) : 1;
    }
    return points;
}

std::string DistanceText(double distance) {
    // NaN stands for no distance and is shown as a dash; otherwise four decimals are printed, so
    // 0.123456 becomes 0.1235.
    if (std::isnan(distance)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", distance);
    return text;
}

// `picture` fitted into `box` of `canvas`, centred, its aspect kept.
void PlaceFitted(cv::Mat& canvas, const cv::Rect& box, const cv::Mat& picture) {
    if (picture.empty()) return;
    // The smaller ratio makes the picture fit both ways. A 400x300 picture in a 192x142 box gives
    // 0.48 against 0.4733, so the scale is 0.4733 and the size 189x142, set 1 pixel in from the
    // left. The scale may exceed 1, which enlarges the picture.
    const double scale =
        std::min(double(box.width) / picture.cols, double(box.height) / picture.rows);
    // Each side is at least one pixel, so resize never gets an empty size.
    const cv::Size size(std::max(1, int(picture.cols * scale)),
                        std::max(1, int(picture.rows * scale)));
    cv::Mat fitted;
    cv::resize(picture, fitted, size, 0, 0, cv::INTER_AREA);
    const cv::Rect at(box.x + (box.width - size.width) / 2, box.y + (box.height - size.height) / 2,
                      size.width, size.height);
    // The centred rect lies inside box, because each side is at most the box's, so the copy stays
    // inside canvas as long as box does.
    fitted.copyTo(canvas(at));
}

// Wraps the BGR bytes as a height x width three-channel Mat with no row padding, then clones it,
// so the result owns its pixels and outlives `picture`.
cv::Mat MatOf(const core::Picture& picture) {
    return cv::Mat(picture.height, picture.width, CV_8UC3,
                   const_cast<std::uint8_t*>(picture.bgr.data()))
        .clone();
}

}  // namespace

bool IsSheetName(const std::string& name, const std::vector<std::string>& cameraFolders) {
    const std::u16string blind = CaseBlindName(name);
    const std::u16string png = CaseBlindName(".png");
    // A name that is only ".png", or that lacks the ending, is no sheet name. The comparison is
    // made on the case-blind forms throughout.
    if (blind.size() <= png.size() ||
        blind.compare(blind.size() - png.size(), png.size(), png) != 0) {
        return false;
    }
    const std::u16string stem = blind.substr(0, blind.size() - png.size());
    const auto startsWith = [&](const std::string& start) {
        return stem.rfind(CaseBlindName(start), 0) == 0;
    };
    // Any stem that begins with the sample prefix or with the unmatched name counts, whatever
    // follows it.
    if (startsWith("样本-") || startsWith(kUnmatched)) return true;
    for (const std::string& folder : cameraFolders) {
        // An empty folder name would match every stem, so it is skipped.
        if (folder.empty() || !startsWith(folder)) continue;
        // With folder Gate and name gate-12.PNG the stem is gate-12 and the rest is -12, which
        // matches. The rests of gate-x, gate- and gatehouse do not match.
        const std::u16string page = stem.substr(CaseBlindName(folder).size());  // "" or "-N"
        if (page.empty() || (page.size() > 1 && page[0] == u'-' &&
                             page.find_first_not_of(u"0123456789", 1) == std::u16string::npos)) {
            return true;
        }
    }
    return false;
}

std::string FindCjkFont() {
    // Returns the first of three fixed font paths the process can read, or an empty string when it
    // can read none of them.
    for (const char* path : {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                             "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                             "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"}) {
        if (::access(path, R_OK) == 0) return path;
    }
    return "";
}

// Text drawn with FreeType, so that Chinese names show as they are.
class ContactSheets::Font {
public:
    explicit Font(const std::string& path) {
        // If FreeType cannot start, or the face cannot be opened, face_ stays null. Ready is then
        // false and Draw draws nothing.
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) face_ = nullptr;
    }
    ~Font() {
        // The face is released before the library that owns it.
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    bool Ready() const { return face_ != nullptr; }

    // Draws `text` with its baseline at `y` from `x`, in `pixels` high
    // letters, cut with "…" where it would pass `maxWidth`.
    void Draw(cv::Mat& canvas, int x, int y, const std::string& text, int pixels, int maxWidth,
              const cv::Scalar& colour) {
        if (face_ == nullptr) return;
        // A width of 0 makes the glyph width follow the pixel height.
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
        std::vector<char32_t> points = CodePoints(text);
        const int ellipsis = Advance(U'\u2026');
        int width = 0;
        // Widths are summed from glyph advances, so the cut falls by pen position, not by ink
        // extent.
        for (std::size_t i = 0; i < points.size(); ++i) {
            width += Advance(points[i]);
            if (width > maxWidth) {
                // Cut so that the ellipsis fits too.
                while (i > 0 && width + ellipsis > maxWidth) width -= Advance(points[i--]);
                points.resize(i);
                points.push_back(U'\u2026');
                break;
            }
        }
        for (const char32_t point : points) {
            // A character the face cannot load is skipped and does not move the pen.
            if (FT_Load_Char(face_, point, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot glyph = face_->glyph;
            // bitmap_left and bitmap_top place the bitmap relative to the pen and the baseline.
            // Top is measured upward, hence y minus it.
            Blend(canvas, x + glyph->bitmap_left, y - glyph->bitmap_top, glyph->bitmap, colour);
            // The advance is in 26.6 fixed point, so shifting right by 6 gives whole pixels.
            x += static_cast<int>(glyph->advance.x >> 6);
        }
    }

private:
    int Advance(char32_t point) {
        // Loads the glyph for its metrics only. It returns 0 for a character that cannot be
        // loaded, which matches Draw skipping that character.
        if (FT_Load_Char(face_, point, FT_LOAD_DEFAULT) != 0) return 0;
        return static_cast<int>(face_->glyph->advance.x >> 6);
    }

    static void Blend(cv::Mat& canvas, int left, int top, const FT_Bitmap& bitmap,
                      const cv::Scalar& colour) {
        // Each byte is a coverage from 0 to 255, and the pixel is mixed linearly between the
        // canvas and `colour`. Rows and columns outside the canvas are skipped, so a glyph at an
        // edge is clipped.
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const int y = top + static_cast<int>(row);
            if (y < 0 || y >= canvas.rows) continue;
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int x = left + static_cast<int>(column);
                if (x < 0 || x >= canvas.cols) continue;
                const double cover =
                    bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column] / 255.0;
                auto& pixel = canvas.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c) {
                    pixel[c] =
                        cv::saturate_cast<std::uint8_t>(pixel[c] * (1 - cover) + colour[c] * cover);
                }
            }
        }
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// A tile's picture is shrunk when the tile is made, so a full page holds at most 48 small images.
// An empty picture leaves a bare frame.
struct ContactSheets::Tile {
    cv::Mat picture;  // already the size of a tile's picture box, or smaller
    std::string name;
    std::string detail;
};

// `sample` chooses the header, either the sample-picture band or a plain title. pagesWritten
// numbers both the files and the page label.
struct ContactSheets::Sheet {
    std::string name;  // the label, or 未匹配
    bool sample = false;
    cv::Mat samplePicture;
    std::string sampleFile;
    std::vector<Tile> tiles;  // of the page being filled
    int pagesWritten = 0;
};

ContactSheets::ContactSheets(std::string folder, const std::string& font)
    : ContactSheets(platform::Folder::Open(folder), font) {}

ContactSheets::ContactSheets(platform::Folder folder, const std::string& font)
    : folder_(folder.Path()), held_(std::move(folder)), font_(std::make_unique<Font>(font)) {
    // Sheets a killed run left unfinished here are its own, and go.
    if (held_.Valid()) platform::RemoveLeftoverTemporaries(held_.Fd());
}

ContactSheets::~ContactSheets() = default;

bool ContactSheets::Ready() const { return font_->Ready(); }

ContactSheets::Sheet& ContactSheets::SheetFor(const std::string& name, bool sample) {
    // operator[] creates an empty slot for a new name. The first call fixes the sheet's kind and
    // its place in order_, and later calls with a different sample flag keep the first one.
    auto& sheet = sheets_[name];
    if (!sheet) {
        sheet = std::make_unique<Sheet>();
        sheet->name = name;
        sheet->sample = sample;
        order_.push_back(name);
    }
    return *sheet;
}

void ContactSheets::OnSample(const std::string& label, const std::string& path,
                             const core::Picture* picture) {
    Sheet& sheet = SheetFor(label, true);
    // Keeps the text after the last '/'. With no slash, npos+1 wraps to 0 and the whole path is
    // kept.
    sheet.sampleFile = path.substr(path.find_last_of('/') + 1);
    // A null picture keeps any earlier sample picture; with none at all, the header frame stays
    // empty.
    if (picture != nullptr) sheet.samplePicture = MatOf(*picture);
}

ContactSheets::Tile ContactSheets::TileOf(const core::Picture& shown, const std::string& name) {
    Tile tile;
    cv::Mat picture = MatOf(shown);
    // The scale is capped at 1, so TileOf never enlarges. A 1920x1080 picture gives min(1, 0.1,
    // 0.1315) = 0.1, a 192x108 tile.
    const double scale = std::min({1.0, double(SheetLayout::kTileWidth - 8) / picture.cols,
                                   double(SheetLayout::kPictureHeight - 8) / picture.rows});
    cv::resize(
        picture, tile.picture,
        cv::Size(std::max(1, int(picture.cols * scale)), std::max(1, int(picture.rows * scale))), 0,
        0, cv::INTER_AREA);
    tile.name = name;
    return tile;
}

void ContactSheets::OnSamplePicture(const std::string& label, const std::string& path,
                                    const core::Picture* picture) {
    // Without a picture the tile has an empty frame and only the file's name.
    Tile tile = picture != nullptr ? TileOf(*picture, path.substr(path.find_last_of('/') + 1))
                                   : Tile{cv::Mat(), path.substr(path.find_last_of('/') + 1), ""};
    tile.detail = "样本图片";
    AddTile(SheetFor(label, true), std::move(tile));
}

void ContactSheets::OnNamedOnly(const std::string& label, const std::string& name,
                                const std::string& detail) {
    AddTile(SheetFor(label, true), Tile{cv::Mat(), name, detail});
}

void ContactSheets::OnEntry(const core::EntryOutcome& outcome,
                            const std::vector<std::string>& labels) {
    // An entry without a picture gets no tile on any sheet.
    if (!outcome.picture) return;
    Tile tile = TileOf(*outcome.picture, outcome.name);
    // A match goes onto its label's sheet, captioned with its distance, and a recording that
    // became a sample is marked after that distance.
    if (outcome.match >= 0) {
        tile.detail = DistanceText(outcome.distances[static_cast<std::size_t>(outcome.match)]);
        if (outcome.becameSample) tile.detail += "  (样本)";
        AddTile(SheetFor(outcome.matchLabel, true), std::move(tile));
        return;
    }
    // The nearest sample is the smallest non-NaN distance, the first one on ties: distances NaN,
    // 0.31 and 0.27 give index 2.
    int nearest = -1;
    for (std::size_t i = 0; i < outcome.distances.size(); ++i) {
        if (!std::isnan(outcome.distances[i]) &&
            (nearest < 0 ||
             outcome.distances[i] < outcome.distances[static_cast<std::size_t>(nearest)])) {
            nearest = static_cast<int>(i);
        }
    }
    // The detail is a dash when every distance is NaN or the nearest index has no label.
    tile.detail = nearest < 0 || static_cast<std::size_t>(nearest) >= labels.size()
                      ? "-"
                      : labels[static_cast<std::size_t>(nearest)] + " " +
                            DistanceText(outcome.distances[static_cast<std::size_t>(nearest)]);
    // Unmatched tiles go onto a sheet with a title header, no sample picture.
    AddTile(SheetFor(kUnmatched, false), std::move(tile));
}

void ContactSheets::AddTile(Sheet& sheet, Tile tile) {
    sheet.tiles.push_back(std::move(tile));
    // A page is written and cleared as soon as it holds 48 tiles, so the 49th tile starts page
    // two.
    if (static_cast<int>(sheet.tiles.size()) == SheetLayout::kColumns * SheetLayout::kRowsPerPage) {
        WritePage(sheet);
    }
}

void ContactSheets::WritePage(Sheet& sheet) {
    using L = SheetLayout;
    const int header = sheet.sample ? L::kSampleHeaderHeight : L::kTitleHeaderHeight;
    const int tiles = static_cast<int>(sheet.tiles.size());
    // The height follows the tile count, with one empty row when there are no tiles. A title sheet
    // with 7 tiles has 2 rows: 64 + 2*194 + 16 = 468.
    cv::Mat canvas(L::Height(header, tiles), L::kWidth, CV_8UC3, kBackground);
    const cv::Scalar ink(40, 40, 40);
    const cv::Scalar grey(110, 110, 110);
    if (sheet.sample) {
        // The sample's box uses the picture size core::Picture declares. Its name, file and page
        // number go to the right of it, in the remaining width.
        const cv::Rect box(L::kMargin, L::kMargin, core::Picture::kPictureWidth,
                           core::Picture::kPictureHeight);
        cv::rectangle(canvas, box, kFrame);
        PlaceFitted(canvas, box, sheet.samplePicture);
        const int textX = box.x + box.width + 2 * L::kMargin;
        const int textWidth = L::kWidth - textX - L::kMargin;
        font_->Draw(canvas, textX, L::kMargin + 40, sheet.name, 32, textWidth, ink);
        font_->Draw(canvas, textX, L::kMargin + 80, sheet.sampleFile, 20, textWidth, grey);
        // A page number appears only from the second page on.
        if (sheet.pagesWritten > 0) {
            font_->Draw(canvas, textX, L::kMargin + 116,
                        "第" + std::to_string(sheet.pagesWritten + 1) + "页", 20, textWidth, grey);
        }
    } else {
        font_->Draw(canvas, L::kMargin, 44, sheet.name, 32, L::kWidth - 2 * L::kMargin, ink);
    }
    for (int i = 0; i < tiles; ++i) {
        const Tile& tile = sheet.tiles[static_cast<std::size_t>(i)];
        // Tiles fill row by row, so tile 7 lands in column 1 of row 1, at x = 16 + 200 and y =
        // header + 194.
        const int x = L::kMargin + (i % L::kColumns) * L::kTileWidth;
        const int y = header + (i / L::kColumns) * L::kTileHeight;
        // Each cell has a 4-pixel gutter. TileOf already shrank the picture to this 192x142 box,
        // so PlaceFitted here mostly centres it, though a smaller picture is scaled up to fit.
        const cv::Rect box(x + 4, y + 4, L::kTileWidth - 8, L::kPictureHeight - 8);
        cv::rectangle(canvas, box, kFrame);
        PlaceFitted(canvas, box, tile.picture);
        font_->Draw(canvas, x + 4, y + L::kPictureHeight + 14, tile.name, 14, L::kTileWidth - 8,
                    ink);
        font_->Draw(canvas, x + 4, y + L::kPictureHeight + 34, tile.detail, 14, L::kTileWidth - 8,
                    grey);
    }
    // The count is raised before naming, so the first page takes the bare name, the second name-2,
    // and so on.
    ++sheet.pagesWritten;
    const std::string name = sheet.pagesWritten == 1
                                 ? sheet.name
                                 : sheet.name + "-" + std::to_string(sheet.pagesWritten);
    const std::string file = name + ".png";
    // Drawn into a file of its own without a name, and named only when whole
    // and never over another file: a sheet is never seen half written, and
    // a name that is taken keeps its file.
    platform::NewFile sheetFile(held_.Fd(), platform::FileKind::Sheet, 0666);
    const int fd = sheetFile.Descriptor();
    // Each step runs only if the one before it succeeded. fsync comes before Place so that the
    // name appears only on data already flushed.
    const bool written = sheetFile.Created() &&
                         WritePng(fd, canvas.data, canvas.cols, canvas.rows, canvas.step[0]) &&
                         ::fsync(fd) == 0 && sheetFile.Place(file);
    // Only the first failure is kept. EEXIST is worded as a taken name; any other errno is given
    // its strerror text.
    if (!written && error_.empty()) {
        error_ = errno == EEXIST
                     ? "the sheet " + file + " was not drawn: " + folder_ + "/" + file +
                           " exists and is left alone"
                     : "cannot write " + folder_ + "/" + file + ": " + std::strerror(errno);
    }
    // Tiles are dropped whether or not the write succeeded, so a failed page is lost and the next
    // page still takes the next number.
    sheet.tiles.clear();
}

bool ContactSheets::Finish() {
    for (const std::string& name : order_) {
        Sheet& sheet = *sheets_[name];
        // Writes each sheet's partial last page in the order the sheets began. A sheet with no
        // pages yet, such as a sample with no matches, still gets one page with its header.
        if (!sheet.tiles.empty() || sheet.pagesWritten == 0) WritePage(sheet);
    }
    return error_.empty();
}

}  // namespace cli
