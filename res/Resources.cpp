/*
 * Builds the main and about dialog templates and a small string table from the product constants.
 * Each template is a function-local static, built on the first call and then returned by
 * reference, so a caller may keep the reference for the rest of the program. The string table is a
 * chain of id checks rather than stored data.
 */
#include "res/Resources.h"

#include "platform/Window.h"
#include "res/Product.h"

namespace res {

using platform::ControlClass;
using namespace platform;  // the style names

// Built once: the title joins the product name and the company with " - ", and each control is
// listed with its id, class, text, position, size and style bits.
const DialogTemplate& MainDialogTemplate() {
    static const DialogTemplate dialog{
        IDD_MAIN,
        std::string(product::kProductName) + " - " + product::kCompany,
        320,
        200,
        /*sizingBorder=*/true,
        /*systemMenu=*/true,
        /*appWindow=*/true,
        "MS Shell Dlg",
        9,
        {
            {IDC_ADD_SAMPLES, ControlClass::Button, "添加样本文件", 11, 107, 49, 14,
             kVisible | kTabStop},
            {IDC_BROWSE_SCAN_DIR, ControlClass::Button, "选择扫描目录", 249, 132, 61, 14,
             kVisible | kTabStop},
            {IDC_BROWSE_RESULT_DIR, ControlClass::Button, "选择结果目录", 249, 157, 61, 14,
             kVisible | kTabStop},
            {IDC_START_STOP, ControlClass::Button, "开始扫描", 249, 179, 61, 14,
             kVisible | kDefPushButton | kTabStop},
            {IDC_SCAN_DIR, ControlClass::Edit, "", 9, 133, 235, 13,
             kVisible | kBorder | kReadOnly | kTabStop},
            {IDC_RESULT_DIR, ControlClass::Edit, "", 9, 157, 235, 13,
             kVisible | kBorder | kReadOnly | kTabStop},
            {IDC_SAMPLE_LIST, ControlClass::ListBox, "", 11, 16, 129, 89,
             kVisible | kBorder | kVScroll | kDisableNoScroll | kTabStop},
            {IDC_DELETE_SAMPLE, ControlClass::Button, "删除样本文件", 60, 107, 27, 14,
             kDisabled | kTabStop},
            {IDC_STATIC, ControlClass::Button, "样本信息", 7, 7, 306, 116, kVisible | kGroupBox},
            {IDC_PROGRESS, ControlClass::Progress, "", 9, 178, 234, 15, kBorder},
            {IDC_PREVIEW, ControlClass::Static, "VIDEO", 142, 15, 170, 106,
             kVisible | kCenter | kCenterImage},
        },
    };
    return dialog;
}

// The version line is built from the major and minor numbers, so 1 and 1 read "1.1" before its
// suffix.
const DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate dialog{
        IDD_ABOUT,
        std::string("关于 ") + product::kName,
        170,
        62,
        /*sizingBorder=*/false,
        /*systemMenu=*/true,
        /*appWindow=*/false,
        "MS Shell Dlg",
        9,
        {
            {IDC_STATIC, ControlClass::Static, "", 14, 14, 20, 20, kVisible | kIcon},
            {IDC_STATIC, ControlClass::Static,
             std::string(product::kName) + "，" + std::to_string(product::kVersionMajor) + "." +
                 std::to_string(product::kVersionMinor) + " 版",
             42, 14, 114, 8, kVisible},
            {IDC_STATIC, ControlClass::Static, product::kCopyright, 42, 26, 114, 8, kVisible},
            {IDOK, ControlClass::Button, "确定", 113, 41, 50, 14,
             kVisible | kDefPushButton | kTabStop},
        },
    };
    return dialog;
}

// Only IDS_ABOUT_MENU and IDS_RECOMMENDED_RULE_MENU give text; any other id gives an empty string
// rather than failing.
std::string LoadString(int id) {
    if (id == IDS_ABOUT_MENU) return std::string("关于 ") + product::kName + "(&A)...";
    // Returned with its %s unfilled, so substituting the rule's name is left to the caller.
    if (id == IDS_RECOMMENDED_RULE_MENU) return "用推荐的匹配规则（%s）(&R)";
    return std::string();
}

}  // namespace res
