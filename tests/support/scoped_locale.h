// Switches the whole test process to a locale that need not be installed: glibc's own localedef
// builds it into a temporary directory, which LOCPATH then names. Back to "C" at the end.
//
//     ScopedLocale koi8("ru_RU", "KOI8-R");  // strerror now answers in Russian, in KOI8-R
//     ASSERT_TRUE(koi8.active()) << koi8.problem();
#pragma once

#include <string>

#include "temp_dir.h"

namespace tarvel::testing {

class ScopedLocale {
public:
    ScopedLocale(const std::string& language, const std::string& charset);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool active() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

private:
    TempDir dir_;
    std::string problem_;
};

}  // namespace tarvel::testing
