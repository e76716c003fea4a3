// The program's resources: dialog templates, control ids, texts, version
// information and the icon.
#pragma once

#include <string>

#include "platform/gui/DialogTemplate.h"

class QIcon;

namespace res {

inline constexpr int IDD_ABOUT = 100;
inline constexpr int IDS_ABOUT_MENU = 101;
inline constexpr int IDD_MAIN = 102;
// Names the recommended matching rule where its %s stands.
inline constexpr int IDS_RECOMMENDED_RULE_MENU = 103;
inline constexpr int IDR_MAIN_ICON = 128;

inline constexpr int IDC_BROWSE_SCAN_DIR = 1001;
inline constexpr int IDC_RESULT_DIR = 1002;
inline constexpr int IDC_BROWSE_RESULT_DIR = 1003;
inline constexpr int IDC_SAMPLE_LIST = 1005;
inline constexpr int IDC_ADD_SAMPLES = 1006;
inline constexpr int IDC_DELETE_SAMPLE = 1007;
inline constexpr int IDC_PROGRESS = 1009;
inline constexpr int IDC_PREVIEW = 1010;
inline constexpr int IDC_SCAN_DIR = 1011;
inline constexpr int IDC_START_STOP = 1012;
inline constexpr int IDC_STATIC = -1;

inline constexpr unsigned IDM_ABOUT = 0x0010;
inline constexpr unsigned IDM_RECOMMENDED_RULE = 0x0030;

const platform::DialogTemplate& MainDialogTemplate();
const platform::DialogTemplate& AboutDialogTemplate();

// The string table; empty for an id it does not hold.
std::string LoadString(int id);

// The icon drawn at every size it comes in; the build lists the sizes once,
// for this and for the files of the icon theme.
QIcon MainIcon();
inline constexpr int kIconSizes[] = {KESTREL_ICON_SIZES};

}  // namespace res
