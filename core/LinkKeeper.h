// Keeps the symbolic links of a scan folder leading to their recordings.
//
// A link in the scan folder may lead to a recording in that same folder.
// When the scan moves the recording, the link (left in place or moved into a
// camera's folder) would lead nowhere; this unit points every such link at
// the recording's new place as soon as it is known, and a link that moves
// after its recording leads to the new place too. Links leading anywhere
// else are left as they are.
//
// Every link is looked at and pointed through the descriptor of the folder
// it lies in (the scan folder as the scan holds it, or a camera's folder),
// never through a path that a link could divert.
//
// Lives on the scan's thread for one scan; the scan folder and the camera
// folders it is told of must outlive it. It looks at the folder's links
// once, when it is made; a folder without links costs one look an entry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Folder.h"

namespace core {

class LinkKeeper {
public:
    explicit LinkKeeper(const platform::Folder& scanFolder);

    // A link that could not be pointed at its recording's new place.
    struct Failure {
        std::string link;  // where the link lies
        int error = 0;     // the system's reason, an errno (0 when none was given)
    };

    // Tells that the entry `from` of the scan folder now lies in the folder
    // `into` as `name`; returns the links that now lead nowhere.
    std::vector<Failure> Moved(const std::string& from, const platform::Folder& into,
                               const std::string& name);

    // Whether the entry `name` of the scan folder, as the scan found it, is
    // a link that leads to an entry of the scan folder: while that entry
    // moves, the link leads nowhere for a moment.
    bool LeadsIntoFolder(const std::string& name) const { return targetOf_.count(name) != 0; }

private:
    // Where a link lies: by name in the scan folder or a camera's folder,
    // and its path, to be said.
    struct Spot {
        std::string path;
        const platform::Folder* folder = nullptr;
        std::string name;
    };

    const platform::Folder& scanFolder_;
    // A recording's name -> where the links leading to it lie now.
    std::map<std::string, std::vector<Spot>> linksTo_;
    // A link's name in the scan folder when the scan began -> the name it
    // leads to.
    std::map<std::string, std::string> targetOf_;
    // A moved recording's name -> its new place.
    std::map<std::string, std::string> placeOf_;
};

}  // namespace core
