#include "app/CkestrelSortApp.h"

#include "app/CkestrelSortDlg.h"

CkestrelSortApp theApp;

CkestrelSortApp::CkestrelSortApp() = default;
CkestrelSortApp::~CkestrelSortApp() = default;

bool CkestrelSortApp::InitInstance() {
    // Nothing is ever stored under this name; it is kept for what it names.
    registryKey_ = "应用程序向导生成的本地应用程序";
    CkestrelSortDlg dialog;
    dialog.DoModal();
    return false;
}
