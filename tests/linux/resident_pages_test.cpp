#include "linux/resident_pages.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace tarvel {
namespace {

// The resident kibibytes of the mapping that holds `address`, from /proc/self/smaps.
std::size_t resident_kib(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const std::size_t dash = line.find('-');
        if (dash != std::string::npos && line.find(':') > dash && line.find(' ') > dash) {
            const std::uintptr_t begin = std::stoull(line.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(line.substr(dash + 1), nullptr, 16);
            inside = begin <= at && at < end;
        } else if (inside && line.starts_with("Rss:")) {
            return std::stoul(line.substr(4));
        }
    }
    ADD_FAILURE() << "no mapping holds " << address;
    return 0;
}

// The sample library, loaded as the program loads its libraries.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = dlopen(TARVEL_SAMPLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        pages_ = static_cast<const unsigned char*>(dlsym(library_, "sample_pages"));
        names_ = static_cast<const char* const*>(dlsym(library_, "sample_names"));
        size_ = reinterpret_cast<std::size_t (*)()>(dlsym(library_, "sample_size"));
        ASSERT_TRUE(pages_ != nullptr && names_ != nullptr && size_ != nullptr);
    }
    void TearDown() override { dlclose(library_); }

    bool pages_as_built() const {
        for (std::size_t i = 0; i < size_(); ++i) {
            if (pages_[i] != static_cast<unsigned char>(i * 7 % 251)) {
                return false;
            }
        }
        return true;
    }

    void* library_ = nullptr;
    const unsigned char* pages_ = nullptr;
    const char* const* names_ = nullptr;
    std::size_t (*size_)() = nullptr;
};

TEST_F(LoadedLibrary, ConstantPagesAreLetGoAndReadBackTheSame) {
    ASSERT_TRUE(pages_as_built());
    ASSERT_GE(resident_kib(pages_), size_() / 1024);

    EXPECT_GE(release_clean_library_pages(), size_());

    EXPECT_LT(resident_kib(pages_), size_() / 1024);
    EXPECT_TRUE(pages_as_built());
    EXPECT_EQ(size_(), 64u * 4096u);
}

// The relocated table holds the loader's pointers, not the file's bytes: it must survive.
TEST_F(LoadedLibrary, TheRelocatedTableKeepsItsPointers) {
    const char* const before[] = {names_[0], names_[1], names_[2]};

    release_clean_library_pages();

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(names_[i], before[i]);
    }
    EXPECT_STREQ(names_[0], "один");
    EXPECT_STREQ(names_[2], "три");
}

// Other files the process maps are not its code: they stay as they are.
TEST(ResidentPages, AMappedDataFileIsLeftAlone) {
    testing::TempDir dir;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    testing::write_file(dir / "data", std::string(16 * page, 'x'));
    const int fd = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = mmap(nullptr, 16 * page, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    const auto* data = static_cast<const volatile char*>(map);
    for (std::size_t i = 0; i < 16; ++i) {
        (void)data[i * page];
    }

    release_clean_library_pages();

    EXPECT_EQ(resident_kib(map), 16 * page / 1024);
    munmap(map, 16 * page);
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
