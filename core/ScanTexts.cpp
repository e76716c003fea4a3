/*
 * Builds the Chinese texts a scan ends with or asks about: unusable folders, a sample without a
 * picture, failed moves and the summaries. Frame statuses, move results and errno values map to
 * fixed phrases, and an errno with no phrase falls back to the system's strerror text. Summaries
 * are formatted into a 256-byte buffer, then get a line for unmoved recordings and one for links
 * not repointed. ResultFolderText looks at the disk to choose between a cannot-write text and a
 * cannot-create text.
 */
#include "core/ScanTexts.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace core {

std::string UnreadableFolderText(const std::string& folder) {
    return "无法读取扫描目录：" + folder + "\n请确认该目录存在并且可以读取。";
}

std::string BusyFolderText(const std::string& folder) {
    return "另一次扫描正在使用此目录：" + folder + "\n请等那次扫描结束后再开始。";
}

// Why a recording gave no picture, in the window's words.
std::string FrameStatusText(playerapi::FrameStatus status) {
    switch (status) {
        case playerapi::FrameStatus::NotAFile:
            return "不是普通文件";
        case playerapi::FrameStatus::CannotOpen:
            return "无法打开";
        case playerapi::FrameStatus::NotARecording:
            return "不是录像文件";
        case playerapi::FrameStatus::NoPicture:
            return "录像中没有可解码的图像";
        case playerapi::FrameStatus::TimedOut:
            return "解码超时";
        // Ok, and any value the switch does not list, falls through to the unknown-reason text
        // below.
        case playerapi::FrameStatus::Ok:
            break;
    }
    return "原因不明";
}

std::string SampleWithoutPictureText(const std::string& label, const std::string& path,
                                     playerapi::FrameStatus why) {
    return label + " 无法取得图像（" + FrameStatusText(why) + "）：" + path +
           "\n该样本对应的录像将留在扫描目录中。\n是否继续扫描？";
}

namespace {

// The system's reason (an errno) in the words of the summary.
std::string ReasonText(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "没有权限";
        case EROFS:
            return "文件系统是只读的";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足";
        case ENOTDIR:
            return "结果目录中的样本文件夹不是文件夹";
        case ELOOP:
            return "相机目录是符号链接";
        case ENOENT:
            return "文件或文件夹不存在";
        case EIO:
            return "读写错误";
        case EBUSY:
        case ETXTBSY:
            return "文件正被使用";
        // An error of 0 records no reason, so it gets the unknown-reason text rather than
        // strerror(0).
        case 0:
            return "原因不明";
        default:
            return std::string("系统错误：") + std::strerror(error);
    }
}

}  // namespace

std::string MoveFailureText(const platform::MoveOutcome& outcome) {
    switch (outcome.result) {
        case platform::MoveResult::DestinationExists:
            return "结果目录中已有同名文件";
        case platform::MoveResult::NotAFile:
            return "不是普通文件";
        case platform::MoveResult::SourceChanged:
            return "录像在移动时仍在写入，下次扫描时再移动";
        case platform::MoveResult::WriterUnknown:
            return "无法确定是否仍有程序在写入该录像，录像留在原处";
        case platform::MoveResult::Stopped:
            return "扫描已停止";
        // Moved and Failed have no phrase of their own: the errno kept in outcome.error picks the
        // text through ReasonText.
        case platform::MoveResult::Moved:
        case platform::MoveResult::Failed:
            break;
    }
    return ReasonText(outcome.error);
}

std::string DryRunSummaryText(const ScanSummary& summary, int matches) {
    // snprintf cuts the text short at the buffer's size rather than writing past it.
    char text[256];
    std::snprintf(
        text, sizeof text,
        "扫描目录下共%d个文件, 已扫描%d个文件\n可分离出%d个文件（试运行，未移动任何文件）, "
        "用时: %d s",
        summary.total, summary.processed, matches, summary.seconds);
    return text;
}

std::string SummaryText(const ScanSummary& summary) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "扫描目录下共%d个文件, 已扫描%d个文件\n分离出%d个文件, 用时: %d s", summary.total,
                  summary.processed, summary.moved, summary.seconds);
    std::string said = text;
    // Only the first failure's reason is given. For example, unmoved 3 with a first failure of
    // DestinationExists adds "3个文件与样本匹配但未能移动：结果目录中已有同名文件".
    if (summary.unmoved > 0) {
        said += "\n" + std::to_string(summary.unmoved) + "个文件与样本匹配但未能移动：" +
                MoveFailureText(summary.firstFailure);
    }
    // Likewise, only firstLinkError is put into words, however many links failed.
    if (summary.linksNotRepointed > 0) {
        said += "\n" + std::to_string(summary.linksNotRepointed) + "个链接未能指向移动后的录像：" +
                ReasonText(summary.firstLinkError);
    }
    return said;
}

std::string ResultFolderText(const std::string& folder, int error) {
    struct stat info {};
    // stat follows symlinks. An existing directory means the folder is there but could not be
    // written, so the reason comes from error. A missing path, or one that is not a directory,
    // gets the cannot-create text, which does not use error.
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return "无法写入结果目录：" + folder + "\n" + ReasonText(error) + "。";
    }
    return "无法创建结果目录：" + folder + "\n请确认该目录的上级目录存在并且可以写入。";
}

}  // namespace core
