#include "updater/manifest.h"

#include <optional>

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

Result<std::string, std::string> required_text(const nlohmann::json& object, const char* name) {
    const auto field = object.find(name);
    if (field == object.end()) {
        return Unexpected{"в манифесте нет поля «" + std::string(name) + "»"};
    }
    if (!field->is_string() || field->get_ref<const std::string&>().empty()) {
        return Unexpected{"поле «" + std::string(name) + "» манифеста не текст"};
    }
    return field->get<std::string>();
}

}  // namespace

std::vector<std::string> platform_keys() {
    const std::string base = "linux-" + std::string(kProcessor);
    return {base + "-app", base};
}

Result<Release, std::string> read_manifest(std::string_view text,
                                           const std::vector<std::string>& keys) {
    const auto document = json::parse_strict(text);
    if (!document) {
        return Unexpected{std::string("манифест обновлений не читается как JSON")};
    }
    if (!document->is_object()) {
        return Unexpected{std::string("манифест обновлений не объект JSON")};
    }
    Release release;
    auto version = required_text(*document, "version");
    if (!version) {
        return Unexpected{std::move(version).error()};
    }
    release.version = std::move(*version);
    const auto notes = optional_text(*document, "notes");
    const auto pub_date = optional_text(*document, "pub_date");
    if (!notes || !pub_date) {
        return Unexpected{std::string("поле «notes» или «pub_date» манифеста не текст")};
    }
    release.notes = *notes;
    release.pub_date = *pub_date;

    const nlohmann::json* entry = &*document;
    if (const auto platforms = document->find("platforms"); platforms != document->end()) {
        if (!platforms->is_object()) {
            return Unexpected{std::string("поле «platforms» манифеста не объект")};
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
            return Unexpected{"в манифесте нет пакета для этой платформы (" + wanted + ")"};
        }
        if (!entry->is_object()) {
            return Unexpected{std::string("запись платформы в манифесте не объект")};
        }
    }
    auto url = required_text(*entry, "url");
    if (!url) {
        return Unexpected{std::move(url).error()};
    }
    auto signature = required_text(*entry, "signature");
    if (!signature) {
        return Unexpected{std::move(signature).error()};
    }
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

}  // namespace tarvel::updater
