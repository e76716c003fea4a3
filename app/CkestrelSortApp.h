// The application object: starts the program and runs the main dialog.
#pragma once

class CkestrelSortApp {
public:
    CkestrelSortApp();
    ~CkestrelSortApp();
    CkestrelSortApp(const CkestrelSortApp&) = delete;
    CkestrelSortApp& operator=(const CkestrelSortApp&) = delete;

    // Runs the whole program; false, so no message loop of its own follows.
    // Nothing is configured or stored between runs.
    bool InitInstance();
};

extern CkestrelSortApp theApp;
