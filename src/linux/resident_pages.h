// Letting go of the resident pages of the program's code that the hidden program does not use.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvel {

// Unmaps from this process the resident pages of the read-only segments of the program and of
// every library loaded into it (their code and constant data), keeping the mappings themselves.
// The pages stay in the system's file cache, and the next access maps them again without reading
// the disk. A program that has put its window away and will sit in the tray for hours then holds
// only the code it runs from then on, not all that showing the window touched. A mapping holding
// any page of its own (a relocated table, a breakpoint) is left whole, and so is everything while
// a debugger is attached. Returns the bytes let go.
std::size_t release_clean_library_pages();

// The decision for one entry of /proc/PID/smaps (its first line, its Anonymous figure and its
// VmFlags): whether it maps a file read-only and holds only the file's own pages, so that
// dropping them changes nothing the process reads.
bool is_clean_file_mapping(std::string_view maps_line, std::size_t anonymous_kib,
                           std::string_view vm_flags);

}  // namespace tarvel
