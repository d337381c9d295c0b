// A library for the resident pages test: constant data many pages long, and a table of pointers
// that the loader relocates when it loads the library.
#include <cstddef>

namespace {

constexpr std::size_t kSize = 64 * 4096;

struct Pages {
    unsigned char bytes[kSize];
};

constexpr Pages make_pages() {
    Pages pages{};
    for (std::size_t i = 0; i < kSize; ++i) {
        pages.bytes[i] = static_cast<unsigned char>(i * 7 % 251);
    }
    return pages;
}

}  // namespace

extern "C" {

extern const Pages sample_pages;
const Pages sample_pages = make_pages();

extern const char* const sample_names[];
const char* const sample_names[] = {"один", "два", "три"};

std::size_t sample_size() {
    return kSize;
}
}
