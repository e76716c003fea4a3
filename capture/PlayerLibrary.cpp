#include "capture/PlayerLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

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

    // Only where the program itself lies: beside it in a build, in its own
    // library folder once installed. Never by bare name, which would search
    // the current folder and paths any user can set (LD_LIBRARY_PATH).
    constexpr const char* kName = "librecplay.so";
    const std::string folder = ExecutableFolder();
    if (folder.empty()) {
        if (error) *error = "the program's own folder cannot be found";
        return false;
    }
    void* handle = nullptr;
    std::string errors;
    for (const std::string& candidate :
         {folder + "/" + kName, folder + "/" + KESTREL_PLAYER_FOLDER + "/" + kName}) {
        handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) break;
        const char* reason = ::dlerror();
        errors += (errors.empty() ? "" : "; ") + std::string(reason ? reason : candidate);
    }
    if (handle == nullptr) {
        if (error) *error = errors;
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
