#include "linux/icon_theme.h"

#include <string>
#include <system_error>

namespace tarvel {
namespace fs = std::filesystem;

std::optional<fs::path> installed_icon_folder(const fs::path& executable,
                                              std::string_view icon_name) {
    const fs::path bin = executable.parent_path();
    const fs::path lib = bin.parent_path().parent_path();
    if (bin.filename() != "bin" || lib.filename() != "lib") {
        return std::nullopt;
    }
    const fs::path folder = lib.parent_path() / "share" / "icons";
    // The size trays ask for most; every installed size comes from the same install step.
    const fs::path icon = folder / "hicolor" / "22x22" / "apps" / (std::string(icon_name) + ".png");
    std::error_code error;
    if (!fs::is_regular_file(icon, error)) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace tarvel
