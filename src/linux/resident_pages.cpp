#include "linux/resident_pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tarvel {

namespace {

// The line from its field `index` on; fields are separated by runs of spaces.
std::string_view from_field(std::string_view line, int index) {
    for (int i = 0;; ++i) {
        const std::size_t begin = line.find_first_not_of(' ');
        if (begin == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(begin);
        if (i == index) {
            return line;
        }
        const std::size_t end = line.find(' ');
        if (end == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(end);
    }
}

std::string_view field(std::string_view line, int index) {
    const std::string_view rest = from_field(line, index);
    return rest.substr(0, rest.find(' '));
}

std::uintptr_t hex(std::string_view text) {
    std::uintptr_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

// The number after a figure's name: "Rss:   12 kB" is 12.
std::size_t number_of(std::string_view line) {
    std::size_t value = 0;
    const std::string_view number = field(line, 1);
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

bool is_smaps_header(std::string_view line) {
    // "start-end perms …"; the figures' lines begin with a capitalised name and a colon.
    const std::size_t dash = line.find('-');
    return dash != std::string_view::npos && dash > 0 && line.find(':') > dash &&
           line.find(' ') > dash;
}

bool debugger_attached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("TracerPid:")) {
            return number_of(line) != 0;
        }
    }
    return false;
}

}  // namespace

bool is_clean_file_mapping(std::string_view maps_line, std::size_t anonymous_kib,
                           std::string_view vm_flags) {
    const std::string_view perms = field(maps_line, 1);
    // The path is the rest of the line, and may hold spaces.
    const std::string_view path = from_field(maps_line, 5);
    if (perms.size() != 4 || perms[0] != 'r' || perms[1] == 'w' || anonymous_kib != 0) {
        return false;
    }
    // Only files: not devices (whose pages are not the file's), memory files or shared memory.
    if (!path.starts_with('/') || path.starts_with("/dev/") || path.starts_with("/memfd:") ||
        path.starts_with("/SYSV")) {
        return false;
    }
    // Locked pages stay by request; I/O and raw page mappings are not backed by a file's pages.
    for (int i = 0;; ++i) {
        const std::string_view flag = field(vm_flags, i);
        if (flag.empty()) {
            break;
        }
        if (flag == "lo" || flag == "io" || flag == "pf") {
            return false;
        }
    }
    return true;
}

namespace {

// A mapping that is_clean_file_mapping() accepts, with pages resident.
struct CleanMapping {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::size_t resident_kib = 0;
};

std::vector<CleanMapping> clean_file_mappings() {
    std::vector<CleanMapping> found;
    std::ifstream smaps("/proc/self/smaps");
    std::string header;
    std::size_t rss = 0;
    std::size_t anonymous = 0;
    std::string line;
    while (std::getline(smaps, line)) {
        if (is_smaps_header(line)) {
            header = line;
            rss = 0;
            anonymous = 0;
        } else if (line.starts_with("Rss:")) {
            rss = number_of(line);
        } else if (line.starts_with("Anonymous:")) {
            anonymous = number_of(line);
        } else if (line.starts_with("VmFlags:") && rss != 0 && !header.empty() &&
                   is_clean_file_mapping(header, anonymous, std::string_view(line).substr(8))) {
            // VmFlags is the last line of an entry.
            const std::string_view range = field(header, 0);
            const std::size_t dash = range.find('-');
            found.push_back({hex(range.substr(0, dash)), hex(range.substr(dash + 1)), rss});
        }
    }
    return found;
}

struct Release {
    const std::vector<CleanMapping>* mappings;
    std::uintptr_t page;
    std::size_t released = 0;
};

// One loaded object: its segments that nothing writes, less the table the loader relocates and
// then write-protects.
int release_object_pages(dl_phdr_info* info, std::size_t, void* data) {
    auto& release = *static_cast<Release*>(data);
    const auto down = [&](std::uintptr_t address) { return address & ~(release.page - 1); };
    const auto up = [&](std::uintptr_t address) { return down(address + release.page - 1); };
    std::uintptr_t relro_begin = 0;
    std::uintptr_t relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type == PT_GNU_RELRO) {
            relro_begin = down(info->dlpi_addr + header.p_vaddr);
            relro_end = up(info->dlpi_addr + header.p_vaddr + header.p_memsz);
        }
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0) {
            continue;
        }
        const std::uintptr_t begin = down(info->dlpi_addr + header.p_vaddr);
        const std::uintptr_t end = up(info->dlpi_addr + header.p_vaddr + header.p_memsz);
        for (const CleanMapping& mapping : *release.mappings) {
            const bool inside = mapping.begin >= begin && mapping.end <= end;
            const bool relocated = mapping.begin < relro_end && relro_begin < mapping.end;
            if (inside && !relocated &&
                madvise(reinterpret_cast<void*>(mapping.begin), mapping.end - mapping.begin,
                        MADV_DONTNEED) == 0) {
                release.released += mapping.resident_kib * 1024;
            }
        }
    }
    return 0;
}

}  // namespace

std::size_t release_clean_library_pages() {
    if (debugger_attached()) {
        return 0;
    }
    const std::vector<CleanMapping> mappings = clean_file_mappings();
    Release release{&mappings, static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE))};
    // Only the loaded objects' own segments, and under the loader's lock: no object can be
    // unloaded, and its address range given to other memory, while its pages are let go.
    dl_iterate_phdr(&release_object_pages, &release);
    return release.released;
}

}  // namespace tarvel
