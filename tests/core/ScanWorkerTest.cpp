#include "core/ScanWorker.h"

#include <gtest/gtest.h>

TEST(ScanWorkerTest, SummaryText) {
    core::ScanSummary summary{7, 7, 5, 0};
    EXPECT_EQ(core::SummaryText(summary),
              "扫描目录下共7个文件, 已扫描7个文件\n分离出5个文件, 用时: 0 s");
}
