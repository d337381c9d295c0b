// Letting go of the pages of mapped files that the process holds but has not changed.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvel {

// Unmaps from this process the resident pages of the files it maps read-only and has not changed
// (the code and constant data of the program and its libraries, fonts, caches), keeping the
// mappings themselves. The pages stay in the system's file cache, and a later access maps them
// again without reading the disk. A program that has put its window away and will sit in the tray
// for hours holds only the code it runs from then on, not what showing the window touched.
// A mapping holding any page of its own (a relocated table, a breakpoint) is left whole, and so is
// everything while a debugger is attached. Returns the bytes let go.
std::size_t release_clean_file_pages();

// The decision for one entry of /proc/PID/smaps (its first line, its Anonymous figure and its
// VmFlags): whether its resident pages can be dropped without changing what the process reads.
bool is_clean_file_mapping(std::string_view maps_line, std::size_t anonymous_kib,
                           std::string_view vm_flags);

}  // namespace tarvel
