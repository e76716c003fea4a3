// Contact sheets: one PNG a sample, named after its label (样本-1.png, …):
// the sample's picture large with its file's name, then a grid of the
// pictures of every recording that went (or on a dry run would go) to it,
// each captioned with its name and distance; and 未匹配.png for the
// recordings that matched no sample, each with its nearest sample. A sheet
// whose grid is full goes on in 样本-1-2.png, 样本-1-3.png, ….
//
// The pictures are the ones the scan grabbed anyway, shrunk to tiles as they
// come; only the tiles of each sheet's current page are kept, so memory does
// not grow with the number of recordings. Used on the scan's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ScanObserver.h"
#include "platform/Folder.h"

namespace cli {

// The layout, in pixels; a sheet's height follows from its number of rows.
struct SheetLayout {
    static constexpr int kMargin = 16;
    static constexpr int kColumns = 6;
    static constexpr int kRowsPerPage = 8;
    static constexpr int kTileWidth = 200;
    static constexpr int kPictureHeight = 150;  // of a tile's picture box
    static constexpr int kCaptionHeight = 44;   // two lines under it
    static constexpr int kTileHeight = kPictureHeight + kCaptionHeight;
    static constexpr int kWidth = 2 * kMargin + kColumns * kTileWidth;
    // The band above the grid: the sample's picture and name, or a title.
    static constexpr int kSampleHeaderHeight = core::Picture::kPictureHeight + 2 * kMargin;
    static constexpr int kTitleHeaderHeight = 64;
    static constexpr int Height(int headerHeight, int tiles) {
        const int rows = tiles > 0 ? (tiles + kColumns - 1) / kColumns : 1;
        return headerHeight + rows * kTileHeight + kMargin;
    }
};

// Whether `name` is one a sheet may take (样本-….png, 未匹配….png, and for
// each named camera's folder F, F.png and F-N.png), as a disk blind to case
// compares names: there "GATE.PNG" is the sheet Gate.png.
bool IsSheetName(const std::string& name, const std::vector<std::string>& cameraFolders);

// The name of the sheet of recordings that matched no camera, which no
// camera's folder may have.
inline constexpr const char* kUnmatchedSheet = "未匹配";

// Where a font with the Chinese characters lies, or empty.
std::string FindCjkFont();

class ContactSheets {
public:
    // `folder` exists; `font` is a font file FreeType reads.
    ContactSheets(std::string folder, const std::string& font);
    // The same into `folder` as held already (a folder of the program's own
    // making, reached by descriptor, never by its path again).
    ContactSheets(platform::Folder folder, const std::string& font);
    ~ContactSheets();
    ContactSheets(const ContactSheets&) = delete;
    ContactSheets& operator=(const ContactSheets&) = delete;

    // False when the font could not be read.
    bool Ready() const;

    void OnSample(const std::string& label, const std::string& path, const core::Picture* picture);
    // Another picture of that sample's camera: a tile of its own at the head
    // of the camera's sheet.
    void OnSamplePicture(const std::string& label, const std::string& path,
                         const core::Picture* picture);
    // A tile on `label`'s sheet for a recording whose picture is not at hand:
    // its frame empty, `name` and `detail` under it.
    void OnNamedOnly(const std::string& label, const std::string& name, const std::string& detail);
    // `labels`: every sample's label so far, in order (for the nearest one).
    void OnEntry(const core::EntryOutcome& outcome, const std::vector<std::string>& labels);
    // Writes what is left; false when a sheet could not be written (why:
    // Error()).
    bool Finish();
    const std::string& Error() const { return error_; }

private:
    struct Tile;
    struct Sheet;
    class Font;

    Sheet& SheetFor(const std::string& name, bool sample);
    void AddTile(Sheet& sheet, Tile tile);
    static Tile TileOf(const core::Picture& picture, const std::string& name);
    void WritePage(Sheet& sheet);

    std::string folder_;  // its path, for messages
    platform::Folder held_;
    std::unique_ptr<Font> font_;
    std::map<std::string, std::unique_ptr<Sheet>> sheets_;
    std::vector<std::string> order_;  // sheets in the order they began
    std::string error_;
};

}  // namespace cli
