// What the worst hostile file costs: a few kilobytes of MP4 whose sample
// tables claim 89 million samples (one track, and 32 copies of it), against
// an ordinary recording of the same size, side by side. Each file is opened
// in a child process of its own, so that its peak memory is its own.
//   hostile_bench FOLDER [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "player/FirstFrame.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

void Patch(std::string* file, std::size_t box, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        (*file)[box + at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    }
}

// Every stsz and stsc of the file claims `count` samples.
std::string Bomb(std::string file, std::uint32_t count) {
    for (std::size_t at = file.find("stsz"); at != std::string::npos;
         at = file.find("stsz", at + 4)) {
        Patch(&file, at, 8, 1);
        Patch(&file, at, 12, count);
    }
    for (std::size_t at = file.find("stsc"); at != std::string::npos;
         at = file.find("stsc", at + 4)) {
        Patch(&file, at, 16, count);
    }
    return file;
}

struct Cost {
    double seconds = 0;
    long peakKiB = 0;
    const char* status = "";
};

// Opens `path` `runs` times in a child; the child reports through a pipe.
Cost Measure(const std::string& path, int runs) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        Cost cost;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) {
            player::Frame frame;
            cost.status =
                playerapi::ReasonCode(player::DecodeFirstFrame(path, player::Limits(), &frame));
        }
        std::string verdict = cost.status;
        for (char& c : verdict) {
            if (c == ' ') c = '_';
        }
        cost.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        cost.peakKiB = usage.ru_maxrss;
        char line[256];
        const int length = std::snprintf(line, sizeof line, "%.6f %ld %s", cost.seconds,
                                         cost.peakKiB, verdict.c_str());
        if (::write(pipeFds[1], line, static_cast<std::size_t>(length)) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char line[256] = {};
    const ssize_t got = ::read(pipeFds[0], line, sizeof line - 1);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    static char status[64];
    Cost cost;
    if (got > 0) std::sscanf(line, "%lf %ld %63s", &cost.seconds, &cost.peakKiB, status);
    cost.status = status;
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    fixtures::RecordingPlan plan;
    const std::string plain = folder + "/plain.mp4";
    fixtures::MustWriteRecording(plain, plan);
    const std::string data = fixtures::ReadFile(plain);
    fixtures::WriteFile(folder + "/bomb.mp4", Bomb(data, 89000000));
    // The same with its track copied 32 times inside the movie box.
    std::string many = Bomb(data, 89000000);
    const std::size_t moov = many.find("moov") - 4;
    const std::size_t trak = many.find("trak") - 4;
    const auto Size = [&many](std::size_t at) {
        return (std::uint32_t{static_cast<unsigned char>(many[at])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(many[at + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(many[at + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(many[at + 3])};
    };
    const std::string track = many.substr(trak, Size(trak));
    const std::uint32_t movie = Size(moov);
    for (int i = 1; i < 32; ++i) many.insert(trak + track.size(), track);
    Patch(&many, moov, 0, movie + 31 * static_cast<std::uint32_t>(track.size()));
    fixtures::WriteFile(folder + "/bomb32.mp4", many);

    const Cost base = Measure(plain, runs);
    std::printf("%-12s %10s %12s %10s  %s\n", "file", "ms/open", "peak MiB", "vs plain", "verdict");
    for (const char* name : {"plain.mp4", "bomb.mp4", "bomb32.mp4"}) {
        const Cost cost = Measure(folder + "/" + name, runs);
        std::printf("%-12s %10.3f %12.1f %9.2fx  %s (peak %.2fx)\n", name, cost.seconds * 1000,
                    cost.peakKiB / 1024.0, cost.seconds / base.seconds, cost.status,
                    static_cast<double>(cost.peakKiB) / static_cast<double>(base.peakKiB));
    }
    return 0;
}
