// A drifting camera's snippet: its one line, put into that camera's table,
// gives the camera the copy as a further picture, and nothing else; the
// camera's name, whatever it holds, stays inside the comments.
#include "cli/DriftSnippet.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cli/CamerasFile.h"
#include "tests/fixtures/TempFolder.h"

namespace cli {
namespace {

using Names = std::vector<std::string>;

TEST(DriftSnippetTest, ItsLineGivesTheCameraTheCopyOnlyWhereItIsPutAndNothingPastedAsItIs) {
    const struct {
        const char* what;
        std::string camera;
        double toOthers;
    } cases[] = {
        {"a plain name", "Yard", 2.3},
        {"a name with a newline, a table and quotes", "Yard\n[[camera]]\nname = \"Planted\"\r\\",
         std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempFolder root;
        const std::string copy = root / "proposals/proposal-1/sample \"1\".mp4";
        core::Proposal proposal;
        proposal.kind = core::Proposal::Kind::Drift;
        proposal.camera = 1;
        proposal.distance = 0.27;
        proposal.recentNearness = 0.86;
        proposal.earliestNearness = 0.5;
        proposal.matchName = "yard\n2024-05-01.mp4";
        proposal.toOthers = c.toOthers;
        const std::string snippet = DriftSnippet(proposal, c.camera, 0.28, copy);

        // Pasted as it is, anywhere, it gives no camera anything; its one
        // line with "# " taken away gives the camera the copy.
        Names keys;
        std::string uncommented;
        for (std::size_t at = 0; at < snippet.size();) {
            const std::size_t end = snippet.find('\n', at);
            const std::string line = snippet.substr(at, end - at);
            if (!line.empty() && line[0] != '#') keys.push_back(line.substr(0, line.find(' ')));
            if (line.rfind("# also = ", 0) == 0) uncommented += line.substr(2) + "\n";
            at = end == std::string::npos ? snippet.size() : end + 1;
        }
        EXPECT_EQ(keys, Names{}) << snippet;

        const std::string asItIs = root / "as-it-is.toml";
        fixtures::WriteFile(asItIs, "[[camera]]\nname = \"Gate\"\nsample = \"/g.mp4\"\n" + snippet);
        CamerasFile pasted;
        std::string pastedError;
        ASSERT_TRUE(ReadCamerasFile(asItIs, &pasted, &pastedError)) << pastedError;
        EXPECT_EQ(pasted.cameras.at(0).also, Names{});

        const std::string file = root / "cameras.toml";
        fixtures::WriteFile(file,
                            "[[camera]]\nname = \"Gate\"\nsample = \"/g.mp4\"\n"
                            "[[camera]]\nname = \"Yard\"\nsample = \"/y.mp4\"\n" +
                                uncommented + "[[camera]]\nname = \"Shed\"\nsample = \"/s.mp4\"\n");
        CamerasFile read;
        std::string error;
        ASSERT_TRUE(ReadCamerasFile(file, &read, &error)) << error << "\n" << snippet;
        ASSERT_EQ(read.cameras.size(), 3u);
        EXPECT_EQ(read.cameras[0].also, Names{});
        EXPECT_EQ(read.cameras[1].also, Names{copy});
        EXPECT_EQ(read.cameras[2].also, Names{});
    }
}

}  // namespace
}  // namespace cli
