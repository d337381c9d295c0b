#include "scoped_locale.h"

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "child_process.h"

namespace tarvel::testing {

ScopedLocale::ScopedLocale(const std::string& language, const std::string& charset) {
    const std::string name = language + "." + charset;
    const std::string target = (dir_ / name).string();
    ChildWithOutput localedef =
        spawn_with_output({"localedef", "-i", language, "-f", charset, target});
    if (localedef.pid < 0) {
        problem_ = "localedef cannot be started";
        return;
    }
    // Its warnings are of no interest; the pipe is drained so that it never blocks on them.
    char buffer[512];
    while (::read(localedef.output, buffer, sizeof buffer) > 0) {
    }
    ::close(localedef.output);
    int status = 0;
    ::waitpid(localedef.pid, &status, 0);
    // 1 means warnings only; the locale is written all the same.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        problem_ = "localedef failed for " + name;
        return;
    }
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
        problem_ = "setlocale refused " + name;
        ::unsetenv("LOCPATH");
    }
}

ScopedLocale::~ScopedLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace tarvel::testing
