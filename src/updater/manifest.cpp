#include "updater/manifest.h"

#include <optional>
#include <utility>

#include "base/json_reader.h"

namespace tarvel::updater {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kProcessor = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kProcessor = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kProcessor = "i686";
#elif defined(__arm__)
constexpr std::string_view kProcessor = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kProcessor = "riscv64";
#else
#error "no update platform key for this processor"
#endif

Unexpected<Error> invalid(std::string detail) {
    return Unexpected{Error{ErrorKind::ManifestInvalid, std::move(detail)}};
}

// A field that must be text when it is there; nullopt for a value of another JSON type.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* name) {
    const auto field = object.find(name);
    if (field == object.end()) {
        return std::string();
    }
    if (!field->is_string()) {
        return std::nullopt;
    }
    return field->get<std::string>();
}

Result<std::string, Error> required_text(const nlohmann::json& object, const char* name) {
    const auto field = object.find(name);
    if (field == object.end()) {
        return invalid("no field \"" + std::string(name) + "\"");
    }
    if (!field->is_string() || field->get_ref<const std::string&>().empty()) {
        return invalid("field \"" + std::string(name) + "\" is not text");
    }
    return field->get<std::string>();
}

}  // namespace

std::vector<std::string> platform_keys() {
    const std::string base = "linux-" + std::string(kProcessor);
    return {base + "-app", base};
}

Result<Release, Error> read_manifest(std::string_view text, const std::vector<std::string>& keys) {
    const auto document = json::parse_strict(text);
    if (!document) {
        return invalid("not JSON");
    }
    if (!document->is_object()) {
        return invalid("not a JSON object");
    }
    Release release;
    release.version = TARVEL_TRY(required_text(*document, "version"));
    const auto notes = optional_text(*document, "notes");
    const auto pub_date = optional_text(*document, "pub_date");
    if (!notes || !pub_date) {
        return invalid("field \"notes\" or \"pub_date\" is not text");
    }
    release.notes = *notes;
    release.pub_date = *pub_date;

    const nlohmann::json* entry = &*document;
    if (const auto platforms = document->find("platforms"); platforms != document->end()) {
        if (!platforms->is_object()) {
            return invalid("field \"platforms\" is not an object");
        }
        entry = nullptr;
        for (const auto& key : keys) {
            if (const auto found = platforms->find(key); found != platforms->end()) {
                entry = &*found;
                release.platform = key;
                break;
            }
        }
        if (entry == nullptr) {
            std::string wanted;
            for (const auto& key : keys) {
                wanted += (wanted.empty() ? "" : ", ") + key;
            }
            return invalid("no package for this platform (" + wanted + ")");
        }
        if (!entry->is_object()) {
            return invalid("platform entry is not an object");
        }
    }
    release.url = TARVEL_TRY(required_text(*entry, "url"));
    release.signature = TARVEL_TRY(required_text(*entry, "signature"));
    return release;
}

}  // namespace tarvel::updater
