/*
 * Defines the about box, built from its resource template and modal to the whole application. On
 * init it sets the main icon, and it exchanges no data.
 */
#include "app/CAboutDlg.h"

#include "res/Resources.h"

CAboutDlg::CAboutDlg(QWidget* parent) : Dialog(res::AboutDialogTemplate(), parent) {
    setWindowModality(Qt::ApplicationModal);
}

CAboutDlg::~CAboutDlg() = default;

bool CAboutDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDialogIcon(res::MainIcon());
    return true;
}

void CAboutDlg::DoDataExchange(platform::DataExchange& exchange) {
    Dialog::DoDataExchange(exchange);
}
