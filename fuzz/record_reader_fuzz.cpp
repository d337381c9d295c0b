// Feeds arbitrary bytes to one record reader. A record that reads must survive a round trip:
// written and read again it is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = tarvel::TARVEL_FUZZ_READER(text);
    if (record && tarvel::TARVEL_FUZZ_READER(tarvel::to_json(*record)) != record) {
        std::abort();
    }
    return 0;
}
