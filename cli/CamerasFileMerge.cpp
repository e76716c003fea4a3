/*
 * Merges a parsed cameras file into the command-line options: UseCamerasFile reads the file, lets
 * each option-table row with a fromFile hook fill its setting unless that row was given, then
 * ApplyCamerasFile rebuilds the three parallel camera lists with the file's cameras first.
 */
#include "cli/CamerasFileMerge.h"

#include <utility>

#include "cli/OptionTable.h"

namespace cli {

bool ApplyCamerasFile(const CamerasFile& file, Options* options, std::string* error) {
    Options cameras;
    for (const NamedCamera& camera : file.cameras) {
        cameras.samples.push_back(camera.sample);
        cameras.morePictures.push_back(camera.also);
        cameras.cameraFolders.push_back(camera.folder);
    }
    // A sample that already has a camera folder came from an earlier reading of the file and is
    // dropped; the rest came from --sample and keep their pictures, with an empty folder.
    for (std::size_t i = 0; i < options->samples.size(); ++i) {
        if (i < options->cameraFolders.size() && !options->cameraFolders[i].empty()) continue;
        cameras.samples.push_back(options->samples[i]);
        cameras.morePictures.push_back(i < options->morePictures.size()
                                           ? options->morePictures[i]
                                           : std::vector<std::string>());
        cameras.cameraFolders.emplace_back();
    }
    if (cameras.samples.empty() && !options->discover) {
        *error = options->camerasFile + ": no camera: give each a [[camera]] table (or --sample)";
        return false;
    }
    // The lists are moved in only after the check above, so a failure leaves `options` untouched.
    options->samples = std::move(cameras.samples);
    options->morePictures = std::move(cameras.morePictures);
    options->cameraFolders = std::move(cameras.cameraFolders);
    return true;
}

bool UseCamerasFile(const std::vector<bool>& given, Options* options, std::string* error) {
    CamerasFile file;
    if (!ReadCamerasFile(options->camerasFile, &file, error)) return false;
    const std::vector<OptionRow>& table = OptionTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].fromFile != nullptr && !(i < given.size() && given[i])) {
            table[i].fromFile(file, options);
        }
    }
    return ApplyCamerasFile(file, options, error);
}

}  // namespace cli
