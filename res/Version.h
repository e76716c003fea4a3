// Version information shown by the about box and carried by the desktop entry.
#pragma once

namespace res::version {

inline constexpr int kFileVersion[4] = {1, 1, 0, 0};
inline constexpr const char* kCompanyName = "Tessaly";
inline constexpr const char* kFileDescription = "kestrelSort";
inline constexpr const char* kFileVersionText = "1.1.0.0";
inline constexpr const char* kInternalName = "kestrelSort";
inline constexpr const char* kLegalCopyright = "Copyright (C) 2026 Tessaly";
inline constexpr const char* kOriginalFilename = "kestrelSort";
inline constexpr const char* kProductName = "Farlo监控通道合并工具";
inline constexpr const char* kProductVersionText = "1.1.0.0";

}  // namespace res::version
