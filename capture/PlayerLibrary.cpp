#include "capture/PlayerLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "capture/CryptoLibrary.h"

namespace capture {

namespace {

PlayerLibrary& table() {
    static PlayerLibrary library;
    return library;
}

template <typename Fn>
bool Bind(void* (*lookup)(int), int number, Fn* slot) {
    void* address = lookup(number);
    // The library hands out functions as data pointers, as dlsym does.
    *slot = reinterpret_cast<Fn>(address);
    return address != nullptr;
}

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::string();
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool PlayerLibrary::IsComplete() const {
#define KESTREL_PLAYER_PRESENT(number, Name, member, Type) &&member != nullptr
    return true KESTREL_PLAYER_OPERATIONS(KESTREL_PLAYER_PRESENT);
#undef KESTREL_PLAYER_PRESENT
}

const PlayerLibrary& Player() { return table(); }

void InstallPlayer(const PlayerLibrary& library) { table() = library; }

bool BindByOrdinal(void* (*lookup)(int), PlayerLibrary* library) {
    PlayerLibrary bound;
    bool ok = true;
#define KESTREL_PLAYER_BIND(number, Name, member, Type) ok &= Bind(lookup, number, &bound.member);
    KESTREL_PLAYER_OPERATIONS(KESTREL_PLAYER_BIND)
#undef KESTREL_PLAYER_BIND
#define KESTREL_PLAYER_BIND_OPTIONAL(number, Name, member, Type) \
    Bind(lookup, number, &bound.member);
    KESTREL_PLAYER_EXTENSIONS(KESTREL_PLAYER_BIND_OPTIONAL)
#undef KESTREL_PLAYER_BIND_OPTIONAL
    if (ok) *library = bound;
    return ok;
}

bool LoadPlayerLibrary(std::string* error) {
    static std::mutex mutex;
    static bool loaded = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return true;

    // Only where the program itself lies: its own library folder once
    // installed, and then only there, so that a file dropped beside the
    // program is never loaded; beside it in a build, which has no such
    // folder. Never by bare name, which would search the current folder
    // and paths any user can set (LD_LIBRARY_PATH).
    constexpr const char* kName = "librecplay.so";
    const std::string folder = ExecutableFolder();
    if (folder.empty()) {
        if (error) *error = "the program's own folder cannot be found";
        return false;
    }
    const std::string installed = folder + "/" + KESTREL_PLAYER_FOLDER;
    struct stat info {};
    const bool isInstalled = ::stat(installed.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::string own = folder;
    if (isInstalled) {
        // Said as the folder it is, without the way up from the program's.
        char* resolved = ::realpath(installed.c_str(), nullptr);
        own = resolved != nullptr ? resolved : installed;
        std::free(resolved);
    }
    const std::string candidate = own + "/" + kName;
    // Before the libraries it links, and the crypto library with them, are
    // loaded and initialise it their way.
    InitialiseCryptoLibrary();
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        if (error) *error = reason != nullptr ? reason : candidate;
        return false;
    }
    using LookupFn = void* (*)(int);
    auto lookup = reinterpret_cast<LookupFn>(::dlsym(handle, "RecplayOrdinal"));
    PlayerLibrary library;
    if (lookup == nullptr || !BindByOrdinal(lookup, &library)) {
        if (error) *error = "librecplay.so lacks an operation";
        return false;
    }
    // The library stays loaded for the life of the process: its functions are
    // in the table and may be called until exit.
    InstallPlayer(library);
    loaded = true;
    return true;
}

}  // namespace capture
