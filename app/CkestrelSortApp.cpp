/*
 * Holds the global application object, whose InitInstance blocks in the main dialog's modal run
 * until that dialog closes.
 */
#include "app/CkestrelSortApp.h"

#include "app/CkestrelSortDlg.h"

CkestrelSortApp theApp;

CkestrelSortApp::CkestrelSortApp() = default;
CkestrelSortApp::~CkestrelSortApp() = default;

bool CkestrelSortApp::InitInstance() {
    CkestrelSortDlg dialog;
    dialog.DoModal();
    return false;
}
