#include "linux/icon_theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "ru.tarvel-mirk.office";

struct FolderCase {
    const char* name;
    const char* executable;  // below the temporary root
    const char* icon;        // made below the root, or nullptr
    const char* folder;      // expected below the root, or nullptr
};

class InstalledIconFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(InstalledIconFolder, IsTheInstallationsOwnWhenItHoldsTheIcon) {
    testing::TempDir root;
    if (GetParam().icon != nullptr) {
        fs::create_directories((root / GetParam().icon).parent_path());
        testing::write_file(root / GetParam().icon, "png");
    }
    const auto folder = installed_icon_folder(root / GetParam().executable, kName);
    if (GetParam().folder == nullptr) {
        EXPECT_FALSE(folder.has_value()) << *folder;
    } else {
        ASSERT_TRUE(folder.has_value());
        EXPECT_EQ(*folder, root / GetParam().folder);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InstalledIconFolder,
    ::testing::Values(FolderCase{"installed", "my apps/lib/tarvel-office/bin/tarvel-office",
                                 "my apps/share/icons/hicolor/22x22/apps/ru.tarvel-mirk.office.png",
                                 "my apps/share/icons"},
                      FolderCase{"installed_without_icons",
                                 "usr/lib/tarvel-office/bin/tarvel-office", nullptr, nullptr},
                      FolderCase{"another_programs_icon", "usr/lib/tarvel-office/bin/tarvel-office",
                                 "usr/share/icons/hicolor/22x22/apps/other.png", nullptr},
                      FolderCase{"build_tree", "build/bin/tarvel-office",
                                 "share/icons/hicolor/22x22/apps/ru.tarvel-mirk.office.png",
                                 nullptr},
                      FolderCase{"link_in_the_prefix_bin", "usr/bin/tarvel-office",
                                 "share/icons/hicolor/22x22/apps/ru.tarvel-mirk.office.png",
                                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
