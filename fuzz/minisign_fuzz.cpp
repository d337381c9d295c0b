// Feeds arbitrary bytes to the minisign readers as a public key, a signature file and the base64
// text of one; a signature that reads is then checked against a fixed key.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.h"

namespace {

// A small file to verify against, made once: the checks read it from its start every time.
int signed_file() {
    static const int fd = [] {
        const int made = memfd_create("fuzz-package", MFD_CLOEXEC);
        if (made < 0 || write(made, "package", 7) != 7) {
            std::abort();
        }
        return made;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto key = tarvel::minisign::read_public_key(text);
    for (const auto& signature :
         {tarvel::minisign::read_signature(text), tarvel::minisign::read_signature_base64(text)}) {
        if (!signature) {
            continue;
        }
        // A trusted comment is one line of the file; a line break in it would mean the reader
        // let a line run into the next.
        if (signature->trusted_comment.find('\n') != std::string::npos) {
            std::abort();
        }
        tarvel::minisign::PublicKey fixed;
        fixed.key_id = signature->key_id;
        (void)tarvel::minisign::verify_file(key ? *key : fixed, *signature, signed_file());
    }
    return 0;
}
