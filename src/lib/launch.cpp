/*
 * Scans the launch arguments for an exact flag; an empty list gives false.
 */
#include "lib/launch.h"

#include <algorithm>

namespace tarvel {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::any_of(args.begin(), args.end(),
                       [flag](const std::string& a) { return a == flag; });
}

}  // namespace tarvel
