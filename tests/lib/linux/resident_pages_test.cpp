/*
 * Checks that clean file-backed pages can be dropped from memory without changing what the process
 * reads. The fixture maps a temporary file with known contents, touches its pages so that they are
 * resident, calls release_clean_file_pages, and then compares memory with the file and with the
 * kernel's own count in smaps. A separate table feeds is_clean_file_mapping with smaps text, so
 * the choice of mappings is tested without having to create each kind.
 */
#include "lib/linux/resident_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace tarvel {
namespace {

constexpr std::size_t kPages = 64;

// The resident kibibytes of the mapping that starts at `address`, from /proc/self/smaps.
std::size_t resident_kib(const void* address) {
    char start[32];
    // Headers in smaps begin with the start address in lower-case hex and a dash; keeping the dash
    // prevents a match on a longer address with the same leading digits.
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        // A mapping's header has its first dash before the first colon and the first space, as in
        // 7f00-7f10 r-xp. Counter lines such as Rss: have no such dash. Each new header sets
        // inside again, so a count from the next mapping cannot be taken for this one.
        if (line.find('-') != std::string::npos && line.find(':') > line.find('-') &&
            line.find(' ') > line.find('-')) {
            inside = line.starts_with(start);
        } else if (inside && line.starts_with("Rss:")) {
            return std::stoul(line.substr(4));
        }
    }
    // A plain 0 would look like a successful release, so a mapping that is not found has to fail
    // the test.
    ADD_FAILURE() << "no mapping at " << start;
    return 0;
}

// A file of kPages pages, page i filled with the byte 'a' + i % 26, mapped privately.
class FileMapping : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::string contents;
        for (std::size_t i = 0; i < kPages; ++i) {
            contents.append(page_, static_cast<char>('a' + i % 26));
        }
        testing::write_file(dir_ / "data", contents);
        // Read-only access is enough even for the writable mappings, because writes to a private
        // mapping go to copies and never reach the file.
        fd_ = open((dir_ / "data").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (map_ != MAP_FAILED) {
            munmap(map_, kPages * page_);
        }
        close(fd_);
    }
    char* map(int protection) {
        map_ = mmap(nullptr, kPages * page_, protection, MAP_PRIVATE, fd_, 0);
        EXPECT_NE(map_, MAP_FAILED);
        return static_cast<char*>(map_);
    }
    void touch_all(const char* data) {
        for (std::size_t i = 0; i < kPages; ++i) {
            // One read faults in the whole page, and volatile keeps the compiler from removing a
            // read whose value is unused.
            volatile char c = data[i * page_];
            (void)c;
        }
    }
    bool reads_as_file(const char* data) {
        for (std::size_t i = 0; i < kPages; ++i) {
            // The first and last bytes are compared, so a page that is only partly right at its
            // edges is noticed.
            if (data[i * page_] != static_cast<char>('a' + i % 26) ||
                data[i * page_ + page_ - 1] != static_cast<char>('a' + i % 26)) {
                return false;
            }
        }
        return true;
    }

    testing::TempDir dir_;
    std::size_t page_ = 0;
    int fd_ = -1;
    void* map_ = MAP_FAILED;
};

TEST_F(FileMapping, ReadOnlyPagesAreLetGoAndReadBackTheSame) {
    const char* data = map(PROT_READ);
    touch_all(data);
    ASSERT_GE(resident_kib(data), kPages * page_ / 1024);

    // The call covers the whole process, so other mappings may add to the total; only a lower
    // bound can be checked.
    EXPECT_GE(release_clean_file_pages(), kPages * page_);

    // This must come before reads_as_file, which faults the pages back in. With 4096-byte pages
    // the count falls from 256 KiB to 0.
    EXPECT_EQ(resident_kib(data), 0u);
    EXPECT_TRUE(reads_as_file(data));
}

// A relocated table is written, then made read-only: its changed page must survive, or the
// program would read the file's bytes where its own were.
TEST_F(FileMapping, AReadOnlyMappingWithAChangedPageIsKeptWhole) {
    char* data = map(PROT_READ | PROT_WRITE);
    touch_all(data);
    data[3 * page_] = '!';
    ASSERT_EQ(mprotect(data, kPages * page_, PROT_READ), 0);

    release_clean_file_pages();

    EXPECT_EQ(data[3 * page_], '!');
    // One changed page keeps the other 63 resident too: the mapping is taken or left as a whole.
    EXPECT_GE(resident_kib(data), kPages * page_ / 1024);
}

TEST_F(FileMapping, AWritableMappingIsKept) {
    char* data = map(PROT_READ | PROT_WRITE);
    touch_all(data);
    data[5 * page_] = '!';

    release_clean_file_pages();

    EXPECT_EQ(data[5 * page_], '!');
}

struct MappingCase {
    const char* name;
    const char* line;
    std::size_t anonymous_kib;
    const char* vm_flags;
    bool clean;
};

class CleanFileMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(CleanFileMapping, IsDecidedFromTheEntry) {
    EXPECT_EQ(is_clean_file_mapping(GetParam().line, GetParam().anonymous_kib, GetParam().vm_flags),
              GetParam().clean);
}

// RelocatedTable differs from ConstantData mainly by its 4 KiB of anonymous memory, which marks
// pages the file cannot restore. Writable is refused even with none. A path alone is not enough:
// device, memfd and SYSV entries have one too, but dropping their pages is not the same as
// dropping a cached disk file. A locked mapping (lo) and one without read permission are also
// refused.
INSTANTIATE_TEST_SUITE_P(
    Entries, CleanFileMapping,
    ::testing::Values(
        MappingCase{"Code", "7f00-7f10 r-xp 00001000 08:01 42   /usr/lib/libx.so", 0,
                    " rd ex mr mw me sd", true},
        MappingCase{"ConstantData", "7f10-7f20 r--p 00011000 08:01 42 /usr/lib/libx.so", 0,
                    " rd mr mw me sd", true},
        MappingCase{"SharedReadOnlyCache", "7f20-7f30 r--s 00000000 08:01 7 /var/cache/f.cache", 0,
                    " rd sh mr mw me ms sd", true},
        MappingCase{"PathWithSpaces", "7f20-7f30 r--p 00000000 08:01 7 /home/a b/font.ttf", 0,
                    " rd mr mw me sd", true},
        MappingCase{"RelocatedTable", "7f20-7f30 r--p 00021000 08:01 42 /usr/lib/libx.so", 4,
                    " rd mr mw me ac sd", false},
        MappingCase{"Writable", "7f30-7f40 rw-p 00022000 08:01 42 /usr/lib/libx.so", 0,
                    " rd wr mr mw me ac sd", false},
        MappingCase{"Heap", "5500-5600 rw-p 00000000 00:00 0   [heap]", 0, " rd wr mr", false},
        MappingCase{"Anonymous", "7f40-7f50 r--p 00000000 00:00 0", 0, " rd mr", false},
        MappingCase{"VirtualDso", "7ff0-7ff2 r-xp 00000000 00:00 0 [vdso]", 0, " rd ex", false},
        MappingCase{"Device", "7f50-7f60 r--s 00000000 00:05 9 /dev/dri/renderD128", 0,
                    " rd sh mr io pf", false},
        MappingCase{"MemoryFile", "7f60-7f70 r--s 00000000 00:01 9 /memfd:wayland (deleted)", 0,
                    " rd sh mr mw me ms", false},
        MappingCase{"SharedMemory", "7f70-7f80 r--s 00000000 00:01 9 /SYSV00000000 (deleted)", 0,
                    " rd sh mr", false},
        MappingCase{"Locked", "7f80-7f90 r-xp 00000000 08:01 42 /usr/lib/libx.so", 0,
                    " rd ex mr mw me lo", false},
        MappingCase{"Unreadable", "7f90-7fa0 ---p 00000000 08:01 42 /usr/lib/libx.so", 0,
                    " mr mw me", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvel
