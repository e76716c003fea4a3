// Keeps the symbolic links of a scan folder leading to their recordings.
//
// A link in the scan folder may lead to a recording in that same folder.
// When the scan moves the recording, the link (left in place or moved into a
// camera's folder) would lead nowhere; this unit points every such link at
// the recording's new place as soon as it is known, and a link that moves
// after its recording leads to the new place too. Links leading anywhere
// else are left as they are.
//
// Lives on the scan's thread for one scan. It looks at the folder's links
// once, when it is made; a folder without links costs one lstat an entry.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace core {

class LinkKeeper {
public:
    explicit LinkKeeper(const std::string& scanFolder);

    // Tells that the entry `from` (a full path in the scan folder) now lies
    // at `to`.
    void Moved(const std::string& from, const std::string& to);

private:
    std::string folder_;  // the scan folder, resolved
    // A recording's name -> where the links leading to it lie now.
    std::map<std::string, std::vector<std::string>> linksTo_;
    // A link's full path when the scan began -> the name it leads to.
    std::map<std::string, std::string> targetOf_;
    // A moved recording's name -> its new place.
    std::map<std::string, std::string> placeOf_;
};

}  // namespace core
