#include "api/token_store.h"

#include <string>

namespace tarvel {

std::string token_entry_name(std::string_view account_id) {
    // The single employee of installations older than several bindings kept the plain name.
    if (account_id == "main") {
        return "device-token";
    }
    return "device-token-" + std::string(account_id);
}

}  // namespace tarvel
