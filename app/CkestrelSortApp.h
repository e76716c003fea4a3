// The application object: starts the program and runs the main dialog.
#pragma once

#include <string>

class CkestrelSortApp {
public:
    CkestrelSortApp();
    ~CkestrelSortApp();
    CkestrelSortApp(const CkestrelSortApp&) = delete;
    CkestrelSortApp& operator=(const CkestrelSortApp&) = delete;

    // Runs the whole program; false, so no message loop of its own follows.
    bool InitInstance();

    const std::string& RegistryKey() const { return registryKey_; }

private:
    std::string registryKey_;
};

extern CkestrelSortApp theApp;
